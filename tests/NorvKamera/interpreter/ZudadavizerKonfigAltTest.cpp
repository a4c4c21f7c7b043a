/*
 * Checks how a settings object in the older flat layout becomes a record of the current format.
 * The decoder turns flat keys such as "modelle", "python" or "threads" into named blocks and one
 * "standard" switch, so later code sees a single shape. The tests start from the complete older
 * object that alt() gives, merge a JSON change into it or remove keys from it, and look at the
 * decoded record or the error text. One test then encodes the result and reads it back in the
 * current format. The last one pins down how decimal numbers become argument text.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KonfigTestHilfen.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora {
namespace {

using konfig_test::alt;
using konfig_test::decode;
using konfig_test::parse;
using konfig_test::protokoll;
using Namen = std::vector<std::string>;

TEST(ZudadavizerKonfigAltTest, BuildsTheThreeBlocksAndTheStandardSwitch) {
    const auto konfig = decode(alt());
    ASSERT_TRUE(konfig) << konfig.error().errorDescription();
    // The record carries the current format number even though the input was an older one, which
    // lets it be encoded and read back without a second conversion.
    EXPECT_EQ(konfig->fassung, 2);

    ZudadavizerKonfig::Baustein parakeet;
    parakeet.stufe = Stufe::erkennen;
    parakeet.art = "helfer";
    parakeet.programm = "/opt/helfer/asr";
    // Decoding leaves "{quelle}" as literal text. The language is not filled in at this point, so
    // one block can serve several pairs.
    parakeet.argumente = {"--sprache", "{quelle}", "--modelle", "/opt/p", "--einheiten", "ane"};

    ZudadavizerKonfig::Baustein opus;
    opus.stufe = Stufe::uebersetzen;
    opus.art = "helfer";
    opus.programm = "/usr/bin/python3";
    // The placeholders {modell}, {tokenizer} and {marke} match the keys of the "de-en" table set
    // below. The numbers appear as text, 0.25 and 4, because they are arguments for a program.
    opus.argumente = {"-u",          "/opt/helfer/uebersetzer.py",
                      "--modell",    "{modell}",
                      "--tokenizer", "{tokenizer}",
                      "--marke",     "{marke}",
                      "--strategie", "wait4",
                      "--stabil",    "0.25",
                      "--threads",   "4"};
    opus.umgebung = {{"HF_HUB_OFFLINE", "1"},
                     {"TRANSFORMERS_OFFLINE", "1"},
                     {"TOKENIZERS_PARALLELISM", "false"}};
    // Without "marke" the pair still gets one, as the empty text.
    opus.richtungen = {{{"de-en", {{"modell", "/m/de-en"}, {"tokenizer", "/t/de-en"},
                                   {"marke", ""}}}}};

    // Everything but the stage and the kind stays at its initial value, so the comparison below
    // also shows that no program, arguments or languages were invented for it.
    ZudadavizerKonfig::Baustein stimme;
    stimme.stufe = Stufe::vorlesen;
    stimme.art = "apple-stimme";

    // Comparing the whole map makes an additional block fail the test just as a wrong field does.
    EXPECT_EQ(konfig->bausteine,
              (std::map<std::string, ZudadavizerKonfig::Baustein>{
                  {"parakeet", parakeet}, {"opus", opus}, {"apple-stimme", stimme}}));

    ZudadavizerKonfig::Weiche standard;
    standard.erkennen = Namen{"parakeet"};
    standard.uebersetzen = Namen{"opus"};
    standard.vorlesen = Namen{"apple-stimme"};
    EXPECT_EQ(konfig->weichen,
              (std::map<std::string, ZudadavizerKonfig::Weiche>{{"standard", standard}}));

    // The translator lists just "de-en" in its directions, so the reverse is refused. The
    // recogniser has neither languages nor directions and accepts even a made-up pair.
    EXPECT_TRUE(konfig->bausteine.at("opus").passt("de", "en"));
    EXPECT_FALSE(konfig->bausteine.at("opus").passt("en", "de"));
    EXPECT_TRUE(konfig->bausteine.at("parakeet").passt("xx", "yy"));
}

TEST(ZudadavizerKonfigAltTest, FlatKeysFillTheArguments) {
    struct Fall {
        const char* aenderung;
        Namen parakeet;  // from "--modelle" on
        Namen opus;      // from "--strategie" on
        // Expected "marke" of the "de-en" direction; the empty text where the change sets none.
        const char* marke;
    };
    // Row two shows the number rules: "threads" 2.0 counts as whole and is written "2", while
    // "stabil" 1 becomes "1.0". Row three shows that a null "strategie" yields "wait4" and that -1
    // threads passes through without a range check.
    const Fall faelle[] = {
        {R"({"einheiten": "cpu", "strategie": "wait2", "threads": 8, "stabil": 0.3,
             "modelle": {"de-en": {"marke": ">>deu<<"}}})",
         {"--modelle", "/opt/p", "--einheiten", "cpu"},
         {"--strategie", "wait2", "--stabil", "0.3", "--threads", "8"},
         ">>deu<<"},
        {R"({"threads": 2.0, "stabil": 1})",
         {"--modelle", "/opt/p", "--einheiten", "ane"},
         {"--strategie", "wait4", "--stabil", "1.0", "--threads", "2"},
         ""},
        {R"({"stabil": 0.1, "threads": -1, "strategie": null})",
         {"--modelle", "/opt/p", "--einheiten", "ane"},
         {"--strategie", "wait4", "--stabil", "0.1", "--threads", "-1"},
         ""},
    };
    for (const Fall& fall : faelle) {
        const auto konfig = decode(alt(fall.aenderung));
        ASSERT_TRUE(konfig) << fall.aenderung << ": " << konfig.error().errorDescription();
        const Namen& parakeet = konfig->bausteine.at("parakeet").argumente;
        const Namen& opus = konfig->bausteine.at("opus").argumente;
        // Skips the two leading entries "--sprache" and "{quelle}".
        EXPECT_EQ(Namen(parakeet.begin() + 2, parakeet.end()), fall.parakeet) << fall.aenderung;
        // Skips the eight entries from "-u" to "{marke}". Both offsets must follow if the fixed
        // front part of an argument list changes length.
        EXPECT_EQ(Namen(opus.begin() + 8, opus.end()), fall.opus) << fall.aenderung;
        EXPECT_EQ(konfig->bausteine.at("opus").richtungen->at("de-en").at("marke"), fall.marke);
    }
}

// Anything below 2 is read as the older layout, including zero, a negative number, null and a
// missing "fassung".
TEST(ZudadavizerKonfigAltTest, OlderVersionsIgnoreBausteineAndWeichen) {
    for (const char* fassung : {R"({})", R"({"fassung": 1})", R"({"fassung": 0})",
                                R"({"fassung": -3})", R"({"fassung": null})"}) {
        // Block "y" is a bare number, which the current format would refuse. Decoding still
        // succeeds, so the two sections are skipped without being checked.
        const auto konfig = decode(konfig_test::geaendert(alt(fassung), R"({
            "bausteine": {"x": {"stufe": "erkennen", "art": "helfer"}, "y": 5},
            "weichen": {"standard": {"erkennen": ["x"]}}})", {}));
        ASSERT_TRUE(konfig) << fassung << ": " << konfig.error().errorDescription();
        EXPECT_FALSE(konfig->bausteine.contains("x"));
        // The name comes from the flat keys, not from the "standard" switch in the input, which
        // would have given "x".
        EXPECT_EQ(konfig->bausteinNamen(Stufe::erkennen, "de", "en"), Namen{"parakeet"});
        EXPECT_EQ(konfig->fassung, 2);
    }
}

TEST(ZudadavizerKonfigAltTest, Errors) {
    struct Fall {
        const char* aenderung;
        // JSON pointers of the keys taken out of the older object, nested ones included.
        std::vector<const char*> ohne;
        // Error text without the common prefix, which the comparison below puts in front.
        const char* fehler;
    };
    // Rows with both a change and a removed key hold two faults at once, so the expected text
    // shows which is met first. Nested faults name the full path, as in "modelle.de-en.tokenizer".
    // A missing "marke" is fine, but one that is not text is an error.
    const Fall faelle[] = {
        {"{}", {"/modelle"}, "Schlüssel „modelle“ fehlt"},
        {"{}", {"/asr_helfer"}, "Schlüssel „asr_helfer“ fehlt"},
        {"{}", {"/parakeet"}, "Schlüssel „parakeet“ fehlt"},
        {"{}", {"/python"}, "Schlüssel „python“ fehlt"},
        {"{}", {"/uebersetzer"}, "Schlüssel „uebersetzer“ fehlt"},
        // Read in the older decoder's order: the defaulted keys come before the required ones.
        {R"({"threads": 2.5})", {"/python"}, "„threads“ ist keine ganze Zahl"},
        {R"({"einheiten": 1})", {"/modelle"}, "„einheiten“ hat den falschen Typ"},
        {R"({"stabil": "0.25"})", {}, "„stabil“ hat den falschen Typ"},
        {R"({"python": 3})", {}, "„python“ hat den falschen Typ"},
        {R"({"modelle": []})", {}, "„modelle“ hat den falschen Typ"},
        {"{}", {"/modelle/de-en/tokenizer"}, "Schlüssel „modelle.de-en.tokenizer“ fehlt"},
        {R"({"modelle": {"de-fr": {"tokenizer": "t"}}})", {},
         "Schlüssel „modelle.de-fr.modell“ fehlt"},
        {R"({"modelle": {"de-en": {"marke": 1}}})", {},
         "„modelle.de-en.marke“ hat den falschen Typ"},
        // The general keys still come first.
        {R"({"untertitel": 0})", {"/python"}, "„untertitel“ hat den falschen Typ"},
    };
    for (const Fall& fall : faelle) {
        const auto konfig = decode(alt(fall.aenderung, fall.ohne));
        ASSERT_FALSE(konfig) << fall.aenderung;
        EXPECT_EQ(konfig.error().errorDescription(),
                  std::string("Zudadavizer-Einstellung: ") + fall.fehler);
    }
}

TEST(ZudadavizerKonfigAltTest, EncodesAsTheCurrentFormat) {
    const auto konfig = decode(alt());
    ASSERT_TRUE(konfig);
    const auto json = encode(*konfig);
    EXPECT_EQ(json["fassung"], 2);
    EXPECT_EQ(json["bausteine"].size(), 3u);
    EXPECT_EQ(json["weichen"]["standard"]["vorlesen"], parse(R"(["apple-stimme"])"));
    // An older key left at the top level would mix the two layouts in one object.
    for (std::string_view key : ZudadavizerKonfig::altKeys) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    // Goes through text and the decoder for the current format, so it shows that the converted
    // record loses nothing when stored.
    const auto wieder = decode(parse(protokoll(*konfig)));
    ASSERT_TRUE(wieder) << wieder.error().errorDescription();
    EXPECT_EQ(*wieder, *konfig);
}

// The text is the shortest that reads back as the same double, hence "0.1" but seventeen digits
// for 0.30000000000000004. Whole numbers keep ".0", a negative zero keeps its sign, and very large
// or small values use an exponent of at least two digits.
TEST(ZudadavizerKonfigAltTest, KurzeZahl) {
    struct Fall {
        double zahl;
        const char* text;
    };
    for (const Fall& fall : {Fall{0.25, "0.25"}, Fall{1, "1.0"}, Fall{0.1, "0.1"},
                             Fall{100, "100.0"}, Fall{-0.5, "-0.5"}, Fall{-0.0, "-0.0"},
                             Fall{1e16, "1e+16"}, Fall{1e-7, "1e-07"},
                             Fall{0.30000000000000004, "0.30000000000000004"}}) {
        EXPECT_EQ(kurzeZahl(fall.zahl), fall.text) << fall.text;
    }
}

}  // namespace
}  // namespace tessora
