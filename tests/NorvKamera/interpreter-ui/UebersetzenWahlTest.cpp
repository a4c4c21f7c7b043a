/*
 * Checks the translation choice as a value: its defaults, the rounding of its two levels, its
 * reading from JSON, its writing back and its equality. Small helpers form the path that most
 * tests take: text is parsed and decoded into a choice, and a choice is encoded and turned into
 * stored text. The decoding cases describe their result as changes to a default-built choice, so
 * they rest on the test of the defaults. Most comparisons use the type's own equality, which is
 * why a separate test shows that each field takes part in it.
 */
#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

nlohmann::json parse(std::string_view text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json) << text;
    // A failed parse is reported above and then continues as a JSON null, so the caller does not
    // dereference an empty result.
    return json ? *json : nlohmann::json();
}

UebersetzenWahl decode(std::string_view text) {
    // A fresh context per call keeps dropped entries of one decoding from showing up in the next.
    base::DecodeContext context;
    auto wahl = decodeUebersetzenWahl(parse(text), context);
    EXPECT_TRUE(wahl) << text;
    // Unreadable fields fall back quietly: every text that goes through this helper must leave the
    // list of dropped entries empty.
    EXPECT_TRUE(context.droppedEntries().empty());
    return wahl ? *wahl : UebersetzenWahl();
}

std::string stored(const UebersetzenWahl& wahl) {
    auto text = base::encodeStored(encode(wahl));
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// ordered_json keeps the order of insertion, so the result shows the order in which encode wrote
// the keys. Objects of the plain json type would list them alphabetically.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> result;
    for (auto it = object.begin(); it != object.end(); ++it) result.push_back(it.key());
    return result;
}

TEST(UebersetzenWahlTest, LevelRule) {
    struct Row {
        double in;
        double out;
    };
    // The values fit rounding to steps of 3, halves away from zero, then a limit to -33 through
    // -6. So -16.5 / 3 = -5.5 goes to -6 and gives -18, while -4.4 goes to -3 and is then limited
    // to -6. Infinities land on the ends, and NaN, which has no nearest step, gives the default of
    // -15.
    const Row rows[] = {
        {-16.4, -15}, {-16.5, -18}, {-40, -33}, {0, -6},     {-7.5, -9},  {-4.4, -6},
        {-13.5, -15}, {-33, -33},   {-34.4, -33}, {-31.5, -33}, {-30, -30}, {-6, -6},
        {-5.9, -6},   {12, -6},     {-1e308, -33}, {1e308, -6}, {nan, -15}, {-inf, -33},
        {inf, -6},    {-0.0, -6},
    };
    for (const Row& row : rows) {
        // Comparing doubles exactly is fine here, because the levels are small whole numbers.
        EXPECT_EQ(UebersetzenWahl::pegelStufe(row.in), row.out) << row.in;
        // Every assignment goes through the rule as well.
        UebersetzenWahl wahl;
        wahl.meineStimmeDB = row.in;
        wahl.andereDB = row.in;
        EXPECT_EQ(wahl.meineStimmeDB.db(), row.out) << row.in;
        EXPECT_EQ(wahl.andereDB.db(), row.out) << row.in;
    }
}

// A changed default also shifts the expectation of the decoding cases, which start from these
// values, and the literal JSON in the writing test.
TEST(UebersetzenWahlTest, Defaults) {
    const UebersetzenWahl wahl;
    EXPECT_FALSE(wahl.an);
    EXPECT_EQ(wahl.fremd, "en");
    EXPECT_EQ(wahl.eigen, "de");
    EXPECT_TRUE(wahl.hoerenUebersetzt);
    EXPECT_EQ(wahl.ichSpreche, "de");
    EXPECT_TRUE(wahl.sprechenUebersetzt);
    EXPECT_FALSE(wahl.sprechZielWahl);
    EXPECT_EQ(wahl.meineStimmeDB.db(), -15);
    EXPECT_EQ(wahl.andereDB.db(), -15);
    EXPECT_FALSE(wahl.untertitel);
    EXPECT_EQ(wahl.kennzeichenEcke, KennzeichenEcke::obenRechts);
    EXPECT_TRUE(wahl.stimmen.empty());
    EXPECT_EQ(UebersetzenWahl::eigenSprachen, (std::array<std::string_view, 2>{"de", "en"}));
}

// One stored text and its effect. The effect is a function, so a case names only the fields that
// differ and an untouched field is still compared.
struct DecodeCase {
    const char* json;
    std::function<void(UebersetzenWahl&)> expected;  // applied to the defaults
};

// Names the case by its JSON on one line (ctest shows it in the test name).
void PrintTo(const DecodeCase& fall, std::ostream* out) {
    // Remembers whether the last character was a blank, so a line break and the indentation after
    // it shrink to one space. GoogleTest finds this function through the namespace of its
    // argument, so it must stay in the same one as DecodeCase.
    bool space = false;
    for (const char c : std::string_view(fall.json)) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || !space) *out << (blank ? ' ' : c);
        space = blank;
    }
}

class UebersetzenWahlDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(UebersetzenWahlDecode, FromDefaults) {
    UebersetzenWahl expected;
    GetParam().expected(expected);
    EXPECT_EQ(decode(GetParam().json), expected) << GetParam().json;
}

// A field that is absent, null or of the wrong type leaves its default, and the other fields are
// still read. Own languages must match exactly, so "fr" and "EN" both fall back to "de", while
// fremd and ichSpreche take other codes such as "ro". Keys that are not known are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, UebersetzenWahlDecode,
    testing::Values(
        DecodeCase{R"({})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"an": null, "fremd": null, "eigen": null, "ichSpreche": null,
                       "sprechZiel": null, "meineStimmeDB": null, "andereDB": null,
                       "kennzeichenEcke": null, "stimmen": null, "stimmeStumm": null})",
                   [](UebersetzenWahl&) {}},
        DecodeCase{R"({"an": "true", "untertitel": 1, "fremd": 7, "eigen": ["en"]})",
                   [](UebersetzenWahl&) {}},
        DecodeCase{R"({"an": true, "hoerenUebersetzt": false, "sprechenUebersetzt": false,
                       "untertitel": true})",
                   [](UebersetzenWahl& w) {
                       w.an = true;
                       w.hoerenUebersetzt = false;
                       w.sprechenUebersetzt = false;
                       w.untertitel = true;
                   }},
        // The own language decides the spoken one when none is stored.
        DecodeCase{R"({"eigen": "en"})",
                   [](UebersetzenWahl& w) {
                       w.eigen = "en";
                       w.ichSpreche = "en";
                   }},
        DecodeCase{R"({"eigen": "fr"})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"eigen": "EN"})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"eigen": "en", "ichSpreche": ""})",
                   [](UebersetzenWahl& w) {
                       w.eigen = "en";
                       // An empty ichSpreche counts as not stored and follows eigen. An empty
                       // fremd, by contrast, is kept as it is.
                       w.ichSpreche = "en";
                   }},
        DecodeCase{R"({"eigen": "fr", "ichSpreche": "ro"})",
                   [](UebersetzenWahl& w) { w.ichSpreche = "ro"; }},
        DecodeCase{R"({"fremd": ""})", [](UebersetzenWahl& w) { w.fremd = ""; }},
        DecodeCase{R"({"sprechZiel": "en"})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"sprechZiel": ""})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"sprechZiel": 3})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"fremd": "ro", "sprechZiel": "en"})",
                   [](UebersetzenWahl& w) {
                       w.fremd = "ro";
                       // Kept because fremd is now "ro". With the default fremd "en" the same
                       // target is dropped, as an earlier case shows.
                       w.sprechZielWahl = "en";
                   }},
        DecodeCase{R"({"stimmeStumm": true})",
                   [](UebersetzenWahl& w) { w.meineStimmeDB = -33; }},
        DecodeCase{R"({"stimmeStumm": true, "meineStimmeDB": -20})",
                   [](UebersetzenWahl& w) { w.meineStimmeDB = -21; }},
        DecodeCase{R"({"stimmeStumm": true, "meineStimmeDB": "laut"})",
                   [](UebersetzenWahl& w) { w.meineStimmeDB = -33; }},
        DecodeCase{R"({"stimmeStumm": "ja"})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"stimmeStumm": true, "andereDB": -9})",
                   [](UebersetzenWahl& w) {
                       // The old mute flag counts only when no readable own level is stored, and
                       // then means the lowest step. With -20 stored beside it, the level wins and
                       // rounds to -21. The level of the others is not touched by the flag.
                       w.meineStimmeDB = -33;
                       w.andereDB = -9;
                   }},
        DecodeCase{R"({"andereDB": 5})", [](UebersetzenWahl& w) { w.andereDB = -6; }},
        DecodeCase{R"({"andereDB": -100})", [](UebersetzenWahl& w) { w.andereDB = -33; }},
        DecodeCase{R"({"meineStimmeDB": -24.0, "andereDB": -7.5})",
                   [](UebersetzenWahl& w) {
                       w.meineStimmeDB = -24;
                       // -7.5 lies halfway between two steps and goes to the lower one.
                       w.andereDB = -9;
                   }},
        DecodeCase{R"({"kennzeichenEcke": "untenRechts"})",
                   [](UebersetzenWahl& w) { w.kennzeichenEcke = KennzeichenEcke::untenRechts; }},
        DecodeCase{R"({"kennzeichenEcke": "obenLinks"})",
                   [](UebersetzenWahl& w) { w.kennzeichenEcke = KennzeichenEcke::obenLinks; }},
        DecodeCase{R"({"kennzeichenEcke": "untenLinks"})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"kennzeichenEcke": 2})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"stimmen": {"en": "voice.en.1", "de": "voice\/de"}})",
                   [](UebersetzenWahl& w) {
                       // JSON allows a slash to be escaped, so the text reads back with a plain
                       // one.
                       w.stimmen = {{"de", "voice/de"}, {"en", "voice.en.1"}};
                   }},
        // One voice that is no text makes the map unreadable as a whole.
        DecodeCase{R"({"stimmen": {"en": "voice.en.1", "de": 2}})", [](UebersetzenWahl&) {}},
        DecodeCase{R"({"stimmen": ["en"], "programme": ["us.zoom."]})",
                   [](UebersetzenWahl&) {}}));

TEST(UebersetzenWahlTest, OnlyANonObjectFails) {
    for (const char* json : {"[]", "\"an\"", "true", "null", "3"}) {
        base::DecodeContext context;
        // The name entered here must come back as the path of the error, which tells the caller
        // which section could not be read.
        auto scope = context.enter("uebersetzen");
        const auto wahl = decodeUebersetzenWahl(parse(json), context);
        // ASSERT, because error() is read next and exists only on failure. A null document fails,
        // although a null field merely falls back to its default.
        ASSERT_FALSE(wahl) << json;
        EXPECT_EQ(wahl.error().path, "uebersetzen");
    }
}

TEST(UebersetzenWahlTest, WritesThirteenKeysInOrder) {
    // An empty target is left out, so the default choice writes twelve keys; the thirteenth,
    // "sprechZiel", appears only in the second half. Levels are written as whole numbers, -15 and
    // not -15.0.
    EXPECT_EQ(stored(UebersetzenWahl()),
              R"({"an":false,"fremd":"en","eigen":"de","hoerenUebersetzt":true,)"
              R"("ichSpreche":"de","sprechenUebersetzt":true,"meineStimmeDB":-15,)"
              R"("andereDB":-15,"stimmeStumm":false,"untertitel":false,)"
              R"("kennzeichenEcke":"obenRechts","stimmen":{}})");

    UebersetzenWahl wahl;
    wahl.sprechZielWahl = "ro";
    // Given out of order on purpose of the check below, which expects the voices sorted by
    // language code.
    wahl.stimmen = {{"ro", "r"}, {"de", "d"}, {"en", "e"}};
    const auto json = encode(wahl);
    EXPECT_EQ(keys(json),
              (std::vector<std::string>{"an", "fremd", "eigen", "hoerenUebersetzt", "ichSpreche",
                                        "sprechenUebersetzt", "sprechZiel", "meineStimmeDB",
                                        "andereDB", "stimmeStumm", "untertitel",
                                        "kennzeichenEcke", "stimmen"}));
    EXPECT_EQ(keys(json["stimmen"]), (std::vector<std::string>{"de", "en", "ro"}));
}

// "stimmeStumm" follows only the own voice, for readers that know no levels.
TEST(UebersetzenWahlTest, LegacyMuteFlagFollowsTheOwnVoice) {
    struct Row {
        double meine;
        double andere;
        bool stumm;
    };
    // -40 is limited to -33 on assignment and so counts as muted, while -30, one step higher, does
    // not. The second and third rows put the others at -33 to show that their level has no
    // influence.
    for (const Row& row : {Row{-33, -15, true}, Row{-15, -33, false}, Row{-30, -33, false},
                           Row{-40, -6, true}}) {
        UebersetzenWahl wahl;
        wahl.meineStimmeDB = row.meine;
        wahl.andereDB = row.andere;
        EXPECT_EQ(encode(wahl)["stimmeStumm"], row.stumm) << row.meine;
    }
}

TEST(UebersetzenWahlTest, TargetEqualToTheOthersLanguageIsNotWrittenBack) {
    // Decoding already drops a target equal to fremd, so nothing is left for encode to write.
    EXPECT_FALSE(encode(decode(R"({"fremd": "ro", "sprechZiel": "ro"})")).contains("sprechZiel"));
}

TEST(UebersetzenWahlTest, EncodeThenDecodeGivesAnEqualChoice) {
    // Every field differs from its default, so one lost on the way would come back as the default
    // and break the equality. ichSpreche also differs from eigen, since a lost value would
    // otherwise be hidden by the fallback to eigen.
    UebersetzenWahl changed;
    changed.an = true;
    changed.fremd = "ro";
    changed.eigen = "en";
    changed.hoerenUebersetzt = false;
    changed.ichSpreche = "ro";
    changed.sprechenUebersetzt = false;
    changed.sprechZielWahl = "de";
    // This level also writes the mute flag as true; on reading, the stored level takes precedence.
    changed.meineStimmeDB = -33;
    changed.andereDB = -6;
    changed.untertitel = true;
    changed.kennzeichenEcke = KennzeichenEcke::untenRechts;
    // The slash and the quotation marks check that escaping survives the round trip.
    changed.stimmen = {{"de", "stimme/de \"1\""}, {"ro", "ro.2"}};
    for (const UebersetzenWahl& wahl : {UebersetzenWahl(), changed}) {
        const std::string text = stored(wahl);
        EXPECT_EQ(decode(text), wahl) << text;
    }
}

TEST(UebersetzenWahlTest, EqualityCoversEveryField) {
    // Each entry changes one field to something other than its default. A field added to the type
    // needs an entry here, or its absence from the comparison would go unnoticed.
    const std::vector<std::function<void(UebersetzenWahl&)>> changes = {
        [](UebersetzenWahl& w) { w.an = true; },
        [](UebersetzenWahl& w) { w.fremd = "ro"; },
        [](UebersetzenWahl& w) { w.eigen = "en"; },
        [](UebersetzenWahl& w) { w.hoerenUebersetzt = false; },
        [](UebersetzenWahl& w) { w.ichSpreche = "en"; },
        [](UebersetzenWahl& w) { w.sprechenUebersetzt = false; },
        [](UebersetzenWahl& w) { w.sprechZielWahl = "en"; },
        [](UebersetzenWahl& w) { w.meineStimmeDB = -18; },
        [](UebersetzenWahl& w) { w.andereDB = -18; },
        [](UebersetzenWahl& w) { w.untertitel = true; },
        [](UebersetzenWahl& w) { w.kennzeichenEcke = KennzeichenEcke::obenLinks; },
        [](UebersetzenWahl& w) { w.stimmen["de"] = "x"; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        UebersetzenWahl wahl;
        changes[i](wahl);
        // The number printed on failure is the position in the list above, counted from 0.
        EXPECT_NE(wahl, UebersetzenWahl()) << "field " << i;
    }
}

TEST(KennzeichenEckeTest, CaseNames) {
    for (auto [ecke, name] : {std::pair{KennzeichenEcke::obenRechts, "obenRechts"},
                              std::pair{KennzeichenEcke::obenLinks, "obenLinks"},
                              std::pair{KennzeichenEcke::untenRechts, "untenRechts"}}) {
        // Both directions are checked against the same text, because these names are what the JSON
        // stores.
        EXPECT_EQ(rawValue(ecke), name);
        EXPECT_EQ(kennzeichenEckeFromText(name), ecke);
    }
    // Matching is case-sensitive, and an unknown name gives no value, not a default; falling back
    // to obenRechts is left to the decoding.
    EXPECT_FALSE(kennzeichenEckeFromText("ObenRechts"));
}

}  // namespace
}  // namespace tessora
