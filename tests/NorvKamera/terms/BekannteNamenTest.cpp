/*
 * Checks the known-names lexicon on short JSON texts built in place and on the copy that ships
 * with it. The usual path runs from a text through aus() to a lexicon, from there through index()
 * to the keys of one language, and on through setzeZiele() to entries for a target language.
 * Tables of cases drive the static helpers that cut suffixes, make keys, split words and read
 * dates. The one state shared across the process is the slot behind gemeinsam(); a single test
 * covers its first load and its replacement, because the first load cannot be repeated.
 */
#include "NorvKamera/terms/BekannteNamen.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/LogDescribable.h"
#include "NorvKamera/core/SupportFolder.h"

namespace tessora {
namespace {

using Name = BekannteNamen::Index::Name;
using Ziele = std::map<std::string, std::string>;

// A text that does not parse is recorded as a failure together with the JSON, but EXPECT does not
// stop the test, so null comes back. Tests that go on to dereference the result assert it first.
std::shared_ptr<const BekannteNamen> lies(std::string_view json) {
    auto gelesen = BekannteNamen::aus(base::asBytes(json));
    EXPECT_TRUE(gelesen) << json;
    return gelesen ? *gelesen : nullptr;
}

// A lexicon with the columns en, de, sitelinks and alias_en; each row is [en, de, rank].
std::shared_ptr<const BekannteNamen> lexikon(const std::string& zeilen) {
    // The rows are pasted in as raw JSON, so several rows bring their own commas. The alias cell
    // sits behind the rank and may be left out, as most rows here do.
    return lies(R"({"spalten": ["en", "de", "sitelinks", "alias_en"], "eintraege": [)" + zeilen +
                "]}");
}

// The list is a std::map, so the keys come out in byte order and without duplicates. Expected
// lists have to be written in that order: "power point" stands before "powerpoint" because a blank
// sorts before the p.
std::vector<std::string> schluesselVon(const BekannteNamen::Index& index) {
    std::vector<std::string> alle;
    for (const auto& [schluessel, name] : index.liste) alle.push_back(schluessel);
    return alle;
}

TEST(BekannteNamenTest, NamesAreIndexedPerLanguageWithTheirTargets) {
    const auto namen = lexikon(R"(["Munich", "München", 120, ["Monaco of Bavaria"]])");
    ASSERT_TRUE(namen);
    const auto de = namen->index("de");
    EXPECT_EQ(de->quelle, "de");
    // The columns for rank and aliases offer no spelling to translate into, so the index lists
    // just the two name columns.
    EXPECT_EQ(de->spalten, (std::vector<std::string>{"en", "de"}));
    // The key is in lower case while name and targets keep their written capitals. The targets
    // hold the row's spelling for each name column, the index language included.
    EXPECT_EQ(de->liste, (std::map<std::string, Name>{
                             {"münchen", Name{.rang = 120,
                                              .name = "München",
                                              .ziel = Ziele{{"en", "Munich"}, {"de", "München"}},
                                              .einWort = true}}}));
    // The entries keep the keys of the index. The target is looked up by language, which turns
    // München into Munich here, and the rank of 120 is carried along.
    const auto eintraege = de->setzeZiele("en");
    ASSERT_EQ(eintraege.size(), 1U);
    EXPECT_EQ(eintraege.at("münchen"),
              (Begriffsschutz::Eintrag{.schreibung = "München",
                                       .ziel = "Munich",
                                       .nurGross = true,
                                       .schuetzen = true,
                                       .herkunft = Begriffsschutz::Herkunft::oeffentlich,
                                       .rang = 120}));
    // A target language the lexicon has no column for keeps the index language's spelling.
    EXPECT_EQ(de->setzeZiele("fr").at("münchen").ziel, "München");
    // The target code is taken as given, not cut to its base language.
    EXPECT_EQ(de->setzeZiele("en-GB").at("münchen").ziel, "München");

    const auto en = namen->index("en");
    EXPECT_EQ(en->liste.at("munich").rang, 120);
    EXPECT_EQ(en->liste.at("munich").name, "Munich");
    // An alias ranks one below its row, 119 against 120. Its targets all repeat the alias itself,
    // not Munich or München, so translating it leaves it as written.
    EXPECT_EQ(en->liste.at("monaco of bavaria"),
              (Name{.rang = 119,
                    .name = "Monaco of Bavaria",
                    .ziel = Ziele{{"en", "Monaco of Bavaria"}, {"de", "Monaco of Bavaria"}},
                    .einWort = false}));
    // Aliases are English: other indices leave them out.
    EXPECT_EQ(schluesselVon(*de), (std::vector<std::string>{"münchen"}));
}

// The expected keys are compared as a whole list, so a surplus key fails a case just as a missing
// one does.
struct IndexFall {
    std::string zeilen;
    std::string sprache;
    std::vector<std::string> schluessel;
};

class BekannteNamenIndexTest : public testing::TestWithParam<IndexFall> {};

TEST_P(BekannteNamenIndexTest, HoldsExactlyTheseKeys) {
    const auto namen = lexikon(GetParam().zeilen);
    ASSERT_TRUE(namen);
    EXPECT_EQ(schluesselVon(*namen->index(GetParam().sprache)), GetParam().schluessel);
}

// In the last case the first row has no cell for the rank and is dropped. The 7 reads as an empty
// English name, which keeps the row with Rom out. For Oslo the German 8 reads as empty, so the
// English name steps in and gives the key oslo. The one raw string with the delimiter j needs it
// because "Georgia (country)" contains a bracket followed by a quote, which would end a plain raw
// string.
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenIndexTest,
    testing::Values(
        // An English name in lower case only is a common word, in every index; digits count.
        IndexFall{R"(["bread", "Brot", 5], ["4711", "", 5])", "de", {"4711"}},
        IndexFall{R"(["bread", "Brot", 5], ["4711", "", 5])", "en", {"4711"}},
        // Without a German name the German index uses the English one; without an English
        // name a row is in no index.
        IndexFall{R"(["Tessora Werk", "", 5], ["", "Ombrelon", 5])", "de", {"tessora werk"}},
        IndexFall{R"(["Tessora Werk", "", 5], ["", "Ombrelon", 5])", "en", {"tessora werk"}},
        // A language without a column of its own uses the English names.
        IndexFall{R"(["Tessora Werk", "", 5])", "ro", {"tessora werk"}},
        // A comma keeps the full name out, the shortened one is still entered.
        IndexFall{R"(["Apple Inc.", "", 5])", "en", {"apple", "apple inc"}},
        IndexFall{R"(["Apple, Inc.", "", 5])", "en", {"apple"}},
        // Stop words of the index language only.
        IndexFall{R"(["The Beatles", "", 5])", "en", {}},
        IndexFall{R"(["The Beatles", "", 5])", "de", {"the beatles"}},
        IndexFall{R"(["Der Spiegel", "Der Spiegel", 5])", "de", {}},
        // Two letters only in capitals.
        IndexFall{R"(["Ab", "", 5], ["AB", "", 5])", "en", {"ab"}},
        // Too many words, brackets, nothing left after trimming.
        IndexFall{R"j(["A B C D E F G", "", 5], ["Georgia (country)", "", 5], ["…", "", 5])j", "de",
                  {}},
        // Camel case is entered split too.
        IndexFall{R"(["PowerPoint", "", 5], ["iPhone", "", 5])", "en",
                  {"iphone", "power point", "powerpoint"}},
        // Short rows are dropped, cells of the wrong kind read as empty.
        IndexFall{R"(["Paris", "Paris"], [7, "Rom", 5], ["Oslo", 8, "viele"])", "de",
                  {"oslo"}}));

TEST(BekannteNamenTest, WithoutAnEnglishColumnTheFirstColumnStandsForEnglish) {
    // The first column, de, takes over two duties of the English one. The empty ro cell falls back
    // to München, and brot in lower case marks its row as a common word, which keeps Pâine out of
    // the ro index although that cell has a capital.
    const auto namen = lies(R"({"spalten": ["de", "ro", "sitelinks"],
                                "eintraege": [["München", "", 120], ["brot", "Pâine", 5]]})");
    ASSERT_TRUE(namen);
    EXPECT_EQ(schluesselVon(*namen->index("de")), (std::vector<std::string>{"münchen"}));
    EXPECT_EQ(schluesselVon(*namen->index("ro")), (std::vector<std::string>{"münchen"}));
    // English needs a name of its own column.
    EXPECT_TRUE(namen->index("en")->liste.empty());
}

TEST(BekannteNamenTest, TheCompanySuffixIsCutAndTheTargetsWithIt) {
    const auto namen = lexikon(R"(["Apple Inc.", "Apple Inc.", 42])");
    ASSERT_TRUE(namen);
    const auto en = namen->index("en");
    EXPECT_EQ(en->liste.at("apple inc").rang, 42);
    EXPECT_EQ(en->liste.at("apple inc").name, "Apple Inc.");
    // The shortened name keeps the full rank of 42, unlike an alias or a split form, which each
    // lose one. The suffix is cut from each target too; otherwise the key apple would be
    // translated to "Apple Inc.".
    EXPECT_EQ(en->liste.at("apple"), (Name{.rang = 42,
                                           .name = "Apple",
                                           .ziel = Ziele{{"en", "Apple"}, {"de", "Apple"}},
                                           .einWort = true}));
}

// The pattern is a regular expression kept as text. An alternative added or dropped changes the
// length and shows up here even if no case below uses that suffix.
TEST(BekannteNamenTest, TheCompanyPatternIsTheOneOf158Characters) {
    EXPECT_EQ(BekannteNamen::firmenZusatz.size(), 158U);
    EXPECT_TRUE(BekannteNamen::firmenZusatz.starts_with("[ ,]+(Inc\\.?|Ltd\\.?|"));
    EXPECT_TRUE(BekannteNamen::firmenZusatz.ends_with("|ASA|S\\.p\\.A\\.)$"));
}

// Where nothing is to be cut, kurz repeats the name: the function hands back the name itself, not
// an empty result.
struct ZusatzFall {
    std::string name;
    std::string kurz;
};

class BekannteNamenZusatzTest : public testing::TestWithParam<ZusatzFall> {};

TEST_P(BekannteNamenZusatzTest, CutsOneSuffixAtTheEnd) {
    EXPECT_EQ(BekannteNamen::ohneFirmenZusatz(GetParam().name), GetParam().kurz);
}

// The suffix has to reach the end of the name, so Oy is cut from "Nokia Oy" but "Nokia Oyj" stays
// whole. The dot is optional for Inc and Corp and required for Co. The whole run of blanks and
// commas in front goes as well, which turns "Widget ,  Ltd." into "Widget".
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenZusatzTest,
    testing::Values(ZusatzFall{"Apple Inc.", "Apple"}, ZusatzFall{"Apple Inc", "Apple"},
                    ZusatzFall{"Apple, Inc.", "Apple"}, ZusatzFall{"Siemens AG", "Siemens"},
                    ZusatzFall{"Ombrelon GmbH", "Ombrelon"}, ZusatzFall{"Fiat S.p.A.", "Fiat"},
                    ZusatzFall{"Dacia S.R.L.", "Dacia"}, ZusatzFall{"Tessora SRL", "Tessora"},
                    ZusatzFall{"Philips N.V.", "Philips"}, ZusatzFall{"Nokia Oyj", "Nokia Oyj"},
                    ZusatzFall{"Nokia Oy", "Nokia"}, ZusatzFall{"Alphabet Holding", "Alphabet"},
                    ZusatzFall{"Alphabet Holdings", "Alphabet"},
                    ZusatzFall{"Widget Corp.", "Widget"}, ZusatzFall{"Widget Corp", "Widget"},
                    ZusatzFall{"Widget Co", "Widget Co"}, ZusatzFall{"Widget Co.", "Widget"},
                    ZusatzFall{"Widget ,  Ltd.", "Widget"},
                    // Case-sensitive, at the end only, and after a blank or comma.
                    ZusatzFall{"Siemens ag", "Siemens ag"}, ZusatzFall{"SiemensAG", "SiemensAG"},
                    ZusatzFall{"Group Ombrelon", "Group Ombrelon"},
                    ZusatzFall{"Ombrelon Inc. Europe", "Ombrelon Inc. Europe"},
                    ZusatzFall{"Inc.", "Inc."}, ZusatzFall{"München", "München"}));

struct SchluesselFall {
    std::string name;
    std::string sprache;
    // Empty when the name is kept out; otherwise the key and whether it is a single word.
    std::optional<std::pair<std::string, bool>> schluessel;
};

class BekannteNamenSchluesselTest : public testing::TestWithParam<SchluesselFall> {};

TEST_P(BekannteNamenSchluesselTest, KeysNamesOrKeepsThemOut) {
    // The language matters because the stop words depend on it: "Die Zeit" is refused for de,
    // where it begins with an article, and gives "die zeit" for ro.
    EXPECT_EQ(BekannteNamen::namensSchluessel(GetParam().name, GetParam().sprache),
              GetParam().schluessel);
}

using Paar = std::pair<std::string, bool>;

// Punctuation is trimmed at the ends only, so "U.K." becomes u.k and keeps its inner dot. A hyphen
// turns into a blank and double blanks shrink to one, so "Jean-Luc Picard" counts as three words.
// Six words are the most a key may have: the name ending in Zeta passes, the one with Eta added
// does not. Two-letter names need capitals, hence UK but not Al or Ed, and the two digits of 42
// are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenSchluesselTest,
    testing::Values(SchluesselFall{"UK", "en", Paar{"uk", true}},
                    SchluesselFall{"Al", "en", std::nullopt},
                    SchluesselFall{"U.K.", "en", Paar{"u.k", true}},
                    SchluesselFall{"„EU“", "de", Paar{"eu", true}},
                    SchluesselFall{"Ed", "de", std::nullopt},
                    SchluesselFall{"42", "de", std::nullopt},
                    SchluesselFall{"Rom", "de", Paar{"rom", true}},
                    SchluesselFall{"New  York", "en", Paar{"new york", false}},
                    SchluesselFall{"Jean-Luc Picard", "en", Paar{"jean luc picard", false}},
                    SchluesselFall{"Alpha Beta Gamma Delta Epsilon Zeta", "en",
                                   Paar{"alpha beta gamma delta epsilon zeta", false}},
                    SchluesselFall{"Alpha Beta Gamma Delta Epsilon Zeta Eta", "en", std::nullopt},
                    SchluesselFall{"Paris (Texas)", "en", std::nullopt},
                    SchluesselFall{"Paris, Texas", "en", std::nullopt},
                    SchluesselFall{"Paris …", "en", std::nullopt},
                    SchluesselFall{"", "en", std::nullopt},
                    SchluesselFall{"Și Mai Mult", "ro", std::nullopt},
                    SchluesselFall{"Die Zeit", "de", std::nullopt},
                    SchluesselFall{"Die Zeit", "ro", Paar{"die zeit", false}}));

struct TrennFall {
    std::string name;
    // Empty when there is nothing to split, which includes a name already written apart such as
    // "Power Point". A caller can thus tell from the result alone whether there is a second form
    // to enter.
    std::optional<std::string> geteilt;
};

class BekannteNamenTrennTest : public testing::TestWithParam<TrennFall> {};

TEST_P(BekannteNamenTrennTest, SplitsCamelCaseWords) {
    EXPECT_EQ(BekannteNamen::trenneBinnengross(GetParam().name), GetParam().geteilt);
}

// The names that split begin with a capital, and "ÖlBörse" does so with one outside ASCII.
// "iPhone" and "eBay" begin in lower case and stay whole, as do "NASA", which has no lower-case
// letter, and "X2Go", where a digit stands before the second capital.
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenTrennTest,
    testing::Values(TrennFall{"YouTube", "You Tube"}, TrennFall{"PowerPoint", "Power Point"},
                    TrennFall{"McDonald", "Mc Donald"},
                    TrennFall{"iPhone", std::nullopt}, TrennFall{"eBay", std::nullopt},
                    TrennFall{"NASA", std::nullopt}, TrennFall{"Power Point", std::nullopt},
                    TrennFall{"X2Go", std::nullopt}, TrennFall{"Paris", std::nullopt},
                    TrennFall{"ÖlBörse", "Öl Börse"}, TrennFall{"", std::nullopt}));

TEST(BekannteNamenTest, TheSplitFormPointsBackToTheWrittenName) {
    const auto namen = lexikon(R"(["PowerPoint", "", 30], ["YouTube", "", 20])");
    ASSERT_TRUE(namen);
    const auto en = namen->index("en");
    // The split key ranks one below the written name, 29 against 30, and both name and targets
    // hold PowerPoint. Two separate words in a text therefore lead back to the joined spelling.
    // The German cell is empty, so its target takes the English name.
    EXPECT_EQ(en->liste.at("power point"),
              (Name{.rang = 29,
                    .name = "PowerPoint",
                    .ziel = Ziele{{"en", "PowerPoint"}, {"de", "PowerPoint"}},
                    .einWort = false}));
    // The split form is a name like any other: "You Tube" begins with a stop word.
    EXPECT_TRUE(en->liste.contains("youtube"));
    EXPECT_FALSE(en->liste.contains("you tube"));
}

TEST(BekannteNamenTest, TheHigherRankWinsAKeyAndOnEqualRanksTheEarlierRow) {
    // Both spellings of Georgia share the key georgia, and rank 50 wins over 10 although its row
    // comes later. The Paris rows tie at 7, so the first one stays. The keys are the same either
    // way, so the capitals in name show which row won.
    const auto namen = lexikon(R"(["Georgia", "Georgien", 10], ["GEORGIA", "Georgia", 50],
                                  ["Paris", "", 7], ["PARIS", "", 7])");
    ASSERT_TRUE(namen);
    const auto en = namen->index("en");
    EXPECT_EQ(en->liste.at("georgia").name, "GEORGIA");
    EXPECT_EQ(en->liste.at("georgia").rang, 50);
    EXPECT_EQ(en->liste.at("paris").name, "Paris");
}

TEST(BekannteNamenTest, ALanguageCodeUsesItsBaseLanguageAndTheCachedIndex) {
    const auto namen = lexikon(R"(["Munich", "München", 120])");
    ASSERT_TRUE(namen);
    const auto erstes = namen->index("de-AT");
    EXPECT_EQ(erstes->quelle, "de");
    // Compares pointers, so an equal index built a second time would fail here. Case and the
    // underscore make no difference, and the region is cut, whereas setzeZiele() takes its code as
    // given.
    EXPECT_EQ(namen->index("DE_at"), erstes);
    EXPECT_EQ(namen->index("de"), erstes);
    EXPECT_NE(namen->index("en"), erstes);
}

TEST(BekannteNamenTest, ConcurrentFirstCallersGetEqualIndices) {
    const auto namen = lexikon(R"(["Munich", "München", 120], ["Rome", "Rom", 100])");
    ASSERT_TRUE(namen);
    std::vector<std::shared_ptr<const BekannteNamen::Index>> indizes(4);
    std::vector<std::thread> threads;
    // Each thread writes to an element of its own in a vector that has its full size already. What
    // the threads share is the lexicon, whose first index for de they all ask for at once; the
    // elements are read after the joins.
    for (auto& index : indizes) threads.emplace_back([&namen, &index] { index = namen->index("de"); });
    for (auto& thread : threads) thread.join();
    // Contents are compared, not pointers, so callers that arrive together may each get an index
    // object of their own.
    for (const auto& index : indizes) EXPECT_EQ(index->liste, indizes.front()->liste);
    EXPECT_EQ(namen->index("de")->liste.size(), 2U);
}

TEST(BekannteNamenTest, ReadsTheFileFields) {
    // The alias column comes first and the rank in the middle, so cells have to be found by column
    // name and not by a fixed position.
    const auto namen = lies(R"({"quelle": "Tessora", "stand": "2025-06-30T12:00Z",
        "spalten": ["alias_en", "en", "ro", "sitelinks", "beliebt"],
        "eintraege": [[["Bukarest", "", 3], "Bucharest", "București", 90, "x"],
                      [[""], "Cluj", "Cluj-Napoca", 80], ["kein Alias", "Iași", "Iași", 70],
                      ["zu", "kurz", "ist"]]})");
    ASSERT_TRUE(namen);
    EXPECT_EQ(namen->quelle(), "Tessora");
    EXPECT_EQ(namen->stand(), "2025-06-30T12:00Z");
    // The column behind the rank is not listed, and rows that end before it are still read. A row
    // has to reach the rank, though: the last one has three cells where the rank is the fourth,
    // and it is dropped.
    EXPECT_EQ(namen->spalten(), (std::vector<std::string>{"alias_en", "en", "ro"}));
    // An alias cell that holds a list reads as an empty name here, while the plain text in the
    // third row is kept as it stands.
    EXPECT_EQ(namen->namen(), (std::vector<std::vector<std::string>>{
                                  {"", "Bucharest", "București"},
                                  {"", "Cluj", "Cluj-Napoca"},
                                  {"kein Alias", "Iași", "Iași"}}));
    EXPECT_EQ(namen->raenge(), (std::vector<std::int64_t>{90, 80, 70}));
    // Keyed by row number. The empty text and the 3 fall out of the first list, which leaves
    // Bukarest. The second row's list has nothing left and the third row has no list, so neither
    // gets an entry.
    EXPECT_EQ(namen->aliase(),
              (std::map<std::size_t, std::vector<std::string>>{{0, {"Bukarest"}}}));
    EXPECT_EQ(namen->anzahl(), 3U);
}

TEST(BekannteNamenTest, OptionalTextsOfTheWrongKindAreEmpty) {
    // A wrong kind is forgiven for these two fields alone among the top-level ones; for the
    // columns or the rows it makes aus() refuse the text, as the cases for RefusesWhatIsNoLexicon
    // show.
    const auto namen = lies(R"({"quelle": 1, "stand": null, "spalten": ["sitelinks"],
                                "eintraege": [[1], [2]]})");
    ASSERT_TRUE(namen);
    EXPECT_EQ(namen->quelle(), "");
    EXPECT_EQ(namen->stand(), "");
    // No name column: rows are kept, indices stay empty.
    EXPECT_EQ(namen->anzahl(), 2U);
    EXPECT_TRUE(namen->index("en")->liste.empty());
    EXPECT_TRUE(namen->index("de")->liste.empty());
}

struct RangFall {
    // Raw JSON put into the row unquoted, so a text needs its own quotation marks, as in the case
    // with "120".
    std::string zelle;
    std::int64_t rang;
};

class BekannteNamenRangTest : public testing::TestWithParam<RangFall> {};

TEST_P(BekannteNamenRangTest, ReadsAnyNumberAsAClampedWholeNumber) {
    const auto namen = lies(R"({"spalten": ["en", "sitelinks"], "eintraege": [["Paris", )" +
                            GetParam().zelle + "]]}");
    ASSERT_TRUE(namen);
    // Asserted before front() is called, which is undefined on an empty vector.
    ASSERT_EQ(namen->raenge().size(), 1U);
    EXPECT_EQ(namen->raenge().front(), GetParam().rang);
}

// The cases below fix this limit at 4611686018427387904, which is 2 to the power of 62. A rank at
// the lower limit can thus still lose one, as aliases and split forms do, without overflowing 64
// bits.
constexpr std::int64_t grenze = BekannteNamen::rangGrenze;

// The case one below the limit needs whole numbers to be read as such: a double would round
// 4611686018427387903 up to the limit and lose the difference. Fractions are cut toward zero, so
// -12.9 gives -12 and not -13. What is no number counts as rank 0 and the row is kept.
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenRangTest,
    testing::Values(RangFall{"1e300", grenze}, RangFall{"-1e300", -grenze},
                    RangFall{"-9223372036854775808", -grenze},
                    RangFall{"9223372036854775807", grenze},
                    RangFall{"18446744073709551615", grenze},
                    RangFall{"4611686018427387904", grenze},
                    RangFall{"4611686018427387903", grenze - 1},
                    RangFall{"-4611686018427387905", -grenze}, RangFall{"12.9", 12},
                    RangFall{"-12.9", -12}, RangFall{"0.5", 0}, RangFall{"120", 120},
                    RangFall{"\"120\"", 0}, RangFall{"null", 0}, RangFall{"[1]", 0},
                    RangFall{"true", 0}));

struct FormFall {
    std::string daten;
    // Picks the expected error: true for bytes that do not parse as JSON, false for sound JSON
    // that lacks the shape of a lexicon.
    bool keinJson;
};

class BekannteNamenFormTest : public testing::TestWithParam<FormFall> {};

TEST_P(BekannteNamenFormTest, RefusesWhatIsNoLexicon) {
    const auto gelesen = BekannteNamen::aus(base::asBytes(GetParam().daten));
    ASSERT_FALSE(gelesen);
    if (GetParam().keinJson) {
        EXPECT_EQ(gelesen.error(), std::make_error_code(std::errc::bad_message));
    } else {
        EXPECT_EQ(gelesen.error(), base::errorCode(SupportFileError::fileReadCorruptFile));
        // The number and the category name are checked as literals too. The comparison above would
        // still hold if the enum's value or its category changed, since both sides would change
        // together.
        EXPECT_EQ(gelesen.error().value(), 259);
        EXPECT_STREQ(gelesen.error().category().name(), "Datei");
    }
}

// Text after the closing brace counts as broken JSON, and so does the byte 0xff, which cannot
// occur in UTF-8. A row that is no list refuses the whole text, while a row that is merely too
// short is dropped elsewhere. The last case fails because it has no sitelinks column.
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenFormTest,
    testing::Values(FormFall{"", true}, FormFall{"{", true}, FormFall{"BekannteNamen", true},
                    FormFall{"{\"spalten\": [\"\xff\"]}", true},
                    FormFall{R"({"spalten": ["sitelinks"], "eintraege": []} [])", true},
                    FormFall{"[]", false}, FormFall{"42", false},
                    FormFall{R"({"spalten": ["en", "sitelinks"]})", false},
                    FormFall{R"({"eintraege": []})", false},
                    FormFall{R"({"spalten": "sitelinks", "eintraege": []})", false},
                    FormFall{R"({"spalten": ["en", "sitelinks"], "eintraege": {}})", false},
                    FormFall{R"({"spalten": ["en", 1, "sitelinks"], "eintraege": []})", false},
                    FormFall{R"({"spalten": ["en", "sitelinks"], "eintraege": [["a", 1], 2]})",
                             false},
                    FormFall{R"({"spalten": ["en", "de"], "eintraege": []})", false}));

struct StandFall {
    std::string stand;
    // The date as one number, year first, so that a later date is also the larger number; 0 if the
    // text has no full date.
    std::int64_t zahl;
};

class BekannteNamenStandTest : public testing::TestWithParam<StandFall> {};

TEST_P(BekannteNamenStandTest, ReadsTheDateDigits) {
    EXPECT_EQ(BekannteNamen::standZahl(GetParam().stand), GetParam().zahl);
}

// Exactly eight digits are needed. "2025-06-30T12:00Z" is cut to "2025-06-30" and gives 20250630.
// "2025-06-3" has seven digits and "202506301" nine, so both give 0. The leading x pushes the last
// digit out of the first ten characters, and ½ does not count as a digit.
INSTANTIATE_TEST_SUITE_P(
    Faelle, BekannteNamenStandTest,
    testing::Values(StandFall{"2025-06-30T12:00Z", 20250630}, StandFall{"2025-06-30", 20250630},
                    StandFall{"20250630", 20250630}, StandFall{"2025/06/30 x", 20250630},
                    StandFall{"Juni 2025", 0}, StandFall{"", 0}, StandFall{"2025-06-3", 0},
                    // Only the first ten characters count.
                    StandFall{"2025-06-  30", 0}, StandFall{"202506301", 0},
                    StandFall{"x2025-06-30", 0}, StandFall{"2025-½6-30", 0}));

// Reads the built-in copy apart from gemeinsam(), so that the two can be compared. Without a path
// the result is null and no failure is recorded here; a file that cannot be opened gives an empty
// text, which lies() reports.
std::shared_ptr<const BekannteNamen> mitgeliefert() {
    const auto datei = BekannteNamen::mitgeliefert();
    if (!datei) return nullptr;
    std::ifstream ein(*datei, std::ios::binary);
    const std::string daten{std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
    return lies(daten);
}

// One test, since the slot is the process's: the first load, then replacements.
TEST(BekannteNamenTest, TheSharedLexiconIsLoadedOnceAndThenTheOneLastPutIntoItsSlot) {
    // No stored copy in an empty support folder: the built-in copy is in effect.
    const std::string leer = testing::TempDir() + "/bekannte-namen-leer";
    // Has to come before the first gemeinsam(), whose load looks for a stored copy, and before the
    // threads start, since changing the environment while another thread reads it is a data race.
    ASSERT_EQ(setenv("XDG_DATA_HOME", leer.c_str(), 1), 0);
    const auto eingebaut = mitgeliefert();
    ASSERT_TRUE(eingebaut);
    std::vector<std::shared_ptr<const BekannteNamen>> gesehen(4);
    std::vector<std::thread> threads;
    // Inside the loop lexikon is one thread's element and hides the helper function of that name,
    // which is called again further down.
    for (auto& lexikon : gesehen) {
        threads.emplace_back([&lexikon] { lexikon = BekannteNamen::gemeinsam(); });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(gesehen.front());
    // The test's own read is a separate object, so date and row count are compared instead of
    // pointers.
    EXPECT_EQ(gesehen.front()->stand(), eingebaut->stand());
    EXPECT_EQ(gesehen.front()->anzahl(), eingebaut->anzahl());
    // Every caller waited for the same load.
    for (const auto& lexikon : gesehen) EXPECT_EQ(lexikon, gesehen.front());

    const auto neu = lexikon(R"(["Munich", "München", 120])");
    BekannteNamen::setzeGemeinsam(neu);
    EXPECT_EQ(BekannteNamen::gemeinsam(), neu);
    // Null is a value like any other for the slot: it is handed out as it is and starts no new
    // load. It also stays there for tests that run later in the same process.
    BekannteNamen::setzeGemeinsam(nullptr);
    EXPECT_EQ(BekannteNamen::gemeinsam(), nullptr);
}

TEST(BekannteNamenTest, TheBuiltInLexiconNamesCountriesAndLanguages) {
    // Read from the file and not through gemeinsam(), whose slot the test above leaves at null.
    const auto namen = mitgeliefert();
    ASSERT_TRUE(namen);
    EXPECT_GT(namen->anzahl(), 1000U);
    // An unreadable date would give 0, so this asks for a real one without tying the test to a
    // certain day.
    EXPECT_GT(BekannteNamen::standZahl(namen->stand()), 20000000);
    EXPECT_EQ(namen->spalten(), (std::vector<std::string>{"en", "de", "ro"}));
    // Each of the three languages serves once as the index language. at() throws on a missing key,
    // so a name that is absent fails the test too.
    EXPECT_EQ(namen->index("de")->setzeZiele("ro").at("deutschland").ziel, "Germania");
    EXPECT_EQ(namen->index("ro")->setzeZiele("de").at("românia").ziel, "Rumänien");
    EXPECT_EQ(namen->index("en")->setzeZiele("de").at("german").ziel, "Deutsch");
}

}  // namespace
}  // namespace tessora
