/*
 * Checks how protected terms are found in recognised words, respelled or hidden behind
 * placeholders, and restored later. The tests build their index by hand, so the search is
 * exercised apart from the assembly of terms. treffer finds runs of words whose pieces form a key;
 * schuetze rewrites those runs according to the mode and returns the new words, the marks and the
 * hits. The marks must be kept until stelleWiederHer puts the targets back, and fehlende then
 * tells from the hits which terms a text lost.
 */
#include "NorvKamera/terms/Begriffsschutz.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/terms/Woerterbuch.h"

namespace tessora {
namespace {

using Woerter = std::vector<std::string>;
using Eintrag = Begriffsschutz::Eintrag;
using Index = std::map<std::string, Eintrag>;
using Herkunft = Begriffsschutz::Herkunft;

// The longest key in words, as the assembly computes it.
std::int64_t laengsteVon(const Index& index) {
    // Keys join their pieces with single spaces, so the spaces plus one give the words: "new york"
    // counts 2. An empty index gives 0.
    std::int64_t laengste = 0;
    for (const auto& [schluessel, eintrag] : index) {
        laengste = std::max<std::int64_t>(
            laengste, static_cast<std::int64_t>(std::count(schluessel.begin(), schluessel.end(), ' ')) + 1);
    }
    return laengste;
}

// Fills the fields directly. The longest key has to be taken before the index is moved away on the
// next line, or it would be computed from an emptied map.
Begriffsschutz schutzMit(Begriffsschutz::Art art, Index index) {
    Begriffsschutz schutz;
    schutz.art = art;
    schutz.laengste = laengsteVon(index);
    schutz.index = std::move(index);
    return schutz;
}

// Without a target the spelling serves as its own target, and protection is off unless asked for,
// so such an entry respells a word but never gets a placeholder.
Eintrag eintrag(std::string schreibung, std::string ziel = {}, bool schuetzen = false) {
    Eintrag e;
    e.schreibung = schreibung;
    e.ziel = ziel.empty() ? schreibung : std::move(ziel);
    e.schuetzen = schuetzen;
    return e;
}

// An entry that may match under the capitals rule alone; the origin matters where a dictionary of
// frequent words takes part.
Eintrag nurGross(std::string schreibung, Herkunft herkunft = Herkunft::eigen) {
    Eintrag e = eintrag(std::move(schreibung));
    e.nurGross = true;
    e.herkunft = herkunft;
    return e;
}

// Gives the words distinct times and a falling confidence, so a test can tell from which word a
// merged value came: word 4 starts at 4 and has a confidence of about 0.5, the least of five.
std::vector<ErkanntesWort> erkannt(const Woerter& texte) {
    std::vector<ErkanntesWort> woerter;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        const double t = static_cast<double>(i);
        woerter.push_back({texte[i], t, t + 0.5, 10 + t, 0.9 - 0.1 * t});
    }
    return woerter;
}

Woerter texte(const std::vector<ErkanntesWort>& woerter) {
    Woerter result;
    for (const ErkanntesWort& wort : woerter) result.push_back(wort.w);
    return result;
}

// Sets the two spellings that fehlende looks for; the position of the hit plays no part there.
Begriffsschutz::Treffer treffer(std::string schreibung, std::string ziel) {
    Begriffsschutz::Treffer t;
    t.eintrag.schreibung = std::move(schreibung);
    t.eintrag.ziel = std::move(ziel);
    return t;
}

// Three ways to have nothing to do: the shared empty object, entries with the mode off, and an
// active mode without entries. The mode has to win over the index, otherwise "München" would be
// hidden in the second.
TEST(BegriffsschutzTest, OffOrWithoutEntriesTheWordsPassUnchanged) {
    const Begriffsschutz& leer = Begriffsschutz::leer();
    EXPECT_EQ(leer.art, Begriffsschutz::Art::aus);
    EXPECT_TRUE(leer.index.empty());
    EXPECT_EQ(leer.laengste, 0);
    EXPECT_FALSE(leer.woerterbuch);

    const Index muenchen{{"münchen", eintrag("München", "Munich", true)}};
    const std::vector<Begriffsschutz> schutze{
        leer,
        schutzMit(Begriffsschutz::Art::aus, muenchen),
        schutzMit(Begriffsschutz::Art::platzhalter, {}),
    };
    const std::vector<ErkanntesWort> woerter = erkannt({"in", "München"});
    for (const Begriffsschutz& schutz : schutze) {
        const Begriffsschutz::Geschuetzt geschuetzt = schutz.schuetze(woerter);
        // Compares whole words, so times and confidence must come through as well.
        EXPECT_EQ(geschuetzt.woerter, woerter);
        EXPECT_TRUE(geschuetzt.marken.empty());
        EXPECT_TRUE(geschuetzt.treffer.empty());
        EXPECT_EQ(schutz.schuetzeText("nach München"),
                  (std::pair<std::string, Begriffsschutz::Marken>{"nach München", {}}));
    }
}

// Hits are half-open word ranges: {0, 2} covers words 0 and 1. The scan goes from left to right,
// tries the longest key first and continues behind a hit, so "a b c b c" gives {0, 2} and {3, 5}
// but not the overlapping "b c" at 1.
TEST(BegriffsschutzTest, SearchFindsWholeWordsGreedilyLongestFirst) {
    struct Fall {
        const char* name;
        Index index;
        Woerter woerter;
        std::vector<std::pair<std::int64_t, std::int64_t>> erwartet;
    };
    const Index newYork{{"new york", eintrag("New York")}};
    const Index apple{{"apple", nurGross("Apple")}};
    // A lone comma has no pieces and is stepped over, so "New , York" is one hit of three words,
    // while a lone en dash is a piece and breaks the key. "York-City" splits into two pieces, and
    // a key may not end between them. With nurGross a capital proves nothing at the start of a
    // sentence, that is at the first word or after a full stop or ellipsis, so those words are no
    // hits; a comma starts no sentence. Such an entry also needs a key of one word.
    const std::vector<Fall> faelle{
        {"pieces of a hyphenated word", {{"jean luc picard", eintrag("Jean-Luc Picard")}},
         {"Jean-Luc", "Picard."}, {{0, 2}}},
        {"the longer key wins",
         {{"new york", eintrag("New York")}, {"new york city", eintrag("New York City")}},
         {"in", "New", "York", "City", "today"}, {{1, 4}}},
        {"an en dash is a piece of its own", newYork, {"New", "–", "York"}, {}},
        {"a word without pieces lies inside", newYork, {"New", ",", "York"}, {{0, 3}}},
        {"a key ends at a word end", newYork, {"New", "York-City"}, {}},
        {"no overlap, left first", {{"a b", eintrag("A B")}, {"b c", eintrag("B C")}},
         {"a", "b", "c", "b", "c"}, {{0, 2}, {3, 5}}},
        {"capitals: lower case", apple, {"I", "like", "apple"}, {}},
        {"capitals: inside a sentence", apple, {"I", "like", "Apple"}, {{2, 3}}},
        {"capitals: first word", apple, {"Apple", "is"}, {}},
        {"capitals: after a full stop", apple, {"Done.", "Apple", "is"}, {}},
        {"capitals: after an ellipsis", apple, {"Done…", "Apple", "is"}, {}},
        {"capitals: after a comma", apple, {"Done,", "Apple", "is"}, {{1, 2}}},
        {"capitals: quoted", apple, {"Done", "„Apple“"}, {{1, 2}}},
        {"capitals: only one word", {{"apple pie", nurGross("Apple Pie")}}, {"a", "Apple", "Pie"}, {}},
        {"empty words", newYork, {}, {}},
    };
    for (const Fall& fall : faelle) {
        std::vector<std::pair<std::int64_t, std::int64_t>> gefunden;
        // No dictionary is passed, so no hit is lost for being a frequent word.
        for (const auto& t : Begriffsschutz::treffer(fall.woerter, fall.index, laengsteVon(fall.index),
                                                     nullptr)) {
            gefunden.emplace_back(t.von, t.bis);
        }
        EXPECT_EQ(gefunden, fall.erwartet) << fall.name;
    }
}

// "Bill" is a frequent word and a name. A public name gives way to the dictionary, while a term
// the user entered stays a hit; without a dictionary both are found.
TEST(BegriffsschutzTest, FrequentWordsKeepOnlyKnownNamesOut) {
    const std::shared_ptr<const Woerterbuch> haeufig = Woerterbuch::ausText("Bill\n", "en");
    ASSERT_TRUE(haeufig);
    const Woerter woerter{"the", "Bill", "came"};
    // The second member says whether a hit is expected when the dictionary is in use.
    for (const auto& [herkunft, treffer] :
         {std::pair{Herkunft::oeffentlich, false}, std::pair{Herkunft::eigen, true}}) {
        const Index index{{"bill", nurGross("Bill", herkunft)}};
        EXPECT_EQ(Begriffsschutz::treffer(woerter, index, 1, haeufig.get()).size(), treffer ? 1u : 0u);
        EXPECT_EQ(Begriffsschutz::treffer(woerter, index, 1, nullptr).size(), 1u);
    }
}

// "Jean-Luc Picard" has two parts for two words, so they are replaced pairwise. "New", ",",
// "york!" are three words for two parts, so they merge into one word that keeps the closing "!"
// and drops the inner comma.
TEST(BegriffsschutzTest, RespellingKeepsTimesWherePartsAndWordsPair) {
    const Begriffsschutz schutz = schutzMit(
        Begriffsschutz::Art::schreibung,
        {{"jean luc picard", eintrag("Jean-Luc Picard")}, {"new york", eintrag("New York")}});
    const std::vector<ErkanntesWort> woerter = erkannt({"jean-luc", "picard.", "New", ",", "york!"});
    const Begriffsschutz::Geschuetzt geschuetzt = schutz.schuetze(woerter);
    EXPECT_EQ(texte(geschuetzt.woerter), (Woerter{"Jean-Luc", "Picard.", "New York!"}));
    EXPECT_TRUE(geschuetzt.marken.empty());
    ASSERT_EQ(geschuetzt.treffer.size(), 2u);
    // Positions in a hit refer to the words given to schuetze, not to the shorter list it returns.
    EXPECT_EQ(geschuetzt.treffer[1].von, 2);
    EXPECT_EQ(geschuetzt.treffer[1].bis, 5);
    // Two parts for two words: each keeps its own times.
    EXPECT_EQ(geschuetzt.woerter[1].a, woerter[1].a);
    EXPECT_EQ(geschuetzt.woerter[1].s, woerter[1].s);
    // Three words into one: the run's start, its end and its least confidence.
    const ErkanntesWort& verbunden = geschuetzt.woerter[2];
    EXPECT_EQ(verbunden.a, woerter[2].a);
    EXPECT_EQ(verbunden.e, woerter[4].e);
    EXPECT_EQ(verbunden.eu, woerter[4].eu);
    EXPECT_EQ(verbunden.s, woerter[4].s);

    // Merging words without confidence must leave it absent rather than invent a value such as 0.
    std::vector<ErkanntesWort> ohneSicherheit = erkannt({"new", "york"});
    ohneSicherheit[0].s.reset();
    ohneSicherheit[1].s.reset();
    const Begriffsschutz einWort =
        schutzMit(Begriffsschutz::Art::schreibung, {{"new york", eintrag("NewYork")}});
    const auto ohne = einWort.schuetze(ohneSicherheit);
    ASSERT_EQ(ohne.woerter.size(), 1u);
    EXPECT_EQ(ohne.woerter[0].w, "NewYork");
    EXPECT_FALSE(ohne.woerter[0].s);
}

// Numbers go to protected hits alone. "kubernetes" is the second of three hits but is just
// respelled, so Berlin becomes XQ2, not XQ3.
TEST(BegriffsschutzTest, PlaceholdersNumberProtectedHitsInOrder) {
    const Begriffsschutz schutz = schutzMit(
        Begriffsschutz::Art::platzhalter, {{"münchen", eintrag("München", "Munich", true)},
                                           {"kubernetes", eintrag("Kubernetes")},
                                           {"berlin", eintrag("Berlin", "Berlin", true)}});
    const auto geschuetzt =
        schutz.schuetze(erkannt({"von", "„München“,", "mit", "kubernetes", "nach", "Berlin."}));
    EXPECT_EQ(texte(geschuetzt.woerter),
              (Woerter{"von", "„XQ1“,", "mit", "Kubernetes", "nach", "XQ2."}));
    EXPECT_EQ(geschuetzt.marken, (Begriffsschutz::Marken{{"XQ1", "Munich"}, {"XQ2", "Berlin"}}));
    EXPECT_EQ(geschuetzt.treffer.size(), 3u);
    // The other half of the round trip: the marks carry the target, so the restored text reads
    // "Munich" and not "München".
    EXPECT_EQ(Begriffsschutz::stelleWiederHer({"„XQ1“,"}, geschuetzt.marken), Woerter{"„Munich“,"});

    // In mode schreibung nothing is hidden.
    Begriffsschutz nurSchreibung = schutz;
    // Same index with another mode: an entry marked for protection is respelled without a
    // placeholder.
    nurSchreibung.art = Begriffsschutz::Art::schreibung;
    EXPECT_TRUE(nurSchreibung.schuetze(erkannt({"nach", "münchen"})).marken.empty());

    // The text version works on words split at white space and joins them with single spaces, so
    // the double space is gone from the result.
    EXPECT_EQ(schutz.schuetzeText("von  München nach Berlin"),
              (std::pair<std::string, Begriffsschutz::Marken>{
                  "von XQ1 nach XQ2", {{"XQ1", "Munich"}, {"XQ2", "Berlin"}}}));
}

// A placeholder is recognised by its whole number and needs a free left side: XQ12 is not XQ1
// followed by a 2, and "AXQ1" or "7XQ1" stay as they are. Letters may follow, so an ending added
// in translation survives: "XQ1s" becomes "Münchens". A target of several words is split, which
// makes "nach XQ1" three words. A number without a mark is left standing.
TEST(BegriffsschutzTest, RestoringReplacesStandalonePlaceholdersIgnoringCase) {
    struct Fall {
        Woerter woerter;
        Begriffsschutz::Marken marken;
        Woerter erwartet;
    };
    const Begriffsschutz::Marken muenchen{{"XQ1", "München"}};
    const std::vector<Fall> faelle{
        {{"xq1"}, muenchen, {"München"}},
        {{"Xq1"}, muenchen, {"München"}},
        {{"XQ12"}, {{"XQ1", "A"}, {"XQ12", "B"}}, {"B"}},
        {{"„XQ1“,"}, {{"XQ1", "Munich"}}, {"„Munich“,"}},
        {{"(XQ2),"}, {{"XQ2", "München"}}, {"(München),"}},
        {{"nach", "XQ1"}, {{"XQ1", "New York"}}, {"nach", "New", "York"}},
        {{"XQ 1"}, muenchen, {"XQ 1"}},
        {{"XQ1"}, {}, {"XQ1"}},
        // Inside another token a placeholder is no placeholder.
        {{"XQ100"}, muenchen, {"XQ100"}},
        {{"AXQ1"}, muenchen, {"AXQ1"}},
        {{"7XQ1"}, muenchen, {"7XQ1"}},
        {{"xq1,"}, muenchen, {"München,"}},
        {{"„XQ1“,"}, muenchen, {"„München“,"}},
        {{"XQ1s"}, muenchen, {"Münchens"}},
        {{"XQ1/XQ2"}, {{"XQ1", "A"}, {"XQ2", "B"}}, {"A/B"}},
    };
    for (const Fall& fall : faelle) {
        // Names the failing row by its first word, so each row needs at least one.
        EXPECT_EQ(Begriffsschutz::stelleWiederHer(fall.woerter, fall.marken), fall.erwartet)
            << fall.woerter.front();
    }
}

// Hyphens split, but the en dash does not, which is why "Jean–Luc" stays one piece. Punctuation is
// trimmed at the ends, and a word of nothing else gives no pieces. A key joins the pieces of all
// words with single spaces, whatever white space stood between them.
TEST(BegriffsschutzTest, KeysTrimPunctuationLowerCaseAndSplitAtHyphens) {
    EXPECT_EQ(Begriffsschutz::teile("„Jean-Luc“,"), (Woerter{"jean", "luc"}));
    EXPECT_EQ(Begriffsschutz::teile("…"), Woerter{});
    EXPECT_EQ(Begriffsschutz::teile("Jean–Luc"), Woerter{"jean–luc"});
    EXPECT_EQ(Begriffsschutz::teile("-(a)-"), Woerter{"a"});
    EXPECT_EQ(Begriffsschutz::schluessel("  Kapitän\tPicard-Fans\n"), "kapitän picard fans");
}

// A hit counts as missing when neither its source spelling nor its target occurs. "Picard-Fans"
// contains "Picard" because the text is compared in pieces split at hyphens. In the last case
// Munich is found and Picard is not, which gives 1.
TEST(BegriffsschutzTest, MissingTermsCountHitsWithoutEitherSpelling) {
    const std::vector<Begriffsschutz::Treffer> picard{treffer("Picard", "Picard")};
    EXPECT_EQ(Begriffsschutz::fehlende(picard, "Kapitän Picard-Fans"), 0);
    EXPECT_EQ(Begriffsschutz::fehlende(picard, "Der Kapitän kommt"), 1);
    // The target spelling alone is enough.
    EXPECT_EQ(Begriffsschutz::fehlende({treffer("München", "Munich"), treffer("Picard", "Picard")},
                                       "to Munich"),
              1);
}

// True for single words that could be mistaken for ordinary ones. "Tesla" and "tesla" both
// qualify, but inner capitals as in "iPhone" or "McKinsey" are distinctive enough to match in any
// case. Among spellings without small letters the number of capitals decides: UNO, AT&T and C3PO
// have three and are true, NASA has four and is false. Without capitals, a digit or hyphen makes
// it false, as in "x1" and "e-mail".
TEST(BegriffsschutzTest, CapitalsRuleForUserTerms) {
    const struct {
        const char* schreibung;
        bool nurGross;
    } faelle[] = {
        {"Tesla", true},   {"tesla", true},    {"Müller", true},  {"New York", false},
        {"EU", true},      {"UNO", true},      {"NASA", false},   {"A4", true},
        {"4711", false},   {"iPhone", false},  {"McKinsey", false}, {"AT&T", true},
        // Capitals decide before digits and symbols do.
        {"C3PO", true},    {"e-mail", false},  {"Straße", true},  {"R2-D2", true},
        {"Ab", true},      {"x1", false},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(Begriffsschutz::nurGrossFuer(fall.schreibung), fall.nurGross) << fall.schreibung;
    }
}

}  // namespace
}  // namespace tessora
