/*
 * Checks the rules that decide where a translated piece is cut: folded keys and stems, loops, the
 * length limit and an unsupported tail. Texts become word lists through worte; schleifeAb and
 * anhangAb answer with a word index, or -1 for no cut. Repetition is judged on folded keys, tail
 * support on stems and short names. No state passes from one test to the next.
 */
#include "lingrel/Schnitte.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lingrel/ScriptErzeuger.h"

namespace mt {
namespace {

using test::u32;

Woerter worte(const std::string& text) { return trenne(zuU32(text)); }

TEST(Schnitte, LowerCaseKeysAndStems) {
    EXPECT_EQ(klein(0xC4), 0xE4u);
    EXPECT_EQ(klein(0x218), 0x219u);
    EXPECT_EQ(klein(0x141), 0x142u);
    EXPECT_EQ(klein(0x100), 0x101u);
    EXPECT_EQ(klein(0x17D), 0x17Eu);
    // These must come back unchanged: the multiplication sign lies amid the Latin-1 capitals
    // without being one, and Greek and Cyrillic capitals are not folded.
    for (const char32_t c : {U'\u00D7', U'\u00DF', U'\u0178', U'\u0101', U'\u0391', U'\u0410', U'a', U'1'}) {
        EXPECT_EQ(klein(c), c) << std::hex << unsigned(c);
    }
    EXPECT_EQ(schluessel(U"„Hallo“,"), U"hallo");
    EXPECT_EQ(schluessel(U"it's"), U"its");
    EXPECT_EQ(schluessel(U"—!?"), U"");

    struct Fall {
        U32 wort;
        std::size_t n;
        U32 stamm;
    };
    // n caps the stem of a word made of letters, while digits stay whole: 2024 with n = 2 is still
    // 2024. Haus is shorter than 5 and counts in full, but Tag with its three letters has no stem.
    const std::vector<Fall> faelle = {
        {U"2024", 2, U"2024"},  {U"2024", 5, U"2024"}, {U"Haus", 5, U"haus"},
        {U"Häuser", 4, U"häus"}, {U"Tag", 4, U""},     {U"...", 4, U""},
        {U"12.", 4, U"12"},      {U"Straße,", 5, U"straß"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(stamm(fall.wort, fall.n), fall.stamm) << zuUtf8(fall.wort) << " " << fall.n;
    }
    EXPECT_EQ(maxQuelle({}), 0);
    EXPECT_EQ(maxQuelle(worte("Die die, DIE Katze ...")), 3);
}

TEST(Schnitte, RepetitionLoops) {
    struct Fall {
        const char* name;
        std::string woerter;
        std::int32_t grenze;
        std::ptrdiff_t ab;
        std::ptrdiff_t schnitt;
    };
    // With the group at 0, 3 and 6, ab = 0 cuts at 3 and ab = 5 at 6, as the cut may not lie
    // before ab. Three occurrences do not exceed a limit of 3. In the six-fold a b, the group a b
    // a fits at 0, 4 and 8 without overlap, so the cut is 4; the four-fold one has room only at 0
    // and 4.
    const std::vector<Fall> faelle = {
        {"three times, limit 1", "a b c a b c a b c d", 1, 0, 3},
        {"three times, limit 3", "a b c a b c a b c d", 3, 0, -1},
        {"cut from the start", "a b c a b c a b c", 1, 5, 6},
        {"loop before the start", "a b c a b c a b c", 1, 9, -1},
        {"group only every nine words", "a b c x x x x x x a b c y y y y y y a b c", 1, 0, -1},
        {"two-word group four times", "a b a b a b a b", 1, 0, -1},
        {"two-word group six times", "a b a b a b a b a b a b", 1, 0, 4},
        {"keys ignore case and marks", "A, b c. a B C a b! c", 1, 0, 3},
        {"too short", "a b", 0, 0, -1},
        {"eight apart still counts", "a b c x x x x x a b c y y y y y a b c", 1, 0, 8},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(schleifeAb(worte(fall.woerter), fall.grenze, fall.ab), fall.schnitt) << fall.name;
    }
}

TEST(Schnitte, ShortNames) {
    EXPECT_EQ(kurzerName(U"EU", false), U"eu");
    EXPECT_EQ(kurzerName(U"EU", true), U"eu");
    EXPECT_EQ(kurzerName(U"Eu", false), U"eu");
    // With the flag set, a capital at the front alone is not enough, whereas EU above still
    // passes.
    EXPECT_EQ(kurzerName(U"Eu", true), U"");
    EXPECT_EQ(kurzerName(U"eu", false), U"");
    EXPECT_EQ(kurzerName(U"Haus", false), U"");  // has a stem of length 4
    EXPECT_EQ(kurzerName(U"g7x", true), U"g7x");
    EXPECT_EQ(kurzerName(U"(UN)", true), U"un");
    EXPECT_EQ(kurzerName(U"--", false), U"");
}

TEST(Schnitte, CutBackToLimit) {
    const Woerter zehn = worte("a b c, d e f g h i j");
    EXPECT_EQ(bisGrenze(zehn, 8).size(), 8u) << "a boundary below half the limit is ignored";
    EXPECT_EQ(bisGrenze(worte("a b c d e, f g h i j"), 8).size(), 5u);
    EXPECT_EQ(bisGrenze(worte("a b c d e— f g h i j"), 8).size(), 5u);
    EXPECT_EQ(bisGrenze(zehn, 20).size(), 10u);
    EXPECT_EQ(bisGrenze(zehn, 0), Woerter{});
    EXPECT_EQ(bisGrenze(zehn, -3), Woerter{});
    EXPECT_EQ(bisGrenze(worte("a b c d"), 3).size(), 3u);
}

TEST(Schnitte, AppendedTail) {
    const Woerter quelle = worte("Wir treffen uns morgen in Berlin");
    const Woerter frisch = worte("We meet tomorrow in Berlin");
    struct Fall {
        const char* name;
        std::string festgelegt;
        std::string stueck;
        std::ptrdiff_t ab;
    };
    // ab counts within stueck, not from the committed words: tomorrow in Berlin fills 0 to 2, so
    // the tail begins at 3.
    const std::vector<Fall> faelle = {
        {"two unsupported words after the anchor", "We meet", "tomorrow in Berlin with friends again",
         3},
        {"one word after the anchor is not worth it", "We meet", "tomorrow in Berlin again", -1},
        {"nothing after the anchor", "We meet", "tomorrow in Berlin", -1},
        {"anchor never reached", "We", "talk about something else entirely", -1},
        {"a source stem moves the cut behind it", "We meet",
         "tomorrow in Berlin treffen friends again", 4},
        {"a stem beyond its allowed count gives no support", "We meet",
         "tomorrow in Berlin, meeting meeting friends", 3},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(anhangAb(worte(fall.festgelegt), worte(fall.stueck), frisch, quelle), fall.ab)
            << fall.name;
    }
    EXPECT_EQ(anhangAb(worte("a"), worte("b c"), {}, quelle), -1);
    EXPECT_EQ(anhangAb(worte("a"), worte("b c"), worte("a in"), quelle), -1) << "no stems";
    // a short name of the source supports its word: the cut moves behind it
    EXPECT_EQ(anhangAb(worte("Treffen"), worte("der Kommission heute mit EU morgen spät"),
                       worte("Treffen mit Kommission"), worte("Treffen mit der EU Kommission")),
              5);
}

TEST(Schnitte, LengthFactors) {
    // The pair is a factor and an addend: 5 source words allow ceil(1.2 * 5) + 3 = 9 for de, but
    // 10 at the default 1.4.
    EXPECT_EQ(sperreFaktor("de"), std::make_pair(1.2, 3));
    EXPECT_EQ(sperreFaktor("en"), std::make_pair(1.2, 3));
    EXPECT_EQ(sperreFaktor("ro"), std::make_pair(1.4, 3));
    EXPECT_EQ(sperreFaktor(""), std::make_pair(1.4, 3));
    EXPECT_EQ(sperreFaktor("DE"), std::make_pair(1.4, 3));
}

}  // namespace
}  // namespace mt
