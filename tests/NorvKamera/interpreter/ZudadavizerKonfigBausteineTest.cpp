/*
 * Covers the choice of blocks for a stage and a language pair, and the coding of single blocks and
 * switch entries outside a full settings object. Two lookup tests share the switch table from
 * weichenKonfig() and ask it for the working blocks and for the comparison block. A third test
 * checks which pairs a block accepts. The remaining tests call the decoders for one block or one
 * switch directly and compare the encoded text, the record or the error. Throughout, an absent
 * entry and an empty one mean different things.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KonfigTestHilfen.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora {
namespace {

using konfig_test::basis;
using konfig_test::decode;
using konfig_test::parse;
using Namen = std::vector<std::string>;

// The pair entries differ in what they leave out: "de-en" has no translation list and an empty
// comparison name, "fr-en" an empty translation list, "it-en" no comparison map. "standard" itself
// has nothing for reading aloud.
ZudadavizerKonfig weichenKonfig() {
    const auto konfig = decode(basis(R"({"weichen": {
        "standard": {"erkennen": ["a"], "uebersetzen": ["b"],
                     "vergleich": {"erkennen": "v", "uebersetzen": "w"}},
        "de-en": {"erkennen": ["c"], "vergleich": {"erkennen": ""}},
        "fr-en": {"uebersetzen": [], "vergleich": {"vorlesen": "s"}},
        "it-en": {"vorlesen": ["x", "y"]}}})"));
    // EXPECT instead of ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. On failure the callers get a default record and do not touch a
    // missing result.
    EXPECT_TRUE(konfig) << konfig.error().errorDescription();
    return konfig ? *konfig : ZudadavizerKonfig();
}

// The fallback is decided per stage, not per pair entry. "de-en" exists and answers {"c"} for
// recognition, yet its missing translation list sends that stage on to "standard", which gives
// {"b"}.
TEST(ZudadavizerKonfigBausteineTest, BausteinNamenFallsBackToStandardOnlyForAbsentLists) {
    struct Fall {
        Stufe stufe;
        const char* quelle;
        const char* ziel;
        Namen erwartet;
    };
    const Fall faelle[] = {
        {Stufe::erkennen, "de", "en", {"c"}},
        {Stufe::uebersetzen, "de", "en", {"b"}},  // the pair entry has no list for it
        {Stufe::vorlesen, "de", "en", {}},        // nor has "standard"
        {Stufe::uebersetzen, "fr", "en", {}},     // an empty list stands
        {Stufe::erkennen, "fr", "en", {"a"}},
        {Stufe::vorlesen, "it", "en", {"x", "y"}},
        {Stufe::erkennen, "en", "de", {"a"}},     // pairs have a direction
        {Stufe::erkennen, "xx", "yy", {"a"}},
    };
    const ZudadavizerKonfig konfig = weichenKonfig();
    for (const Fall& fall : faelle) {
        EXPECT_EQ(konfig.bausteinNamen(fall.stufe, fall.quelle, fall.ziel), fall.erwartet)
            << rohwert(fall.stufe) << " " << fall.quelle << "-" << fall.ziel;
    }

    // Without "standard" a missing list gives no names instead of an error, and so does a record
    // without switches.
    ZudadavizerKonfig ohneStandard = konfig;
    ohneStandard.weichen.erase("standard");
    EXPECT_EQ(ohneStandard.bausteinNamen(Stufe::uebersetzen, "de", "en"), Namen());
    EXPECT_EQ(ZudadavizerKonfig().bausteinNamen(Stufe::erkennen, "de", "en"), Namen());
}

// A comparison name has three states: absent asks "standard", empty means none and stops the
// search, any other text is the block's name.
TEST(ZudadavizerKonfigBausteineTest, VergleichsBaustein) {
    struct Fall {
        Stufe stufe;
        const char* quelle;
        const char* ziel;
        // std::nullopt stands both for a comparison switched off and for one that neither entry
        // names.
        std::optional<std::string> erwartet;
    };
    const Fall faelle[] = {
        // An empty name switches the comparison off, whatever "standard" says.
        {Stufe::erkennen, "de", "en", std::nullopt},
        // The pair's map lacks the stage: "standard" answers.
        {Stufe::uebersetzen, "de", "en", "w"},
        {Stufe::erkennen, "fr", "en", "v"},
        {Stufe::vorlesen, "fr", "en", "s"},
        {Stufe::erkennen, "it", "en", "v"},  // no map at all on the pair entry
        {Stufe::vorlesen, "it", "en", std::nullopt},
        {Stufe::erkennen, "xx", "yy", "v"},
    };
    const ZudadavizerKonfig konfig = weichenKonfig();
    for (const Fall& fall : faelle) {
        EXPECT_EQ(konfig.vergleichsBaustein(fall.stufe, fall.quelle, fall.ziel), fall.erwartet)
            << rohwert(fall.stufe) << " " << fall.quelle << "-" << fall.ziel;
    }
}

// A block's languages are held against the source for recognition, but against the target for
// translation and reading aloud. With ["de"], a recogniser takes de-en and a translator takes
// en-de.
TEST(ZudadavizerKonfigBausteineTest, Passt) {
    struct Fall {
        const char* baustein;
        const char* quelle;
        const char* ziel;
        bool erwartet;
    };
    // An empty "sprachen" or "richtungen" refuses the pair, while leaving both out sets no limit.
    // For directions the key alone counts, so {"de-en": {}} accepts de-en. If both are given, both
    // must agree: de-fr has the right source language but is not among the directions.
    const Fall faelle[] = {
        {R"({"stufe": "erkennen", "art": "helfer", "sprachen": ["de"]})", "de", "en", true},
        {R"({"stufe": "erkennen", "art": "helfer", "sprachen": ["de"]})", "en", "de", false},
        {R"({"stufe": "uebersetzen", "art": "helfer", "sprachen": ["de"]})", "en", "de", true},
        {R"({"stufe": "uebersetzen", "art": "helfer", "sprachen": ["de"]})", "de", "en", false},
        {R"({"stufe": "vorlesen", "art": "helfer", "sprachen": ["de"]})", "en", "de", true},
        {R"({"stufe": "vorlesen", "art": "helfer", "sprachen": []})", "en", "de", false},
        {R"({"stufe": "uebersetzen", "art": "helfer", "richtungen": {"de-en": {}}})", "de", "en",
         true},
        {R"({"stufe": "uebersetzen", "art": "helfer", "richtungen": {"de-en": {}}})", "de", "fr",
         false},
        {R"({"stufe": "erkennen", "art": "helfer", "richtungen": {}})", "de", "en", false},
        {R"({"stufe": "erkennen", "art": "helfer", "sprachen": ["de"],
             "richtungen": {"de-en": {}}})", "de", "fr", false},
        {R"({"stufe": "erkennen", "art": "apple-sprache"})", "xx", "yy", true},
    };
    for (const Fall& fall : faelle) {
        // A new context for each case, so nothing from one decode can reach the next.
        base::DecodeContext context;
        const auto baustein = decodeKonfigBaustein(parse(fall.baustein), context);
        ASSERT_TRUE(baustein) << fall.baustein;
        EXPECT_EQ(baustein->passt(fall.quelle, fall.ziel), fall.erwartet)
            << fall.baustein << " " << fall.quelle << "-" << fall.ziel;
    }
}

// Decodes a minimal and a full block and checks what is written back.
TEST(ZudadavizerKonfigBausteineTest, BausteinCoding) {
    base::DecodeContext context;
    const auto knapp =
        decodeKonfigBaustein(parse(R"({"stufe": "vorlesen", "art": "apple-stimme",
                                       "programm": null, "zukunft": 1})"),
                             context);
    ASSERT_TRUE(knapp);
    // Null "programm" counts as absent and the unknown key "zukunft" is dropped. Argument lists
    // and environment are written even when empty, whereas program, languages and directions are
    // left out when absent. Comparing text also fixes the order of the keys.
    EXPECT_EQ(encode(*knapp).dump(), R"({"stufe":"vorlesen","art":"apple-stimme","argumente":[],)"
                                     R"("argumente_vergleich":[],"umgebung":{}})");

    const auto voll = decodeKonfigBaustein(parse(R"({"stufe": "uebersetzen", "art": "helfer",
        "programm": "{helfer}/lingrel", "argumente": ["--paar", "{richtung}"],
        "argumente_vergleich": ["--nachrangig"], "umgebung": {"OMP": "1"}, "sprachen": [],
        "richtungen": {"de-en": {"modell": "{paket:de-en}/m"}}})"),
                                           context);
    ASSERT_TRUE(voll);
    // Placeholders in braces come through decoding unchanged.
    EXPECT_EQ(voll->programm, "{helfer}/lingrel");
    EXPECT_EQ(voll->argumenteVergleich, Namen{"--nachrangig"});
    // The empty list must not turn into an absent one: passt() refuses a pair for the first and
    // sets no language limit for the second.
    EXPECT_EQ(voll->sprachen, Namen());
    const auto wieder = decodeKonfigBaustein(parse(encode(*voll).dump()), context);
    ASSERT_TRUE(wieder);
    EXPECT_EQ(*wieder, *voll);
}

// The inputs are written without spaces and in the encoder's key order, so the output can be
// compared with them as text. A list that got lost or was added would change which stages fall
// back to "standard".
TEST(ZudadavizerKonfigBausteineTest, WeicheKeepsAbsentApartFromEmpty) {
    base::DecodeContext context;
    for (const char* text : {R"({})", R"({"erkennen":[]})",
                             R"({"uebersetzen":["a","b"],"vergleich":{"uebersetzen":""}})",
                             R"({"erkennen":["a"],"uebersetzen":[],"vorlesen":["c"],)"
                             R"("vergleich":{}})"}) {
        const auto weiche = decodeKonfigWeiche(parse(text), context);
        ASSERT_TRUE(weiche) << text;
        EXPECT_EQ(encode(*weiche).dump(), text);
    }
    // Null reads as absent, not as an empty list, so this stage still falls back to "standard".
    const auto leer = decodeKonfigWeiche(parse(R"({"erkennen": null})"), context);
    ASSERT_TRUE(leer);
    EXPECT_FALSE(leer->erkennen);
}

// A block decoded on its own has no outer path, so the error says "stufe" where a full object
// would say "bausteine.x.stufe".
TEST(ZudadavizerKonfigBausteineTest, StandaloneErrorsNameTheirOwnKeys) {
    struct Fall {
        const char* text;
        const char* fehler;
    };
    // A null "art" counts as missing, but a null inside a list is a wrong type, and list positions
    // count from zero. An unknown stage is reported with its value, a stage that is not text as a
    // wrong type.
    const Fall faelle[] = {
        {R"({"art": "helfer"})", "Zudadavizer-Einstellung: Schlüssel „stufe“ fehlt"},
        {R"({"stufe": "erkennen"})", "Zudadavizer-Einstellung: Schlüssel „art“ fehlt"},
        {R"({"stufe": "erkennen", "art": null})",
         "Zudadavizer-Einstellung: Schlüssel „art“ fehlt"},
        {R"({"stufe": 1, "art": "helfer"})",
         "Zudadavizer-Einstellung: „stufe“ hat den falschen Typ"},
        {R"({"stufe": "lesen", "art": "helfer"})",
         "Zudadavizer-Einstellung: „stufe“: unbekannter Wert „lesen“"},
        {R"({"stufe": "erkennen", "art": "helfer", "umgebung": {"A": 1}})",
         "Zudadavizer-Einstellung: „umgebung.A“ hat den falschen Typ"},
        {R"({"stufe": "erkennen", "art": "helfer", "argumente": ["a", null]})",
         "Zudadavizer-Einstellung: „argumente[1]“ hat den falschen Typ"},
        {R"([])", "Zudadavizer-Einstellung: kein JSON-Objekt"},
    };
    for (const Fall& fall : faelle) {
        base::DecodeContext context;
        const auto baustein = decodeKonfigBaustein(parse(fall.text), context);
        ASSERT_FALSE(baustein) << fall.text;
        EXPECT_EQ(baustein.error().errorDescription(), fall.fehler);
    }
}

}  // namespace
}  // namespace tessora
