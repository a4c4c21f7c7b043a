/*
 * Checks which speech locales have to be reserved for a set of translation directions, and that
 * the requested sets are recorded. A small JSON configuration supplies languages, engines and
 * routing; benoetigt picks the engines routed for recognition, leaves out those that need no
 * locale or do not serve the direction, and returns the source languages' locales. Results are
 * sets, so order and repetition do not matter.
 */
#include "NorvKamera/speech/SprachReservierung.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessora {
namespace {

// The three languages cover the locale forms: de with an underscore, fr with a hyphen, en with
// none. If decoding fails, the test is marked as failed and goes on with an empty configuration
// instead of reading a missing value.
ZudadavizerKonfig konfig(const char* bausteine, const char* weichen) {
    nlohmann::json json = nlohmann::json::parse(R"({"fassung": 2, "paar": "en-de",
        "kennzeichen": "~/k.png",
        "sprachen": {"de": {"stimme": "anna", "locale": "de_AT"}, "en": {"stimme": "joe"},
                     "fr": {"stimme": "luc", "locale": "fr-CA"}}})");
    json["bausteine"] = nlohmann::json::parse(bausteine);
    json["weichen"] = nlohmann::json::parse(weichen);
    auto decoded = decodeZudadavizerKonfig(json);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().errorDescription());
    return decoded ? *decoded : ZudadavizerKonfig{};
}

TEST(SprachReservierungTest, SystemRecognisersOfTheDirectionsNeedTheirSourceLocales) {
    // D is limited to the language fr and P to the pair en-de. In the case with D, P and X, de to
    // en therefore finds no engine, en to de finds P and yields "en", and X is not defined here at
    // all.
    const char* bausteine = R"({
        "H": {"stufe": "erkennen", "art": "helfer"},
        "S": {"stufe": "erkennen", "art": "apple-sprache"},
        "D": {"stufe": "erkennen", "art": "apple-diktat", "sprachen": ["fr"]},
        "P": {"stufe": "erkennen", "art": "apple-sprache", "richtungen": {"en-de": {}}}})";
    struct Fall {
        const char* name;
        const char* weichen;
        std::vector<SprachRichtung> richtungen;
        std::set<std::string> erwartet;
    };
    const std::vector<Fall> faelle{
        {"helpers need nothing", R"({"standard": {"erkennen": ["H"]}})",
         {{"en", "de"}, {"de", "en"}}, {}},
        {"the language's locale, normalised, else the code",
         R"({"standard": {"erkennen": ["H", "S"]}})", {{"de", "en"}, {"en", "de"}},
         {"de-AT", "en"}},
        {"the comparison engine counts",
         R"({"standard": {"erkennen": ["H"], "vergleich": {"erkennen": "S"}}})",
         {{"fr", "de"}}, {"fr-CA"}},
        {"languages and pairs the engine does not serve are skipped",
         R"({"standard": {"erkennen": ["D", "P", "X"]}})", {{"de", "en"}, {"en", "de"}},
         {"en"}},
        {"a listed language is served", R"({"standard": {"erkennen": ["D"]}})", {{"fr", "en"}},
         {"fr-CA"}},
        {"no directions", R"({"standard": {"erkennen": ["S"]}})", {}, {}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        EXPECT_EQ(SprachReservierung::benoetigt(konfig(bausteine, fall.weichen), fall.richtungen),
                  fall.erwartet);
    }
}

TEST(SprachReservierungTest, NormalisedFormsCompareEqualAndTheSetsAreRecorded) {
    EXPECT_EQ(SprachReservierung::normalisiert("de_DE"), "de-DE");
    EXPECT_EQ(SprachReservierung::normalisiert("de-DE"), "de-DE");
    EXPECT_EQ(SprachReservierung::normalisiert("en"), "en");
    SprachReservierung reservierung;
    // Each call is recorded as its own entry, in order, and the empty set is kept as well.
    reservierung.abgleichen({"de-DE"});
    reservierung.abgleichen({});
    EXPECT_EQ(reservierung.abgleichungen(),
              (std::vector<std::set<std::string>>{{"de-DE"}, {}}));
}

}  // namespace
}  // namespace tessora
