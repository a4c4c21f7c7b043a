// Assembling one direction's protection from the user's terms and the known names.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/terms/BekannteNamen.h"
#include "NorvKamera/terms/Begriffsschutz.h"
#include "NorvKamera/terms/Woerterbuch.h"

namespace tessora {
namespace {

using Art = Begriffsschutz::Art;
using Eigener = Begriffsschutz::Eigener;
using Eintrag = Begriffsschutz::Eintrag;
using Herkunft = Begriffsschutz::Herkunft;
using Index = std::map<std::string, Eintrag>;

// The rank of the first user term. Each later position ranks one lower, so the third term has this
// value minus 2.
constexpr std::int64_t hoechster = std::numeric_limits<std::int64_t>::max();

// Builds a known name as a lexicon would supply it: capitals required, protected, of public
// origin. Just the spelling, the target and the rank vary between the tests.
Eintrag oeffentlich(std::string schreibung, std::string ziel, std::int64_t rang) {
    return {.schreibung = std::move(schreibung),
            .ziel = std::move(ziel),
            .nurGross = true,
            .schuetzen = true,
            .herkunft = Herkunft::oeffentlich,
            .rang = rang};
}

// Sets the text alone; times and confidence keep their defaults, because these tests look at
// nothing but the words.
std::vector<ErkanntesWort> woerter(const std::vector<std::string>& texte) {
    std::vector<ErkanntesWort> alle;
    for (const std::string& text : texte) {
        ErkanntesWort wort;
        wort.w = text;
        alle.push_back(wort);
    }
    return alle;
}

// The spelling and all aliases of a term lead to the same entry, so a hit on "tesora" is respelled
// "Tessora". User terms have no translation, hence ziel equals schreibung, and nichtUebersetzen
// decides schuetzen.
TEST(BegriffsschutzBauTest, UserTermsGetTheirRanksAndFlags) {
    const auto woerterbuch = Woerterbuch::ausText("haus\n", "de");
    const Begriffsschutz schutz = Begriffsschutz::baue(
        Art::platzhalter,
        {Eigener{.schreibung = "Tessora", .aliase = {"Tesora", "Tes-Sora"}, .nichtUebersetzen = true},
         Eigener{.schreibung = "New York", .aliase = {}, .nichtUebersetzen = false}},
        {}, woerterbuch);
    EXPECT_EQ(schutz.art, Art::platzhalter);
    EXPECT_EQ(schutz.woerterbuch, woerterbuch);
    const Eintrag tessora{.schreibung = "Tessora",
                          .ziel = "Tessora",
                          .nurGross = true,
                          .schuetzen = true,
                          .herkunft = Herkunft::eigen,
                          .rang = hoechster};
    // nurGross is false because the spelling has two words; the single word "Tessora" gets true.
    const Eintrag newYork{.schreibung = "New York",
                          .ziel = "New York",
                          .nurGross = false,
                          .schuetzen = false,
                          .herkunft = Herkunft::eigen,
                          .rang = hoechster - 1};
    // Keys are lower case and split at hyphens, so the alias "Tes-Sora" becomes the two-word key
    // "tes sora".
    EXPECT_EQ(schutz.index, (Index{{"tessora", tessora},
                                   {"tesora", tessora},
                                   {"tes sora", tessora},
                                   {"new york", newYork}}));
    // Counted in words over all keys. It bounds how many words the search tries together, so a
    // value that is too small would miss the longer keys.
    EXPECT_EQ(schutz.laengste, 2);
}

// Term, known name and dictionary are all given, and none may reach the result; even the
// dictionary pointer stays null.
TEST(BegriffsschutzBauTest, ModeAusIsTheEmptyProtectionWhateverTheInputs) {
    const Begriffsschutz schutz = Begriffsschutz::baue(
        Art::aus, {Eigener{.schreibung = "Tessora", .aliase = {}, .nichtUebersetzen = true}},
        {{"paris", oeffentlich("Paris", "Paris", 5)}}, Woerterbuch::ausText("haus\n", "de"));
    EXPECT_EQ(schutz.art, Art::aus);
    EXPECT_TRUE(schutz.index.empty());
    EXPECT_EQ(schutz.laengste, 0);
    EXPECT_FALSE(schutz.woerterbuch);
}

// "TESSORA" and the alias "tessora" both give the key that the first term already holds, so
// neither changes it. The second term ends up with no key at all but still uses up a rank, which
// leaves "Ombrelon" at the highest rank minus 2.
TEST(BegriffsschutzBauTest, TheEarlierOfTwoTermsKeepsAKey) {
    const Begriffsschutz schutz = Begriffsschutz::baue(
        Art::schreibung,
        {Eigener{.schreibung = "Tessora", .aliase = {}, .nichtUebersetzen = true},
         Eigener{.schreibung = "TESSORA", .aliase = {}, .nichtUebersetzen = false},
         Eigener{.schreibung = "Ombrelon", .aliase = {"tessora"}, .nichtUebersetzen = true}},
        {}, nullptr);
    EXPECT_EQ(schutz.index.at("tessora").schreibung, "Tessora");
    EXPECT_EQ(schutz.index.at("tessora").rang, hoechster);
    EXPECT_EQ(schutz.index.at("ombrelon").rang, hoechster - 2);
    EXPECT_EQ(schutz.index.size(), 2U);
}

// The user's entry replaces the known one as a whole instead of merging with it: the target turns
// from "Munich" to "München" and protection is off, as the term asks. The name "paris" has no
// rival and passes through unchanged.
TEST(BegriffsschutzBauTest, AUserTermReplacesAKnownNameOfTheSameKey) {
    // Even a name at the highest rank a lexicon can give.
    const Begriffsschutz schutz = Begriffsschutz::baue(
        Art::platzhalter, {Eigener{.schreibung = "München", .aliase = {}, .nichtUebersetzen = false}},
        {{"münchen", oeffentlich("München", "Munich", BekannteNamen::rangGrenze)},
         {"paris", oeffentlich("Paris", "Paris", 7)}},
        nullptr);
    EXPECT_EQ(schutz.index.at("münchen"), (Eintrag{.schreibung = "München",
                                                   .ziel = "München",
                                                   .nurGross = true,
                                                   .schuetzen = false,
                                                   .herkunft = Herkunft::eigen,
                                                   .rang = hoechster}));
    EXPECT_EQ(schutz.index.at("paris"), oeffentlich("Paris", "Paris", 7));
}

// An empty spelling leaves nothing to write in place of a hit, so its alias is not indexed either.
// Ranks follow the position in the input, not the number of terms accepted.
TEST(BegriffsschutzBauTest, ATermWithoutSpellingIsSkippedButKeepsItsPosition) {
    const Begriffsschutz schutz = Begriffsschutz::baue(
        Art::schreibung,
        {Eigener{.schreibung = "", .aliase = {"Tessora"}, .nichtUebersetzen = true},
         Eigener{.schreibung = "Ombrelon", .aliase = {}, .nichtUebersetzen = true}},
        {}, nullptr);
    EXPECT_FALSE(schutz.index.contains("tessora"));
    EXPECT_EQ(schutz.index.at("ombrelon").rang, hoechster - 1);
    EXPECT_EQ(schutz.index.size(), 1U);
}

// "…" is pure punctuation and gives no key, but it is not empty, so the term remains usable
// through its aliases. "!!" gives no key either, which leaves "foo" alone, with "…" as what gets
// written.
TEST(BegriffsschutzBauTest, AnAliasStandsForASpellingWithoutKey) {
    const Begriffsschutz schutz = Begriffsschutz::baue(
        Art::schreibung, {Eigener{.schreibung = "…", .aliase = {"Foo", "!!"}, .nichtUebersetzen = true}},
        {}, nullptr);
    ASSERT_EQ(schutz.index.size(), 1U);
    EXPECT_EQ(schutz.index.at("foo").schreibung, "…");
    EXPECT_EQ(schutz.index.at("foo").ziel, "…");
    EXPECT_EQ(schutz.laengste, 1);
}

// The mode is kept even without entries, in contrast to Art::aus, and searching with a longest key
// of 0 has to work.
TEST(BegriffsschutzBauTest, NothingToProtectFindsNothing) {
    const Begriffsschutz schutz = Begriffsschutz::baue(Art::platzhalter, {}, {}, nullptr);
    EXPECT_EQ(schutz.art, Art::platzhalter);
    EXPECT_TRUE(schutz.index.empty());
    EXPECT_EQ(schutz.laengste, 0);
    EXPECT_TRUE(schutz.schuetze(woerter({"Tessora"})).treffer.empty());
}

// Runs the whole way from lexicon bytes to protected words: German is the language searched for
// and English supplies the targets.
TEST(BegriffsschutzBauTest, KnownNamesOfALexiconProtectAndRespellTheirWords) {
    const auto lexikon = BekannteNamen::aus(base::asBytes(
        R"({"spalten": ["en", "de", "sitelinks"], "eintraege": [["Munich", "München", 120],
            ["Notre Dame", "", 90], ["bread", "Brot", 80]]})"));
    // Must stop the test here, since the next statement dereferences the result.
    ASSERT_TRUE(lexikon);
    const Begriffsschutz schutz =
        Begriffsschutz::baue(Art::platzhalter, {}, (*lexikon)->index("de")->setzeZiele("en"), nullptr);
    // "Notre Dame" is the one name of two words, so the 2 shows that its empty German cell did not
    // remove it from the German index.
    EXPECT_EQ(schutz.laengste, 2);
    const auto geschuetzt =
        schutz.schuetze(woerter({"Wir", "fahren", "nach", "„München“,", "Brot"}));
    ASSERT_EQ(geschuetzt.woerter.size(), 5U);
    // The placeholder replaces just the core of the word; quotation marks and comma stay around
    // it, so "„München“," becomes "„XQ1“,".
    EXPECT_EQ(geschuetzt.woerter[3].w, "„XQ1“,");
    EXPECT_EQ(geschuetzt.woerter[4].w, "Brot");
    // The mark holds the English target, not the German spelling, so restoring after translation
    // puts in the right language.
    EXPECT_EQ(geschuetzt.marken, (Begriffsschutz::Marken{{"XQ1", "Munich"}}));
}

}  // namespace
}  // namespace tessora
