/*
 * Exercises the per-language lists of frequent words: finding and keeping a list, parsing its
 * text, and trimming, normalising and checking a word against it. The store tests write small list
 * files into a temporary folder and hand the store a counting finder, so the count shows whether a
 * list came from a lookup or from memory. The table-driven tests run one case per word and check
 * the stages separately: plainness, normal form, and the combined answer. The last test leaves
 * these fixtures aside and goes through the static lookup to the lists that belong to the
 * application.
 */
#include "NorvKamera/terms/Woerterbuch.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace tessora {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
class Ordner {
public:
    // mkdtemp replaces the X's inside the string it is given, so muster has to be writable and
    // holds the real name only after the call. On failure the path stays empty.
    Ordner() {
        std::string muster = (fs::path(testing::TempDir()) / "woerterbuch-XXXXXX").string();
        m_pfad = mkdtemp(muster.data()) ? fs::path(muster) : fs::path();
    }
    // The error_code overload reports a failed removal in fehler instead of throwing, since an
    // exception leaving a destructor would end the test program.
    ~Ordner() {
        std::error_code fehler;
        fs::remove_all(m_pfad, fehler);
    }
    const fs::path& pfad() const { return m_pfad; }
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the next lookup reads it. An existing file of that name is replaced.
    void schreibe(const std::string& name, std::string_view inhalt) const {
        std::ofstream(m_pfad / name, std::ios::binary) << inhalt;
    }

private:
    fs::path m_pfad;
};

// A store over the folder that counts how often it was asked for a file.
struct Gezaehlt {
    // The finder keeps a pointer to this object but its own copy of the path. The atomic member
    // rules out copying and moving, so that pointer cannot be left behind at an old address.
    explicit Gezaehlt(const Ordner& ordner)
        : vorrat([this, pfad = ordner.pfad()](const std::string& basis) -> std::optional<fs::path> {
              // Counted before the existence check, so lookups that find nothing are counted too.
              ++gesucht;
              fs::path datei = pfad / ("HaeufigeWoerter-" + basis + ".txt");
              if (!fs::exists(datei)) return std::nullopt;
              return datei;
          }) {}

    // Atomic because the finder may run on several threads. Declared before vorrat so that it is
    // initialised first and destroyed last, while the store holds a finder that uses it.
    std::atomic<int> gesucht{0};
    Woerterbuch::Vorrat vorrat;
};

TEST(WoerterbuchTest, EveryCodeOfALanguageGetsTheOneSharedList) {
    Ordner ordner;
    ordner.schreibe("HaeufigeWoerter-de.txt", "haus\nbaum\n");
    Gezaehlt g(ordner);
    const auto de = g.vorrat.fuer("de-DE");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->sprache(), "de");
    EXPECT_EQ(de->anzahl(), 2U);
    // Comparing shared pointers compares addresses: the list must be the same object, not merely
    // one with equal words. "de-DE", "DE" and "de_AT" all lead to the base "de", hence a single
    // lookup.
    EXPECT_EQ(g.vorrat.fuer("DE"), de);
    EXPECT_EQ(g.vorrat.fuer("de_AT"), de);
    EXPECT_EQ(g.gesucht, 1);
}

TEST(WoerterbuchTest, ALanguageWithoutAListIsNotLookedFor) {
    Ordner ordner;
    // The file for "pt" does exist, so a refusal can only come from the language itself and not
    // from a missing file.
    ordner.schreibe("HaeufigeWoerter-pt.txt", "casa\n");
    Gezaehlt g(ordner);
    // In "fr_DE" the region must not be mistaken for the language. The empty code and the lone
    // hyphen have no language at all. The count of 0 below shows that each was refused before the
    // finder ran.
    for (const char* sprache : {"pt-BR", "", "-", "fr_DE"}) {
        SCOPED_TRACE(sprache);
        EXPECT_FALSE(g.vorrat.fuer(sprache));
    }
    EXPECT_EQ(g.gesucht, 0);
}

TEST(WoerterbuchTest, AMissingOrUnreadableListIsLookedForAgain) {
    Ordner ordner;
    Gezaehlt g(ordner);
    // A failure is not remembered, only a success is: the count goes to 1 for the missing file, 2
    // for the broken one and 3 for the good one, and then stays there because the loaded list is
    // kept.
    EXPECT_FALSE(g.vorrat.fuer("ro"));
    EXPECT_EQ(g.gesucht, 1);
    // Not strict UTF-8: no list either.
    ordner.schreibe("HaeufigeWoerter-ro.txt", "casă\n\xc3(\n");
    // The byte C3 announces a two-byte character, but "(" cannot continue it. The valid first line
    // does not help: one bad sequence rejects the whole list.
    EXPECT_FALSE(g.vorrat.fuer("ro"));
    EXPECT_EQ(g.gesucht, 2);
    ordner.schreibe("HaeufigeWoerter-ro.txt", "casă\n");
    const auto ro = g.vorrat.fuer("ro-RO");
    ASSERT_TRUE(ro);
    EXPECT_TRUE(ro->enthaelt("Casă"));
    EXPECT_EQ(g.vorrat.fuer("ro"), ro);
    EXPECT_EQ(g.gesucht, 3);
}

TEST(WoerterbuchTest, ConcurrentFirstCallersShareOneLoad) {
    Ordner ordner;
    ordner.schreibe("HaeufigeWoerter-en.txt", "house\n");
    Gezaehlt g(ordner);
    // Sized before the threads start, because each thread holds a reference to its element and
    // growth would move the elements. Each thread writes only its own slot, so no lock is needed.
    std::vector<std::shared_ptr<const Woerterbuch>> listen(4);
    std::vector<std::thread> threads;
    for (auto& liste : listen) threads.emplace_back([&g, &liste] { liste = g.vorrat.fuer("en"); });
    // The results may be read only after joining, which also makes the threads' writes visible
    // here.
    for (auto& thread : threads) thread.join();
    for (const auto& liste : listen) EXPECT_EQ(liste, listen.front());
    EXPECT_EQ(g.gesucht, 1);
}

TEST(WoerterbuchTest, ReadsLinesAsTheyStand) {
    // The four entries are "haus ", "haus", "fluss" with its carriage return, and "țară". The
    // empty line adds nothing, and "#" starts a comment even without a blank after it.
    const auto liste =
        Woerterbuch::ausText("# Kommentar\nhaus \n\n#baum\nHaus\nhaus\nFluss\r\nţară\n", "de");
    ASSERT_TRUE(liste);
    // "haus " and "haus" are two words, "Haus" and "haus" one, the comments none.
    EXPECT_EQ(liste->anzahl(), 4U);
    EXPECT_TRUE(liste->enthaelt("Haus"));
    EXPECT_FALSE(liste->enthaelt("baum"));
    EXPECT_FALSE(liste->enthaelt("Kommentar"));
    // A line is not trimmed, not even of a carriage return.
    EXPECT_FALSE(liste->enthaelt("Fluss"));
}

TEST(WoerterbuchTest, ATrailingBlankInTheListNeverMatches) {
    const auto liste = Woerterbuch::ausText("haus \n", "de");
    ASSERT_TRUE(liste);
    // "Haus" is looked up as "haus", which differs from the stored "haus " with its blank. The
    // second query carries the blank itself, and a word containing a blank is not plain, so the
    // entry is out of reach both ways.
    EXPECT_FALSE(liste->enthaelt("Haus"));
    EXPECT_FALSE(liste->enthaelt("haus "));
}

// Two flags, because a negative answer has two causes: "Baum" was looked up and not found, while
// "NASA" was turned away before the list was consulted.
struct EnthaeltFall {
    std::string wort;
    bool enthalten;
    bool gefragt;  // whether the list was consulted
};

class WoerterbuchEnthaeltTest : public testing::TestWithParam<EnthaeltFall> {};

TEST_P(WoerterbuchEnthaeltTest, TrimsNormalisesAndAsksOnlyForPlainWords) {
    // Declared before the list, whose lookup function writes to it by reference.
    std::vector<std::string> gefragt;
    const Woerterbuch liste("de",
                            [&gefragt](const std::string& wort) {
                                // Receives the word already trimmed and normalised. Only the
                                // comma-below spelling of "țară" is accepted here, so the cedilla
                                // spelling passes only if it was converted beforehand.
                                gefragt.push_back(wort);
                                return wort == "haus" || wort == "țară" || wort == "știință" ||
                                       wort == "geht's" || wort == "e-mail";
                            },
                            5);
    EXPECT_EQ(liste.enthaelt(GetParam().wort), GetParam().enthalten);
    EXPECT_EQ(gefragt.size(), GetParam().gefragt ? 1U : 0U);
    // Asked again: answered from memory when it was asked at all, never asked twice.
    EXPECT_EQ(liste.enthaelt(GetParam().wort), GetParam().enthalten);
    // The size must not grow on the second call. This covers negative answers as well: "Baum" is
    // remembered as absent.
    EXPECT_EQ(gefragt.size(), GetParam().gefragt ? 1U : 0U);
}

// "(Haus)," loses its punctuation at both ends and is asked as "haus". "„…“" has nothing left
// after trimming and is not asked. A blank is not trimmed, so " Haus" is refused. "E-Mail" fails
// on its inner capital although "e-mail" is in the list.
INSTANTIATE_TEST_SUITE_P(
    Faelle, WoerterbuchEnthaeltTest,
    testing::Values(EnthaeltFall{"Haus", true, true}, EnthaeltFall{"haus", true, true},
                    EnthaeltFall{"„Haus“", true, true}, EnthaeltFall{"(Haus),", true, true},
                    EnthaeltFall{"Haus…", true, true}, EnthaeltFall{"Baum", false, true},
                    // Romanian cedilla and comma-below letters compare equal.
                    EnthaeltFall{"ţară", true, true}, EnthaeltFall{"Țară", true, true},
                    EnthaeltFall{"ştiinţă", true, true},
                    EnthaeltFall{"geht’s", true, true}, EnthaeltFall{"E-Mail", false, false},
                    EnthaeltFall{"e-mail", true, true},
                    // Abbreviations, inner capitals, digits and symbols are never asked.
                    EnthaeltFall{"NASA", false, false}, EnthaeltFall{"HAUS", false, false},
                    EnthaeltFall{"iPhone", false, false}, EnthaeltFall{"McLaren", false, false},
                    EnthaeltFall{"R2D2", false, false}, EnthaeltFall{"2024", false, false},
                    EnthaeltFall{"x86", false, false}, EnthaeltFall{"Haus2", false, false},
                    EnthaeltFall{"Haus&Hof", false, false}, EnthaeltFall{"", false, false},
                    EnthaeltFall{"„…“", false, false}, EnthaeltFall{" Haus", false, false}));

struct SchlichtFall {
    std::string wort;
    bool schlicht;
};

class WoerterbuchSchlichtTest : public testing::TestWithParam<SchlichtFall> {};

// The word is judged as it stands, without trimming: "Haus." is not plain here, although a query
// to a list would first drop the full stop.
TEST_P(WoerterbuchSchlichtTest, KnowsPlainWords) {
    EXPECT_EQ(Woerterbuch::istSchlichtesWort(GetParam().wort), GetParam().schlicht);
}

// A capital is allowed only as the first character, so "A" passes and "UN" does not. Hyphens and
// apostrophes may join letters, but one standing alone is no word.
INSTANTIATE_TEST_SUITE_P(
    Faelle, WoerterbuchSchlichtTest,
    testing::Values(SchlichtFall{"A", true}, SchlichtFall{"a", true}, SchlichtFall{"Haus", true},
                    SchlichtFall{"Straße", true}, SchlichtFall{"rock'n'roll", true},
                    SchlichtFall{"Jean-Luc", false},  // a capital after the first character
                    SchlichtFall{"jean-luc", true}, SchlichtFall{"O’Neill", false},
                    SchlichtFall{"l’été", true}, SchlichtFall{"UN", false},
                    SchlichtFall{"U-2", false}, SchlichtFall{"-", false}, SchlichtFall{"'", false},
                    SchlichtFall{"Haus.", false}, SchlichtFall{"naïve", true}));

struct NormalFall {
    std::string wort;
    std::string normal;
};

class WoerterbuchNormalTest : public testing::TestWithParam<NormalFall> {};

TEST_P(WoerterbuchNormalTest, LowerCasesAndUnifiesRomanianLettersAndApostrophes) {
    EXPECT_EQ(Woerterbuch::normalform(GetParam().wort), GetParam().normal);
}

// "İstanbul" becomes "i" plus a combining dot, so the result can have more code points than the
// input. "STRASSE" keeps its double s: this is lower-casing and does not bring back "ß".
INSTANTIATE_TEST_SUITE_P(
    Faelle, WoerterbuchNormalTest,
    testing::Values(NormalFall{"Haus", "haus"}, NormalFall{"ŞTIINŢĂ", "știință"},
                    NormalFall{"Ştiinţă", "știință"}, NormalFall{"știință", "știință"},
                    NormalFall{"Geht’s", "geht's"}, NormalFall{"İstanbul", "i̇stanbul"},
                    NormalFall{"STRASSE", "strasse"}));

TEST(WoerterbuchTest, TheApplicationsListsAreAmongItsResources) {
    for (const char* sprache : {"de-DE", "en_GB", "ro"}) {
        SCOPED_TRACE(sprache);
        const auto liste = Woerterbuch::fuer(sprache);
        ASSERT_TRUE(liste);
        // A floor instead of an exact count, so the lists can be edited without touching the test
        // while an empty or truncated one still fails.
        EXPECT_GT(liste->anzahl(), 1000U);
        EXPECT_EQ(Woerterbuch::fuer(sprache), liste);
    }
    EXPECT_TRUE(Woerterbuch::fuer("en")->enthaelt("Apple"));
    EXPECT_TRUE(Woerterbuch::fuer("de")->enthaelt("„Haus“"));
    // A one-word name of the built-in lexicon is never a frequent word.
    EXPECT_FALSE(Woerterbuch::fuer("de")->enthaelt("Deutsch"));
    EXPECT_FALSE(Woerterbuch::fuer("pt"));
}

}  // namespace
}  // namespace tessora
