/*
 * Checks how recogniser tokens are joined into timed words, using a table of token lists, a time
 * offset and the words expected. The comparison and print functions for Wort come first because
 * the test framework needs them to compare whole lists and to show a mismatch readably.
 */
#include "aurello/Woerter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace aurello {

// found by argument lookup, so beside Wort
bool operator==(const Wort& a, const Wort& b) {
    // NaN is unequal to itself, so two NaN confidences are matched explicitly; otherwise the case
    // expecting NaN could never pass. Times are compared exactly.
    return a.w == b.w && a.a == b.a && a.e == b.e && (a.s == b.s || (std::isnan(a.s) && std::isnan(b.s)));
}

// GoogleTest finds this by argument lookup and prints the fields instead of raw bytes.
void PrintTo(const Wort& w, std::ostream* os) {
    *os << "{" << w.w << " " << w.a << "–" << w.e << " s=" << w.s << "}";
}

namespace {

TEST(WoerterAusTokens, GroupsTokensIntoWords) {
    struct Fall {
        const char* name;
        std::vector<TokenZeit> tokens;
        // Added to both times of a word: with 1.0, a token from 0.3 to 0.5 becomes a word from 1.3
        // to 1.5.
        double versatz;
        std::vector<Wort> woerter;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Punctuation joins the text but leaves end and confidence alone: “Hallo,” ends at 0.3 with
    // “lo”, not at the comma's 0.35, and takes 0.7, the lower of 0.9 and 0.7, not the comma's 0.1.
    // Likewise “▁€” joins “5” despite its ▁, while “▁(x)” contains a letter and starts a new word.
    const std::vector<Fall> faelle = {
        {"a joined word, a comma and a new word",
         {{"▁Hal", 0.1, 0.2, 0.9f}, {"lo", 0.2, 0.3, 0.7f}, {",", 0.3, 0.35, 0.1f},
          {"▁Welt", 0.5, 0.8, 0.8f}},
         0,
         {{"Hallo,", 0.1, 0.3, 0.7f}, {"Welt", 0.5, 0.8, 0.8f}}},
        {"a token that is only ▁ starts the next word",
         {{"▁guten", 0, 0.2, 0.5f}, {"▁", 0.2, 0.24, 0.1f}, {"tag", 0.3, 0.5, 0.6f}},
         1.0,
         {{"guten", 1.0, 1.2, 0.5f}, {"tag", 1.3, 1.5, 0.6f}}},
        {"punctuation before any word is dropped",
         {{"¿", 0, 0.1, 0.2f}, {"▁»", 0.1, 0.2, 0.3f}, {"▁si", 0.2, 0.3, 0.4f}, {"?", 0.3, 0.4, 0.1f}},
         0,
         {{"si?", 0.2, 0.3, 0.4f}}},
        {"blank, pad and empty are skipped and keep the joiner",
         {{"▁a", 0, 0.1, 0.5f}, {"▁", 0.1, 0.1, 0.5f}, {"<blank>", 0.1, 0.1, 0.5f},
          {"<pad>", 0.1, 0.1, 0.5f}, {"", 0.1, 0.1, 0.5f}, {"b", 0.2, 0.3, 0.5f},
          {"<blank>", 0.3, 0.3, 0.5f}, {"c", 0.3, 0.4, 0.2f}},
         0,
         {{"a", 0, 0.1, 0.5f}, {"bc", 0.2, 0.4, 0.2f}}},
        {"a leading blank starts a word, other white space does not and is trimmed",
         {{"▁eins", 0, 0.1, 0.5f}, {" zwei\u00a0", 0.1, 0.2, 0.5f}, {"\u3000drei", 0.2, 0.3, 0.5f}},
         0,
         {{"eins", 0, 0.1, 0.5f}, {"zweidrei", 0.1, 0.3, 0.5f}}},
        {"symbols count as punctuation, letters inside punctuation do not",
         {{"▁5", 0, 0.1, 0.5f}, {"▁€", 0.1, 0.2, 0.5f}, {"▁(x)", 0.2, 0.3, 0.4f}, {"▁▁-", 0.3, 0.4, 0.5f}},
         0,
         {{"5€", 0, 0.1, 0.5f}, {"(x)-", 0.2, 0.3, 0.4f}}},
        {"the first token starts a word without ▁; NaN confidences pass",
         {{"ja", 0, 0.1, nan}, {"wohl", 0.1, 0.2, 0.5f}},
         2.0,
         {{"jawohl", 2.0, 2.2, nan}}},
        {"nothing", {}, 0, {}},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(woerterAusTokens(fall.tokens, fall.versatz), fall.woerter) << fall.name;
    }
}

}  // namespace
}  // namespace aurello
