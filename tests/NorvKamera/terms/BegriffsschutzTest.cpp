#include "NorvKamera/terms/Begriffsschutz.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include "NorvKamera/terms/Sprechformen.h"

namespace tessora {
namespace {

using Woerter = std::vector<std::string>;

Begriffsschutz::Treffer treffer(std::string schreibung, std::string ziel) {
    Begriffsschutz::Treffer t;
    t.eintrag.schreibung = std::move(schreibung);
    t.eintrag.ziel = std::move(ziel);
    return t;
}

TEST(BegriffsschutzTest, UntilTheSearchArrivesNothingIsProtected) {
    const Begriffsschutz& leer = Begriffsschutz::leer();
    EXPECT_EQ(leer.art, Begriffsschutz::Art::aus);
    EXPECT_TRUE(leer.index.empty());
    EXPECT_EQ(leer.laengste, 0);
    EXPECT_FALSE(leer.woerterbuch);

    Begriffsschutz schutz;
    schutz.art = Begriffsschutz::Art::platzhalter;
    schutz.index["muenchen"] = {.schreibung = "München", .ziel = "Munich", .schuetzen = true};
    schutz.laengste = 1;
    const std::vector<ErkanntesWort> woerter{{"in", 0, 0.2, 1, 0.9}, {"München", 0.2, 0.6, 1.4, {}}};
    const Begriffsschutz::Geschuetzt geschuetzt = schutz.schuetze(woerter);
    EXPECT_EQ(geschuetzt.woerter, woerter);
    EXPECT_TRUE(geschuetzt.marken.empty());
    EXPECT_TRUE(geschuetzt.treffer.empty());
    EXPECT_EQ(schutz.schuetzeText("nach München"),
              (std::pair<std::string, Begriffsschutz::Marken>{"nach München", {}}));
}

TEST(BegriffsschutzTest, RestoringReplacesPlaceholdersIgnoringCaseLongestFirst) {
    struct Fall {
        Woerter woerter;
        Begriffsschutz::Marken marken;
        Woerter erwartet;
    };
    const std::vector<Fall> faelle{
        {{"xq1"}, {{"XQ1", "München"}}, {"München"}},
        {{"XQ12"}, {{"XQ1", "A"}, {"XQ12", "B"}}, {"B"}},
        {{"„XQ1“,"}, {{"XQ1", "Munich"}}, {"„Munich“,"}},
        {{"(XQ2),"}, {{"XQ2", "München"}}, {"(München),"}},
        {{"nach", "XQ1"}, {{"XQ1", "New York"}}, {"nach", "New", "York"}},
        {{"XQ 1"}, {{"XQ1", "München"}}, {"XQ 1"}},
        {{"XQ1"}, {}, {"XQ1"}},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(Begriffsschutz::stelleWiederHer(fall.woerter, fall.marken), fall.erwartet)
            << fall.woerter.front();
    }
}

TEST(BegriffsschutzTest, KeysTrimPunctuationLowerCaseAndSplitAtHyphens) {
    EXPECT_EQ(Begriffsschutz::teile("„Jean-Luc“,"), (Woerter{"jean", "luc"}));
    EXPECT_EQ(Begriffsschutz::teile("…"), Woerter{});
    EXPECT_EQ(Begriffsschutz::teile("Jean–Luc"), Woerter{"jean–luc"});
    EXPECT_EQ(Begriffsschutz::schluessel("  Kapitän\tPicard-Fans\n"), "kapitän picard fans");
}

TEST(BegriffsschutzTest, MissingTermsCountHitsWithoutEitherSpelling) {
    const std::vector<Begriffsschutz::Treffer> picard{treffer("Picard", "Picard")};
    EXPECT_EQ(Begriffsschutz::fehlende(picard, "Kapitän Picard-Fans"), 0);
    EXPECT_EQ(Begriffsschutz::fehlende(picard, "Der Kapitän kommt"), 1);
    // The target spelling alone is enough.
    EXPECT_EQ(Begriffsschutz::fehlende({treffer("München", "Munich"), treffer("Picard", "Picard")},
                                       "to Munich"),
              1);
}

TEST(SprechformenTest, WithoutExpressionTheTextStaysAndWithOneKeysAreReplaced) {
    EXPECT_EQ(Sprechformen::leer().wendeAn("New York"), "New York");

    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString muster =
        icu::UnicodeString::fromUTF8(R"((?<![\p{L}\p{N}])(?:new\s+york)(?![\p{L}\p{N}]))");
    Sprechformen formen;
    formen.ersatz["new york"] = "Nju Jork";
    formen.ausdruck.reset(icu::RegexPattern::compile(muster, UREGEX_CASE_INSENSITIVE, status));
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(formen.wendeAn("in new   york today"), "in Nju Jork today");
    EXPECT_EQ(formen.wendeAn("New Yorker und NewYork"), "New Yorker und NewYork");
}

TEST(SprechformenTest, BuiltFromPronunciationsTheyReplaceWholeWordsLongerKeysFirst) {
    const Sprechformen formen = Sprechformen::aus({{"New  York", "Nju Jork"},
                                                   {"York", "Jork"},
                                                   {"C++ \\E", "Zeh plus plus"},
                                                   {"   ", "nichts"}});
    EXPECT_EQ(formen.ersatz, (std::map<std::string, std::string>{{"c++ \\e", "Zeh plus plus"},
                                                                 {"new york", "Nju Jork"},
                                                                 {"york", "Jork"}}));
    ASSERT_TRUE(formen.ausdruck);
    EXPECT_EQ(formen.wendeAn("NEW york und York, nicht Yorker"),
              "Nju Jork und Jork, nicht Yorker");
    // Expression characters in a key count literally.
    EXPECT_EQ(formen.wendeAn("mit c++ \\E heute"), "mit Zeh plus plus heute");
    EXPECT_FALSE(Sprechformen::aus({}).ausdruck);
}

TEST(BegriffsschutzTest, WordCountsOfKeys) {
    std::map<std::string, Begriffsschutz::Eintrag> index{
        {"paris", {}}, {"notre dame de paris", {}}, {"", {}}};
    EXPECT_EQ(Begriffsschutz::wortzahlen(index),
              (std::map<std::string, std::int64_t>{
                  {"", 0}, {"notre dame de paris", 4}, {"paris", 1}}));
}

}  // namespace
}  // namespace tessora
