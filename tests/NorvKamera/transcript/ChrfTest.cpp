#include "NorvKamera/transcript/Chrf.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(ChrfTest, ScoresTheExamplesOfTheMeasure) {
    struct Fall {
        const char* hypothese;
        const char* referenz;
        double score;
    };
    const std::vector<Fall> faelle{
        {"abc", "abc", 100},
        {"Guten Morgen", "gutenmorgen", 100},  // case and whitespace do not count
        {"ab", "a", 250.0 / 3.0},  // precision 0.5, recall 1 at the one effective length
        {"a", "ab", 500.0 / 9.0},
        {"a", "b", 0},
        {"", "abc", 0},
        {"abc", " \t\n", 0},
        {"Şcoală", "școală", 100},  // cedilla lower-cased and written with comma below
        {"S\u0327coala\u0306", "școală", 100},  // the same, decomposed
        {"s\u0327", "\u0219", 100},
        {"ţară", "țară", 100},
    };
    for (const Fall& fall : faelle) {
        EXPECT_NEAR(chrf(fall.hypothese, fall.referenz), fall.score, 1e-12)
            << fall.hypothese << " / " << fall.referenz;
    }
    // Bit for bit: the tiny terms of the lengths without n-grams are part of the sums.
    EXPECT_EQ(chrf("abcd", "abce"), 47.916666666666664);
}

TEST(ChrfTest, NormalisesToGraphemeClustersInNfc) {
    EXPECT_EQ(chrfZeichen("A b\u00A0C\u2003"), (std::vector<std::string>{"a", "b", "c"}));
    // A combining mark after a removed blank joins the character before it.
    EXPECT_EQ(chrfZeichen("e \u0301x"), (std::vector<std::string>{"\u00E9", "x"}));
    EXPECT_EQ(chrfZeichen("Ş\u0163"), (std::vector<std::string>{"\u0219", "\u021B"}));
    EXPECT_EQ(chrfZeichen("👍🏽!"), (std::vector<std::string>{"👍🏽", "!"}));
    EXPECT_TRUE(chrfZeichen(" \n ").empty());
}

TEST(ChrfTest, CountsTheNgramsOfOneLength) {
    const std::vector<std::string> zeichen{"a", "b", "a", "b"};
    EXPECT_EQ(ngramme(zeichen, 2), (std::unordered_map<std::string, int>{{"ab", 2}, {"ba", 1}}));
    EXPECT_EQ(ngramme(zeichen, 4).size(), 1U);
    EXPECT_TRUE(ngramme(zeichen, 5).empty());
    EXPECT_TRUE(ngramme(zeichen, 0).empty());
}

TEST(ChrfTest, OnlyLengthsBothTextsReachCountAsEffective) {
    // Six-character texts use all six lengths; a five-character reference only five, so one
    // wrong character costs less there.
    EXPECT_NEAR(chrf("abcde", "abcdg"), 100 * (0.8 + 0.75 + 2.0 / 3 + 0.5 + 0) / 5, 1e-12);
    EXPECT_NEAR(chrf("abcdef", "abcdeg"), 100 * (5.0 / 6 + 0.8 + 0.75 + 2.0 / 3 + 0.5 + 0) / 6,
                1e-12);
    EXPECT_EQ(chrf("abcdef", "abcdef", 1, 2), 100);
    // Recall weighs more: a hypothesis that misses text scores less than one that adds it.
    EXPECT_LT(chrf("abc", "abcdef"), chrf("abcdefghi", "abcdef"));
}

}  // namespace
}  // namespace tessora
