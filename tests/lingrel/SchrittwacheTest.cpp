#include "lingrel/Schrittwache.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lingrel/ScriptErzeuger.h"

namespace mt {
namespace {

using S = std::vector<std::string>;
using test::u32;
using test::utf8;

// Pieces by id, decoded like the tokenizer: joined, "▁" as a space, no space at either end.
const std::map<std::int32_t, std::string> kStuecke = {
    {0, "</s>"}, {1, "▁a"}, {2, "▁b"}, {3, "▁c"}, {4, "."}, {5, "s"}, {6, "▁da"},
    {7, "\u00A0x"}, {8, "▁la"}, {9, "▁le"}, {10, "▁lu"}, {11, "▁y"}, {12, "\u00A0y"}, {99, "kaputt"},
};

U32 dekodiere(const std::vector<std::int32_t>& ids) {
    std::string text;
    for (const auto id : ids) {
        if (id == 99) throw std::runtime_error("SentencePiece: kaputt");
        if (id != 0) text += kStuecke.at(id);
    }
    U32 ergebnis;
    for (const char32_t c : zuU32(text)) ergebnis += c == U'\u2581' ? U' ' : c;
    return strip(ergebnis);
}

// Feeds ids until the watch asks to stop; gives how many were fed.
std::size_t fuettere(Schrittwache& wache, const std::vector<std::int32_t>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (wache.schritt(static_cast<std::uint32_t>(ids[i]))) return i + 1;
    }
    return ids.size();
}

TEST(Schrittwache, StopsOnceOneWordMoreThanWantedBegins) {
    Schrittwache wache(dekodiere, {}, {}, 2, true, 0);
    EXPECT_EQ(fuettere(wache, {1, 2, 3, 1}), 3u);
    EXPECT_EQ(utf8(wache.woerter(false)), (S{"a", "b"}));
}

TEST(Schrittwache, ForcedPrefixTokensComeFirstAndChangeNothing) {
    // prefix "a": the step reporting the forced token is skipped, the same token after it counts
    Schrittwache wache(dekodiere, {1}, u32({"a"}), 1, true, 0);
    EXPECT_EQ(fuettere(wache, {1, 1, 2, 0}), 3u);
    EXPECT_EQ(utf8(wache.woerter(false)), S{"a"});
}

TEST(Schrittwache, DropsTheContinuationOfTheLastCommittedWord) {
    Schrittwache fortgesetzt(dekodiere, {6}, u32({"da"}), 0, false, 0);
    fuettere(fortgesetzt, {5, 2, 3, 0});  // "das b c"
    EXPECT_EQ(utf8(fortgesetzt.woerter(false)), (S{"b", "c"}));

    Schrittwache neu(dekodiere, {6}, u32({"da"}), 0, false, 0);
    fuettere(neu, {2, 3, 0});  // "da b c"
    EXPECT_EQ(utf8(neu.woerter(false)), (S{"b", "c"}));

    // while counting, only a plain space ends the continued word: "das\u00A0x\u00A0y" brings
    // no new word yet, the space after it does
    Schrittwache zaehlend(dekodiere, {6}, u32({"da"}), 1, true, 0);
    EXPECT_EQ(fuettere(zaehlend, {5, 7, 12, 2, 3}), 4u);
}

TEST(Schrittwache, PunctuationAloneStopsAfterTwelveIdsPerWord) {
    Schrittwache wache(dekodiere, {}, {}, 1, true, 0);
    EXPECT_EQ(fuettere(wache, std::vector<std::int32_t>(40, 4)), 13u);
    EXPECT_EQ(wache.woerter(false), Woerter{});
}

TEST(Schrittwache, LoopGuardStopsARepeatingContinuation) {
    const std::vector<std::int32_t> schleife = {8, 9, 10, 8, 9, 10, 8, 9, 10, 8, 9, 10, 11, 0};
    Schrittwache mit(dekodiere, {}, {}, 0, true, 1);
    // la le lu ×3 is seen once the tenth word has begun
    EXPECT_EQ(fuettere(mit, schleife), 10u);
    Schrittwache erlaubt(dekodiere, {}, {}, 0, true, 3);
    EXPECT_EQ(fuettere(erlaubt, schleife), 13u) << "the source repeats it as often: no loop";
    Schrittwache ohne(dekodiere, {}, {}, 0, false, 1);
    EXPECT_EQ(fuettere(ohne, schleife), schleife.size());
    EXPECT_EQ(ohne.woerter(false).size(), 13u);
}

TEST(Schrittwache, SentenceEndsStrippedOnRequest) {
    Schrittwache wache(dekodiere, {}, {}, 0, false, 0);
    fuettere(wache, {1, 4, 4, 2, 4, 0});  // "a.. b."
    EXPECT_EQ(utf8(wache.woerter(true)), (S{"a", "b"}));
    EXPECT_EQ(utf8(wache.woerter(false)), (S{"a..", "b."}));
}

TEST(Schrittwache, AnErrorInAStepStopsAndIsRaisedLater) {
    Schrittwache wache(dekodiere, {}, {}, 0, true, 0);
    EXPECT_FALSE(wache.schritt(1));
    EXPECT_TRUE(wache.schritt(99));
    EXPECT_TRUE(wache.schritt(2)) << "every later step stops too";
    EXPECT_THROW(wache.wirfFehler(), std::runtime_error);
    Schrittwache gut(dekodiere, {}, {}, 0, true, 0);
    EXPECT_NO_THROW(gut.wirfFehler());
}

}  // namespace
}  // namespace mt
