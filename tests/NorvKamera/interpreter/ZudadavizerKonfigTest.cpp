/*
 * Covers the current settings format from decoding to encoding, and the lookups the finished
 * record offers. The decoding tests pair basis(), the smallest JSON that decodes, with
 * basisKonfig(), the record it must give; the two have to be kept in step. Two tables drive
 * parameterised tests, one for changes that must fail with an exact message and one for changes
 * that must alter just the named fields. Round trips then check that nothing is lost in writing.
 * The later tests mostly build records directly and check language pairs, labels and tempo
 * factors, including values the decoder would refuse.
 */
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "KonfigTestHilfen.h"

namespace tessora {
namespace {

using konfig_test::basis;
using konfig_test::decode;
using konfig_test::parse;
using konfig_test::protokoll;

// Non-finite backlogs for the tempo table. JSON has no notation for them, so they are passed to
// the function directly.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What the smallest decodable object gives: everything but its three keys at the defaults.
ZudadavizerKonfig basisKonfig() {
    ZudadavizerKonfig konfig;
    konfig.paar = "en-de";
    konfig.kennzeichen = "~/kennzeichen.png";
    // The index operator creates the "de" entry with its initial values, which is where its
    // speaking rates come from.
    konfig.sprachen["de"].stimme = "anna";
    return konfig;
}

TEST(ZudadavizerKonfigTest, SmallestObjectTakesEveryDefault) {
    const auto konfig = decode(basis());
    ASSERT_TRUE(konfig) << konfig.error().errorDescription();
    // This alone would miss a changed default, because both sides take it from the same
    // initialisers. The literal values below catch that.
    EXPECT_EQ(*konfig, basisKonfig());
    // The defaults themselves, spelled out once against the record's initialisers.
    EXPECT_EQ(konfig->fassung, 2);
    EXPECT_EQ(konfig->quelle, std::vector<std::string>{"com.microsoft.teams"});
    EXPECT_EQ(konfig->original, "voiceover");
    EXPECT_EQ(konfig->eigeneStimme, "leise");
    EXPECT_EQ(konfig->voiceover, VoiceOverMischer::Werte());
    // The thresholds are text keys, not numbers; tempoFuer() parses them when it looks up a
    // factor.
    EXPECT_EQ(konfig->tempo, (std::map<std::string, double>{{"0.3", 1.12}, {"0.8", 1.24}}));
    EXPECT_EQ(konfig->sprachen.at("de").raten,
              (std::map<std::string, double>{{"1.0", 0.5}, {"1.12", 0.526}, {"1.24", 0.542}}));
    EXPECT_EQ(konfig->grenzen.bereitS, 180);
    EXPECT_EQ(konfig->grenzen.anzahl, 3);
    EXPECT_EQ(konfig->pruefen.rueck, true);
    EXPECT_EQ(konfig->pruefen.sicherheitRot, 0.6);
    EXPECT_EQ(konfig->kennzeichenHoehe, 0.08);
    EXPECT_EQ(konfig->kennzeichenRand, 0.04);
    EXPECT_EQ(konfig->sicher, 1.3333333333333333);
    EXPECT_EQ(konfig->kennzeichenEcke, KennzeichenEcke::obenRechts);
    EXPECT_EQ(konfig->begriffeSchutz, BegriffsschutzArt::schreibung);
    // Each optional converts to whether it holds a value, so a single one that is set fails the
    // check.
    EXPECT_FALSE(konfig->hoerenRichtung || konfig->sprechenRichtung || konfig->originalDB ||
                 konfig->eigeneStimmeDB || konfig->satzprotokoll);
}

// One change that must stop decoding, with the complete message it has to produce.
struct FehlerFall {
    const char* aenderung;  // merged into the smallest decodable object
    std::vector<const char*> ohne;  // JSON pointers removed from it
    const char* text;  // the error's description
};

// Needs no state of its own; it only ties the table of failing cases to the test below.
class ZudadavizerKonfigFehler : public testing::TestWithParam<FehlerFall> {};

// The message is compared as a whole, so rewording an error or altering a path means updating the
// table.
TEST_P(ZudadavizerKonfigFehler, NamesTheKeyPath) {
    const auto konfig = decode(basis(GetParam().aenderung, GetParam().ohne));
    // Must end the test on an unexpected success, since the error is read next.
    ASSERT_FALSE(konfig) << GetParam().aenderung;
    EXPECT_EQ(konfig.error().art, ZudadavizerFehler::Art::konfig);
    EXPECT_EQ(konfig.error().errorDescription(), GetParam().text);
}

// Paths join nested keys with dots and give list positions from zero, as in "quelle[1]". Dots
// inside a key are not escaped, so key "0.3" of "tempo" appears as "tempo.0.3". A fraction such as
// 2.5 for a whole number has its own message, while true or "2" is a wrong type. Numbers do not
// stand in for booleans either. Directions are case-sensitive, which is why "Aus" fails, and a
// null required key is reported as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZudadavizerKonfigFehler,
    testing::Values(
        // Without "fassung" it is the older format, which lacks its own keys.
        FehlerFall{"{}", {"/fassung"}, "Zudadavizer-Einstellung: Schlüssel „modelle“ fehlt"},
        FehlerFall{"{}", {"/bausteine"}, "Zudadavizer-Einstellung: Schlüssel „bausteine“ fehlt"},
        FehlerFall{"{}", {"/weichen"}, "Zudadavizer-Einstellung: Schlüssel „weichen“ fehlt"},
        FehlerFall{"{}", {"/paar"}, "Zudadavizer-Einstellung: Schlüssel „paar“ fehlt"},
        FehlerFall{R"({"paar": null})", {}, "Zudadavizer-Einstellung: Schlüssel „paar“ fehlt"},
        FehlerFall{"{}", {"/sprachen/de/stimme"},
                   "Zudadavizer-Einstellung: Schlüssel „sprachen.de.stimme“ fehlt"},
        FehlerFall{R"({"fassung": 3})", {},
                   "Zudadavizer-Einstellung: Fassung 3 ist neuer als diese App (kann bis 2)"},
        // The version is read first, so its error wins over every later one.
        FehlerFall{R"({"fassung": 7, "hoeren": "de"})", {"/paar"},
                   "Zudadavizer-Einstellung: Fassung 7 ist neuer als diese App (kann bis 2)"},
        FehlerFall{R"({"fassung": 2.5})", {},
                   "Zudadavizer-Einstellung: „fassung“ ist keine ganze Zahl"},
        FehlerFall{R"({"fassung": true})", {},
                   "Zudadavizer-Einstellung: „fassung“ hat den falschen Typ"},
        FehlerFall{R"({"fassung": "2"})", {},
                   "Zudadavizer-Einstellung: „fassung“ hat den falschen Typ"},
        FehlerFall{R"({"hoeren": "de"})", {},
                   "Zudadavizer-Einstellung: Richtung „de“: erwartet „quelle-ziel“ oder „aus“"},
        FehlerFall{R"({"sprechen": "de-de"})", {},
                   "Zudadavizer-Einstellung: Richtung „de-de“: erwartet „quelle-ziel“ oder „aus“"},
        FehlerFall{R"({"sprechen": "Aus"})", {},
                   "Zudadavizer-Einstellung: Richtung „Aus“: erwartet „quelle-ziel“ oder „aus“"},
        FehlerFall{R"({"untertitel": "ja"})", {},
                   "Zudadavizer-Einstellung: „untertitel“ hat den falschen Typ"},
        FehlerFall{R"({"texte_loggen": 1})", {},
                   "Zudadavizer-Einstellung: „texte_loggen“ hat den falschen Typ"},
        FehlerFall{R"({"quelle": ["a.b.", 1]})", {},
                   "Zudadavizer-Einstellung: „quelle[1]“ hat den falschen Typ"},
        FehlerFall{R"({"original_db": "-10"})", {},
                   "Zudadavizer-Einstellung: „original_db“ hat den falschen Typ"},
        FehlerFall{R"({"voiceover": {"duck_db": "leise"}})", {},
                   "Zudadavizer-Einstellung: „voiceover.duck_db“ hat den falschen Typ"},
        FehlerFall{R"({"voiceover": 5})", {},
                   "Zudadavizer-Einstellung: „voiceover“ hat den falschen Typ"},
        FehlerFall{R"({"tempo": {"0.3": "schnell"}})", {},
                   "Zudadavizer-Einstellung: „tempo.0.3“ hat den falschen Typ"},
        FehlerFall{R"({"sprachen": {"de": {"raten": []}}})", {},
                   "Zudadavizer-Einstellung: „sprachen.de.raten“ hat den falschen Typ"},
        FehlerFall{R"({"sprachen": {"en": "bob"}})", {},
                   "Zudadavizer-Einstellung: „sprachen.en“ hat den falschen Typ"},
        FehlerFall{R"({"grenzen": {"anzahl": 2.5}})", {},
                   "Zudadavizer-Einstellung: „grenzen.anzahl“ ist keine ganze Zahl"},
        FehlerFall{R"({"grenzen": {"anzahl": true}})", {},
                   "Zudadavizer-Einstellung: „grenzen.anzahl“ hat den falschen Typ"},
        FehlerFall{R"({"pruefen": {"rueck": 1}})", {},
                   "Zudadavizer-Einstellung: „pruefen.rueck“ hat den falschen Typ"},
        FehlerFall{R"({"satzprotokoll": false})", {},
                   "Zudadavizer-Einstellung: „satzprotokoll“ hat den falschen Typ"},
        FehlerFall{R"({"bausteine": {"x": {"art": "helfer"}}})", {},
                   "Zudadavizer-Einstellung: Schlüssel „bausteine.x.stufe“ fehlt"},
        FehlerFall{R"({"bausteine": {"x": {"stufe": "Erkennen", "art": "helfer"}}})", {},
                   "Zudadavizer-Einstellung: „bausteine.x.stufe“: unbekannter Wert „Erkennen“"},
        FehlerFall{R"({"bausteine": {"x": {"stufe": "vorlesen", "art": "helfer",
                       "richtungen": {"de-en": {"modell": 3}}}}})", {},
                   "Zudadavizer-Einstellung: „bausteine.x.richtungen.de-en.modell“ hat den "
                   "falschen Typ"},
        FehlerFall{R"({"weichen": {"standard": {"erkennen": "a"}}})", {},
                   "Zudadavizer-Einstellung: „weichen.standard.erkennen“ hat den falschen Typ"}));

// At the top level null is an error like an array, a string or a number, although inside the
// object a null optional key counts as absent.
TEST(ZudadavizerKonfigTest, RefusesWhatIsNoObject) {
    for (const char* text : {"[]", "\"x\"", "2", "null"}) {
        const auto konfig = decodeZudadavizerKonfig(parse(text));
        ASSERT_FALSE(konfig) << text;
        EXPECT_EQ(konfig.error().errorDescription(), "Zudadavizer-Einstellung: kein JSON-Objekt");
    }
}

// One change that must decode, with the effect it should have on the default record.
struct WertFall {
    const char* aenderung;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*erwartet)(ZudadavizerKonfig&);  // applied to basisKonfig()
};

class ZudadavizerKonfigWerte : public testing::TestWithParam<WertFall> {};

// Applies the expected edit to a new default record and compares everything, so a change that
// spills over into another field is noticed too.
TEST_P(ZudadavizerKonfigWerte, Decodes) {
    const auto konfig = decode(basis(GetParam().aenderung));
    ASSERT_TRUE(konfig) << GetParam().aenderung << ": " << konfig.error().errorDescription();
    ZudadavizerKonfig erwartet = basisKonfig();
    GetParam().erwartet(erwartet);
    EXPECT_EQ(*konfig, erwartet) << GetParam().aenderung;
}

// Unknown keys are ignored. The marker corner and the term protection differ from other keys: an
// unknown value, or even one of the wrong type, gives the default instead of an error. A direction
// is checked but stored as written, so "-de--fr-" keeps its extra dashes. A group with some of its
// keys set leaves the others at their defaults, whereas an empty list or table replaces the
// default content.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZudadavizerKonfigWerte,
    testing::Values(
        WertFall{R"({"fassung": 2.0, "zukunft": {"x": [1]}})", [](ZudadavizerKonfig&) {}},
        // Null counts as absent everywhere an optional key stands.
        WertFall{R"({"hoeren": null, "untertitel": null, "grenzen": null, "tempo": null,
                     "voiceover": {"duck_db": null}, "sprachen": {"de": {"locale": null}}})",
                 [](ZudadavizerKonfig&) {}},
        WertFall{R"({"hoeren": "aus", "sprechen": "aus"})",
                 [](ZudadavizerKonfig& k) { k.hoerenRichtung = k.sprechenRichtung = "aus"; }},
        WertFall{R"({"hoeren": "-de--fr-"})", [](ZudadavizerKonfig& k) { k.hoerenRichtung = "-de--fr-"; }},
        WertFall{R"({"kennzeichen_ecke": "mitte", "begriffe_schutz": "alles"})",
                 [](ZudadavizerKonfig&) {}},
        WertFall{R"({"kennzeichen_ecke": 5, "begriffe_schutz": ["aus"]})",
                 [](ZudadavizerKonfig&) {}},
        WertFall{R"({"kennzeichen_ecke": "untenRechts", "begriffe_schutz": "platzhalter"})",
                 [](ZudadavizerKonfig& k) {
                     // Both values differ from the defaults, obenRechts and schreibung, so a name
                     // that was not recognised would show up here.
                     k.kennzeichenEcke = KennzeichenEcke::untenRechts;
                     k.begriffeSchutz = BegriffsschutzArt::platzhalter;
                 }},
        WertFall{R"({"begriffe_schutz": "aus"})",
                 [](ZudadavizerKonfig& k) { k.begriffeSchutz = BegriffsschutzArt::aus; }},
        WertFall{R"({"grenzen": {"anzahl": 5}})",
                 [](ZudadavizerKonfig& k) { k.grenzen.anzahl = 5; }},
        WertFall{R"({"grenzen": {"anzahl": 5.0, "bereit_s": 10}})",
                 [](ZudadavizerKonfig& k) {
                     // 5.0 has no fractional part and is taken as 5, in contrast to 2.5 in the
                     // error table.
                     k.grenzen.anzahl = 5;
                     k.grenzen.bereitS = 10;
                 }},
        WertFall{R"({"pruefen": {"rueck": false, "chrf_rot": 20.5}})",
                 [](ZudadavizerKonfig& k) {
                     k.pruefen.rueck = false;
                     k.pruefen.chrfRot = 20.5;
                 }},
        WertFall{R"({"voiceover": {"duck_db": -20}, "original_db": -9, "quelle": []})",
                 [](ZudadavizerKonfig& k) {
                     k.voiceover.duckDB = -20;
                     k.originalDB = -9;
                     // An empty list is a value of its own and does not bring back the default
                     // source.
                     k.quelle.clear();
                 }},
        WertFall{R"({"tempo": {}, "sprachen": {"de": {"raten": {}}}})",
                 [](ZudadavizerKonfig& k) {
                     // The empty table removes the default factors, so tempoFuer() would then give
                     // 1.0 for each backlog.
                     k.tempo.clear();
                     k.sprachen["de"].raten.clear();
                 }}));

// Fills the optional top-level keys and includes cases that are easily lost on the way: an empty
// list, an empty comparison name, an empty switch entry "en-de" and a marker margin of 0. The
// groups "voiceover", "grenzen" and "pruefen" set one key each and rely on defaults for the rest.
TEST(ZudadavizerKonfigTest, RoundTripsEveryField) {
    const auto konfig = decode(basis(R"({
        "hoeren": "en-de", "sprechen": "aus", "quelle": ["us.zoom.", "pid:12"],
        "original": "stumm", "eigene_stimme": "stumm", "original_db": -12.5,
        "eigene_stimme_db": -96, "voiceover": {"halten_ms": 250}, "untertitel": true,
        "texte_loggen": true, "tempo": {"0.5": 1.1, "x": 3},
        "sprachen": {"en": {"stimme": "bob", "raten": {"1.0": 0.4}, "ersetzen": {"Dr.": "Doktor"},
                            "kennzeichen_text": "KI", "locale": "en_US", "helfer_stimme": "b",
                            "grundtempo": 1.05}},
        "bausteine": {"a": {"stufe": "erkennen", "art": "helfer", "programm": "{helfer}/a",
                            "argumente": ["--x"], "argumente_vergleich": ["--leise"],
                            "umgebung": {"A": "1"}, "sprachen": ["en"],
                            "richtungen": {"en-de": {"modell": "m"}}},
                      "b": {"stufe": "vorlesen", "art": "apple-stimme"}},
        "weichen": {"standard": {"erkennen": ["a"], "vorlesen": [], "vergleich": {"erkennen": ""}},
                    "en-de": {}},
        "grenzen": {"rueck_frist_s": 4}, "pruefen": {"chrf_gelb": 60},
        "satzprotokoll": "~/satz.jsonl", "kennzeichen_hoehe": 0.1, "kennzeichen_rand": 0,
        "sicher": 1.5, "kennzeichen_ecke": "obenLinks", "begriffe_schutz": "aus"})"));
    ASSERT_TRUE(konfig) << konfig.error().errorDescription();
    const std::string text = protokoll(*konfig);
    const auto wieder = decode(parse(text));
    ASSERT_TRUE(wieder) << wieder.error().errorDescription();
    // Equal records show that no value was lost or altered between writing and reading.
    EXPECT_EQ(*wieder, *konfig);
    // The second text must match the first, so writing the same settings again changes nothing in
    // the output.
    EXPECT_EQ(protokoll(*wieder), text);
}

// Settings without a value leave no key behind, while settings with a default are written out in
// full.
TEST(ZudadavizerKonfigTest, WritesOptionalKeysOnlyWhenPresent) {
    const auto json = encode(basisKonfig());
    // The last two names belong to the older flat layout and must not appear in current output.
    for (const char* key : {"hoeren", "sprechen", "original_db", "eigene_stimme_db",
                            "satzprotokoll", "asr_helfer", "modelle"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    for (const char* key : {"fassung", "paar", "kennzeichen", "quelle", "original",
                            "eigene_stimme", "voiceover", "untertitel", "texte_loggen", "tempo",
                            "sprachen", "bausteine", "weichen", "grenzen", "pruefen",
                            "kennzeichen_hoehe", "kennzeichen_rand", "sicher", "kennzeichen_ecke",
                            "begriffe_schutz"}) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
    // The groups are written completely even though nothing in them was changed. A new field in
    // one of them raises its count here.
    EXPECT_EQ(json["grenzen"].size(), 6u);
    EXPECT_EQ(json["pruefen"].size(), 5u);
    EXPECT_EQ(json["voiceover"].size(), 6u);
    // The "de" entry holds just its rates and its voice, so the other language settings are left
    // out when absent. The search covers this one section, which keeps the test independent of the
    // rest of the text.
    EXPECT_NE(protokoll(basisKonfig())
                  .find(R"("sprachen":{"de":{"raten":{"1.0":0.5,"1.12":0.526,"1.24":0.542},)"
                        R"("stimme":"anna"}})"),
              std::string::npos);
}

// The text is split at dashes and empty parts are dropped; what remains must be exactly two
// different languages. "-de-en-" leaves "de" and "en" and is accepted, "de-en-fr" leaves three and
// is not. "aus" is a single part and gives no pair, so callers have to treat it separately.
TEST(ZudadavizerKonfigTest, ZerlegePaar) {
    struct Fall {
        const char* text;
        std::optional<SprachRichtung> erwartet;
    };
    const Fall faelle[] = {
        {"de-en", SprachRichtung{"de", "en"}},   {"de--en", SprachRichtung{"de", "en"}},
        {"-de-en-", SprachRichtung{"de", "en"}}, {"de", std::nullopt},
        {"de-de", std::nullopt},                 {"de-en-fr", std::nullopt},
        {"", std::nullopt},                      {"-", std::nullopt},
        {"aus", std::nullopt},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(ZudadavizerKonfig::zerlegePaar(fall.text), fall.erwartet) << fall.text;
    }
}

// These two are more lenient than zerlegePaar(): they take the first and the last non-empty part.
// "de-en-fr" gives de and fr, and a lone "de" serves as both. Where no part is left, as with "" or
// "--", the result is ro and de.
TEST(ZudadavizerKonfigTest, LanguagesOfThePair) {
    struct Fall {
        const char* paar;
        const char* quelle;
        const char* ziel;
    };
    for (const Fall& fall : {Fall{"ro-de", "ro", "de"}, Fall{"", "ro", "de"},
                             Fall{"--", "ro", "de"}, Fall{"de-en-fr", "de", "fr"},
                             Fall{"de", "de", "de"}, Fall{"-en-", "en", "en"}}) {
        ZudadavizerKonfig konfig;
        konfig.paar = fall.paar;
        EXPECT_EQ(konfig.quelleSprache(), fall.quelle) << fall.paar;
        EXPECT_EQ(konfig.zielSprache(), fall.ziel) << fall.paar;
    }
}

// The listening direction comes first, then the speaking one. Without a value, listening uses the
// pair as it stands and speaking uses it reversed, so "ro-de" gives ro-de and de-ro. "aus" removes
// its direction, and with both off the list is empty. A text that is no valid pair is treated like
// an absent one.
TEST(ZudadavizerKonfigTest, RichtungsPaare) {
    struct Fall {
        std::optional<std::string> hoeren;
        std::optional<std::string> sprechen;
        std::vector<SprachRichtung> erwartet;
    };
    const Fall faelle[] = {
        {std::nullopt, std::nullopt, {{"ro", "de"}, {"de", "ro"}}},
        {"aus", "aus", {}},
        {"aus", std::nullopt, {{"de", "ro"}}},
        {std::nullopt, "aus", {{"ro", "de"}}},
        {"en-fr", "fr-it", {{"en", "fr"}, {"fr", "it"}}},
        // Not accepted by zerlegePaar (only a record built in code holds such a value).
        {"de", "x-x", {{"ro", "de"}, {"de", "ro"}}},
    };
    for (const Fall& fall : faelle) {
        ZudadavizerKonfig konfig;
        konfig.paar = "ro-de";
        konfig.hoerenRichtung = fall.hoeren;
        konfig.sprechenRichtung = fall.sprechen;
        // The en dash in the message marks an absent direction, to tell it from "aus" and from an
        // empty text.
        EXPECT_EQ(konfig.richtungsPaare(), fall.erwartet)
            << fall.hoeren.value_or("–") << " / " << fall.sprechen.value_or("–");
    }
}

TEST(ZudadavizerKonfigTest, KennzeichenBeschriftung) {
    ZudadavizerKonfig konfig = basisKonfig();  // en-de, only "de" configured
    EXPECT_EQ(konfig.kennzeichenBeschriftung(), "AI translation");
    // A text on the "de" entry leaves the label as it was.
    konfig.sprachen["de"].kennzeichenText = "KI-Übersetzung";
    EXPECT_EQ(konfig.kennzeichenBeschriftung(), "AI translation");
    // This adds an "en" entry, and its text replaces the built-in label for the pair en-de.
    konfig.sprachen["en"].kennzeichenText = "AI interpreted";
    EXPECT_EQ(konfig.kennzeichenBeschriftung(), "AI interpreted");
}

// The factor belongs to the highest threshold that does not exceed the backlog; below the lowest
// one the result is 1.0. With the defaults, 0.79 lies between 0.3 and 0.8 and gives 1.12, while
// 0.8 itself already gives 1.24.
TEST(ZudadavizerKonfigTest, TempoFuer) {
    struct Fall {
        std::map<std::string, double> tempo;
        double rueckstand;
        double erwartet;
    };
    // Taken from a default record, so the rows that use it depend on the default thresholds 0.3
    // and 0.8.
    const std::map<std::string, double> standard = ZudadavizerKonfig().tempo;
    // The key "x" is no number and is skipped without disturbing its neighbours.
    const std::map<std::string, double> mitText{{"0.3", 1.12}, {"x", 2.0}, {"0.8", 1.24}};
    // Keys that only a lenient number reader would take count for nothing.
    const std::map<std::string, double> schief{{" 0.1", 9}, {"0.1s", 9}, {"+0.1", 9},
                                               {"0x1p-4", 9}, {"", 9}, {"0.3", 1.12}};
    // A backlog that is not finite gives 1.0, even positive infinity, which exceeds every
    // threshold. For the odd keys, 0.2 must give 1.0: had one of the spellings of 0.1 been read,
    // the factor would be 9. An exponent as in "1e-1" is accepted, and so is a negative threshold,
    // where -0.5 reaches "-1" but not "0.3".
    const Fall faelle[] = {
        {standard, 0, 1.0},       {standard, 0.29, 1.0},   {standard, 0.3, 1.12},
        {standard, 0.79, 1.12},   {standard, 0.8, 1.24},   {standard, 60, 1.24},
        {standard, -1, 1.0},      {mitText, 0.5, 1.12},    {mitText, 0.8, 1.24},
        {mitText, 0.29, 1.0},     {{}, 5, 1.0},            {standard, nan, 1.0},
        {standard, inf, 1.0},     {standard, -inf, 1.0},   {schief, 0.2, 1.0},
        {schief, 0.3, 1.12},      {{{"1e-1", 1.5}}, 0.1, 1.5},
        {{{"-1", 0.9}, {"0.3", 1.12}}, -0.5, 0.9},
    };
    for (const Fall& fall : faelle) {
        ZudadavizerKonfig konfig;
        konfig.tempo = fall.tempo;
        // Exact comparison works at the thresholds because the key "0.3" and the literal 0.3 give
        // the same double.
        EXPECT_EQ(konfig.tempoFuer(fall.rueckstand), fall.erwartet) << fall.rueckstand;
    }
}

// Guards the non-finite keys: std::from_chars reads "nan" and "inf" as whole numbers, and a NaN
// among the sorted thresholds is undefined behaviour in std::sort.
TEST(ZudadavizerKonfigTest, TempoFuerSkipsNonFiniteKeys) {
    ZudadavizerKonfig konfig;
    // The skipped keys carry factors that occur nowhere else in the table, so a wrong result tells
    // which one got through.
    konfig.tempo = {{"nan", 3}, {"inf", 2}, {"-inf", 5}, {"infinity", 4}, {"NAN", 6},
                    {"0.3", 1.12}, {"0.8", 1.24}};
    EXPECT_EQ(konfig.tempoFuer(0.5), 1.12);
    EXPECT_EQ(konfig.tempoFuer(100), 1.24);
    EXPECT_EQ(konfig.tempoFuer(0.1), 1.0);
    // This lies below the finite thresholds. If "-inf" counted as one, it would be reached here
    // and the factor would be 5.
    EXPECT_EQ(konfig.tempoFuer(-1e300), 1.0);
}

// The third element equals the first and is not stored again, which needs equal hashes and
// equality of both languages. The reverse pair stays a separate entry, so tables keyed by
// direction can hold de-en and en-de side by side.
TEST(SprachRichtungTest, KeysTablesByBothLanguagesInOrder) {
    const std::unordered_set<SprachRichtung> richtungen{{"de", "en"}, {"en", "de"}, {"de", "en"}};
    EXPECT_EQ(richtungen.size(), 2u);
    EXPECT_TRUE(richtungen.contains({"en", "de"}));
    EXPECT_FALSE(richtungen.contains({"de", "fr"}));
}

}  // namespace
}  // namespace tessora
