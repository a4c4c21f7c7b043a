// The word error rate zudadavizer-probe prints against the spoken text: words compared
// lower-cased without punctuation, errors as the fewest substitutions, insertions and deletions.
#include "Wortfehler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GermanLocale.h"

namespace zudadavizerprobe {
namespace {

// The expected pair is errors first, then the number of reference words. The second figure never
// follows the recognised text: "a cup of hot coffee" has five words but still gives {1, 4}, and
// two words against an empty reference give {2, 0}.
TEST(WortfehlerTest, CountsTheFewestWordEditsAgainstTheSpokenWords) {
    const struct {
        const char* fall;
        const char* referenz;
        const char* erkannt;
        Wortfehler wer;
    } faelle[] = {
        {"equal but for case and punctuation", "Where is the train station?\nI would like tea.",
         "where is the train station i would like tea", {0, 9}},
        {"one substitution", "a cup of coffee", "a top of coffee", {1, 4}},
        {"one insertion", "a cup of coffee", "a cup of hot coffee", {1, 4}},
        {"one deletion", "a cup of coffee", "a cup coffee", {1, 4}},
        {"nothing recognised", "a cup of coffee", "", {4, 4}},
        {"nothing spoken", "", "a cup", {2, 0}},
        {"apostrophes go with the other punctuation", "Don't go.", "dont go", {0, 2}},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(wortfehler(fall.referenz, fall.erkannt), fall.wer) << fall.fall;
    }
}

// The dash standing between blanks must not leave an empty word, a tab separates like a blank, and
// É and Í need lower-casing beyond ASCII.
TEST(WortfehlerTest, WordsAreLowerCasedAndMarksAloneAreDropped) {
    EXPECT_EQ(vergleichsWoerter("Él dijo: «¡Hola!» — ¿SÍ?\tvale"),
              (std::vector<std::string>{"él", "dijo", "hola", "sí", "vale"}));
}

TEST(WortfehlerTest, RateIsPrintedWithAPointWhateverTheLocale) {
    const tessora::testing::GermanLocale german;
    // German writes a decimal comma, so if the locale didn't take effect, the point below would
    // prove nothing.
    ASSERT_TRUE(german.active());
    EXPECT_EQ(werText({2, 12}), "WER: 16.7 % (2/12)");
    EXPECT_EQ(werText({1, 39}), "WER: 2.6 % (1/39)");
    // With no reference words there is nothing to divide by, so a dash replaces the percentage.
    EXPECT_EQ(werText({0, 0}), "WER: – (0/0)");
}

}  // namespace
}  // namespace zudadavizerprobe
