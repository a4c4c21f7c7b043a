/*
 * Checks how the pack manager picks language pairs and decides whether their packs are ready, and
 * how texts inside a JSON value are replaced. Most tests fill the manager's public fields from a
 * shared test catalogue and then change single entries, so each answer can be traced to one
 * change. Pair selection narrows the catalogue to what a user's choice needs; readiness then
 * compares a pair's pack ids with the installed map. Steps within a test build on each other, so
 * their order matters.
 */
#include "NorvKamera/packs/Sprachpakete.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/TestVerzeichnis.h"

namespace tessora {
namespace {

using Paar = Sprachpakete::Paar;

// The manager is a QObject, so it is filled in place.
void mitVerzeichnis(Sprachpakete& pakete) {
    pakete.verzeichnis = test::testVerzeichnis();
    pakete.ablage.ordner = "/ablage";
}

TEST(SprachpaketeTest, FindePaarPrefersTheAskedOrderThenTheOther) {
    // The pack ids "1" to "3" serve as marks that show which pair was returned.
    const std::vector<Paar> paare = {{"en", "de", {"1"}, 0}, {"de", "en", {"2"}, 0},
                                     {"fr", "de", {"3"}, 0}};
    struct Fall {
        const char* a;
        const char* b;
        bool hoeren;
        std::optional<std::string> erstesPaket;
    };
    // With hoeren true the order a-b is tried first, with false b-a. So en, de, false gives de-en,
    // pack "2", while fr, de, false looks for de-fr, finds none and falls back to fr-de, pack "3".
    const Fall faelle[] = {
        {"en", "de", true, "1"},  {"en", "de", false, "2"}, {"fr", "de", true, "3"},
        {"fr", "de", false, "3"},  // only the other order exists
        {"de", "fr", true, "3"},   {"es", "de", true, std::nullopt},
    };
    for (const Fall& fall : faelle) {
        const auto paar = Sprachpakete::findePaar(fall.a, fall.b, fall.hoeren, paare);
        EXPECT_EQ(paar ? std::optional<std::string>(paar->pakete.front()) : std::nullopt,
                  fall.erstesPaket)
            << fall.a << "-" << fall.b << " " << fall.hoeren;
    }
}

TEST(SprachpaketeTest, PairsForAChoiceFollowItsDirections) {
    Sprachpakete pakete;
    mitVerzeichnis(pakete);
    UebersetzenWahl wahl;
    wahl.fremd = "en";
    wahl.eigen = "de";
    wahl.ichSpreche = "de";
    // Pairs are named from the user's side: en-de serves hearing English and speaking to
    // English alike, and is taken once.
    auto paare = pakete.paare(wahl);
    ASSERT_TRUE(paare);
    ASSERT_EQ(paare->size(), 1U);
    EXPECT_EQ((*paare)[0].fremd, "en");
    // Speaking now aims at another language than the one heard, so each direction needs its own
    // pair; the hearing pair comes first.
    wahl.sprechZielWahl = "fr";
    paare = pakete.paare(wahl);
    ASSERT_TRUE(paare);
    ASSERT_EQ(paare->size(), 2U);
    EXPECT_EQ((*paare)[0].fremd, "en");
    EXPECT_EQ((*paare)[1].fremd, "fr");
    wahl.sprechZielWahl.reset();

    // Spanish needs a later build, so the hearing direction finds no pair.
    wahl.fremd = "es";
    // One direction without a pair empties the whole result; there is no partial list.
    EXPECT_EQ(pakete.paare(wahl), std::nullopt);
    // The same choice succeeds once the build is high enough, so the build is compared at each
    // call and not when the catalogue is set.
    pakete.appBuild = 7;
    ASSERT_TRUE(pakete.paare(wahl));

    // an English user hearing German takes the pair named de-en
    wahl.fremd = "de";
    wahl.eigen = "en";
    wahl.ichSpreche = "en";
    paare = pakete.paare(wahl);
    ASSERT_TRUE(paare);
    ASSERT_EQ(paare->size(), 1U);
    EXPECT_EQ((*paare)[0].fremd, "de");

    // Without a catalogue the list of pairs is simply empty.
    Sprachpakete ohne;
    EXPECT_TRUE(ohne.paare().empty());
}

TEST(SprachpaketeTest, AnInstalledPackIsNeverMissingWhateverItsVersion) {
    Sprachpakete pakete;
    mitVerzeichnis(pakete);
    const Paar enDe = pakete.verzeichnis->paare[0];
    EXPECT_FALSE(pakete.istBereit(enDe));
    EXPECT_FALSE(pakete.stimmenBereit(enDe));
    test::installiereAlle(pakete);
    EXPECT_TRUE(pakete.istBereit(enDe));
    EXPECT_TRUE(pakete.stimmenBereit(enDe));
    EXPECT_TRUE(pakete.fehlendePakete({enDe}).empty());

    pakete.installiert["tts-de"].version = 0;  // an older voice is still there
    EXPECT_TRUE(pakete.istBereit(enDe));
    EXPECT_TRUE(pakete.stimmenBereit(enDe));
    pakete.installiert.erase("tts-de");
    EXPECT_FALSE(pakete.stimmenBereit(enDe));
    EXPECT_FALSE(pakete.istBereit(enDe));
    ASSERT_EQ(pakete.fehlendePakete({enDe}).size(), 1U);
    EXPECT_EQ(pakete.fehlendePakete({enDe})[0].id, "tts-de");
    // With the voice back and the recognition pack gone, the two answers differ: stimmenBereit
    // asks only for voices, istBereit for all of the pair's packs.
    pakete.installiert.erase("asr-en");
    pakete.installiert["tts-de"] = {"tts-de", 1, "vorlesen"};
    EXPECT_FALSE(pakete.istBereit(enDe));
    EXPECT_TRUE(pakete.stimmenBereit(enDe));
}

TEST(SprachpaketeTest, PacksTheCatalogueDoesNotListCountOnlyWhenInstalled) {
    Sprachpakete pakete;
    mitVerzeichnis(pakete);
    const Paar fremdes{"xx", "de", {"unbekannt"}, 0};
    // An empty list of missing packs does not mean ready: a pack the catalogue does not list
    // cannot be named as missing, yet istBereit still demands it.
    EXPECT_TRUE(pakete.fehlendePakete({fremdes}).empty());
    EXPECT_FALSE(pakete.istBereit(fremdes));
    pakete.installiert["unbekannt"] = {"unbekannt", 1, "erkennen"};
    EXPECT_TRUE(pakete.istBereit(fremdes));
    // A pair that needs no packs is ready at once.
    EXPECT_TRUE(pakete.istBereit({"xx", "de", {}, 0}));
    // "y" belongs to both pairs but is listed once.
    EXPECT_EQ(Sprachpakete::paketIDs({{"a", "b", {"x", "y"}, 0}, {"c", "d", {"y", "z"}, 0}}),
              (std::vector<std::string>{"x", "y", "z"}));
}

TEST(SprachpaketeTest, LocaleComesFromTheInterpreterObjectElseTheCode) {
    Sprachpakete pakete;
    mitVerzeichnis(pakete);
    EXPECT_EQ(pakete.locale("de"), "de_DE");
    EXPECT_EQ(pakete.locale("en"), "en");
    EXPECT_EQ(pakete.locale("xx"), "xx");
    // Even with no catalogue at all the language code itself is returned, so callers get a usable
    // text.
    EXPECT_EQ(Sprachpakete().locale("de"), "de");
}

TEST(JSONWertTest, ErsetzeTexteReachesEveryTextButNoKey) {
    const JSONWert wert = JSONWert::parse(
        R"({"a": "x", "b": [1, "x", {"x": "x"}], "c": true, "d": null, "e": 2.5})");
    // The replacement goes down into arrays and nested objects. The inner key "x" stays although
    // it equals a replaced text, and numbers, booleans and null pass through unchanged.
    const JSONWert ersetzt =
        ersetzeTexte(wert, [](const std::string& text) { return text + "!"; });
    EXPECT_EQ(ersetzt, JSONWert::parse(
                           R"({"a": "x!", "b": [1, "x!", {"x": "x!"}], "c": true, "d": null,
                               "e": 2.5})"));
    // A value that is itself a text, with no object or array around it, is replaced too.
    EXPECT_EQ(ersetzeTexte("t", [](const std::string&) { return std::string("u"); }), "u");
}

}  // namespace
}  // namespace tessora
