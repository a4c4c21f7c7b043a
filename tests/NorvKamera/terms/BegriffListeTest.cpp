// Term-list files: choosing the format, the table and line formats, the CSV export and its way
// back, and a file's bytes as text.

#include "NorvKamera/terms/Begriff.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include "NorvKamera/terms/EinfacherBegriff.h"

namespace tessora {
namespace {

using test::begriff;

// The fields an import decides, without the fresh id.
struct Gelesen {
    std::string schreibung;
    std::vector<std::string> aliase;
    std::optional<std::string> aussprache;
    bool nichtUebersetzen = true;
    std::optional<std::string> sprache;

    // EXPECT_EQ compares every field through this. A new field joins the comparison by itself, but
    // gelesen() has to fill it and PrintTo() has to show it.
    bool operator==(const Gelesen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; a missing
// pronunciation or language shows as "-".
void PrintTo(const Gelesen& g, std::ostream* out) {
    *out << '"' << g.schreibung << "\" [";
    for (const std::string& a : g.aliase) *out << '"' << a << "\" ";
    *out << "] " << g.aussprache.value_or("-") << ' ' << g.nichtUebersetzen << ' '
         << g.sprache.value_or("-");
}

std::vector<Gelesen> gelesen(const std::vector<Begriff>& begriffe) {
    std::vector<Gelesen> ergebnis;
    for (const Begriff& b : begriffe) {
        // The values go in by position. aussprache and sprache have the same type, so swapping
        // them here or in the struct would still compile.
        ergebnis.push_back({b.schreibung, b.aliase, b.aussprache, b.nichtUebersetzen, b.sprache});
    }
    return ergebnis;
}

// An expected term whose other fields have the values an import gives when the file says nothing:
// no pronunciation, not to be translated, no language.
Gelesen nur(std::string schreibung, std::vector<std::string> aliase = {}) {
    return {std::move(schreibung), std::move(aliase), std::nullopt, true, std::nullopt};
}

// The same for a whole list, in order. A braced pair of literals picks this overload and not the
// string one, because its elements need no user-defined conversion.
std::vector<Gelesen> nur(std::initializer_list<const char*> schreibungen) {
    std::vector<Gelesen> ergebnis;
    for (const char* s : schreibungen) ergebnis.push_back(nur(s));
    return ergebnis;
}

// `endung` is the file name extension without its dot, in any case, and empty for a file without
// one.
struct ImportFall {
    const char* name;
    std::string text;
    const char* endung;
    std::vector<Gelesen> erwartet;
};

// The suite has no name generator, so its tests are numbered; this puts the case's name beside the
// number in the output.
void PrintTo(const ImportFall& fall, std::ostream* out) { *out << fall.name; }

class BegriffImportFormat : public testing::TestWithParam<ImportFall> {};

TEST_P(BegriffImportFormat, ReadsTheTerms) {
    EXPECT_EQ(gelesen(Begriff::importieren(GetParam().text, GetParam().endung)),
              GetParam().erwartet);
}

// Without a header the columns are spelling, aliases, pronunciation, do not translate, language; a
// first row counts as a header only if it names a spelling column. The extension does not fix the
// delimiter: in "a,b,c\tx" two commas beat one tab even for tsv, and the tab left in the third
// cell becomes a blank, "c x". Alias cells split at bars, then empty parts, repeats in another
// case and the spelling itself drop out: "a | | b|A |acme" beside "Acme" leaves a and b.
INSTANTIATE_TEST_SUITE_P(
    Formate, BegriffImportFormat,
    testing::Values(
        ImportFall{"SemicolonHeader",
                   "Begriff;Aliase;Aussprache;Nicht übersetzen;Sprache\n"
                   "Kubernetes;K8s | Kuber Netes;;nein;en\n",
                   "csv",
                   {{"Kubernetes", {"K8s", "Kuber Netes"}, std::nullopt, false, "en"}}},
        ImportFall{"NoSpellingColumnMeansData", "aliases,language\n", "csv",
                   {nur("aliases", {"language"})}},
        ImportFall{"KeepEmptyIsTrue", "name,keep\nMüller,\n", "csv", {nur("Müller")}},
        ImportFall{"KeepXIsTrue", "name,keep\nMüller,x\n", "csv", {nur("Müller")}},
        ImportFall{"KeepAusIsFalse", "name,keep\nMüller,aus\n", "csv",
                   {{"Müller", {}, std::nullopt, false, std::nullopt}}},
        ImportFall{"UnknownYesNoWordIsTrue", "name,keep\nMüller,vielleicht\n", "csv",
                   {nur("Müller")}},
        ImportFall{"HeaderNamesInOtherSpellings",
                   "Do-Not-Translate;SPELLING;Farbe;Lang\nnein;Acme;rot;DE_at\n", "",
                   {{"Acme", {}, std::nullopt, false, "de"}}},
        ImportFall{"UnderscoreHeader", "DO_NOT_TRANSLATE,term\nno,Acme\n", "csv",
                   {{"Acme", {}, std::nullopt, false, std::nullopt}}},
        ImportFall{"WhiteSpaceInHeader", "Term\tNicht  Übersetzen\nAcme\tfalse\n", "tsv",
                   {{"Acme", {}, std::nullopt, false, std::nullopt}}},
        ImportFall{"LaterCellOverwrites", "term,alias,alias\nAcme,eins,zwei\n", "csv",
                   {nur("Acme", {"zwei"})}},
        ImportFall{"CellsBeyondTheColumnsAreIgnored", "Acme,a,Ä-kme,ja,de,mehr,noch\n", "csv",
                   {{"Acme", {"a"}, "Ä-kme", true, "de"}}},
        ImportFall{"QuotedDelimiter", "\"Müller, Hans\",HM\n", "csv",
                   {nur("Müller, Hans", {"HM"})}},
        ImportFall{"DoubledQuote", "\"Say \"\"Hi\"\"\",x\n", "csv", {nur("Say \"Hi\"", {"x"})}},
        ImportFall{"TextAfterClosingQuote", "\"Ac\"me,x\n", "csv", {nur("Acme", {"x"})}},
        ImportFall{"QuoteAfterContentIsText", "Ac\"me\",x\n", "csv", {nur("Ac\"me\"", {"x"})}},
        ImportFall{"BlanksBeforeQuote", "  \"a;b\"  ,x\n", "csv", {nur("a;b", {"x"})}},
        ImportFall{"QuotedLineBreakStaysInTheCell", "\"Anna\nSchmidt\",x\nB\n", "csv",
                   {nur("Anna Schmidt", {"x"}), nur("B")}},
        ImportFall{"UnclosedQuoteRunsToTheEnd", "\"Acme,x\nB\n", "csv", {nur("Acme,x B")}},
        ImportFall{"EmptyAndCommentRows", ",,\n  ,  \n\t,\n#Notiz,x\n  # auch\nAcme,\n", "csv",
                   {nur("Acme")}},
        ImportFall{"CarriageReturnsEndRows", "A,x\r\nB,y\rC,z", "csv",
                   {nur("A", {"x"}), nur("B", {"y"}), nur("C", {"z"})}},
        ImportFall{"ByteOrderMarkBeforeHeader", "\xEF\xBB\xBFterm,aliases\nAcme,Akme\n", "csv",
                   {nur("Acme", {"Akme"})}},
        ImportFall{"AliasesSplitAtBarsAndCleaned", "Acme,a | | b|A |acme\n", "csv",
                   {nur("Acme", {"a", "b"})}},
        ImportFall{"PlainListWithoutExtension", "Acme\nA;B\n", "", nur({"Acme", "A;B"})},
        ImportFall{"FirstLineWithSemicolonIsATable", "A;B\nC\n", "",
                   {nur("A", {"B"}), nur("C")}},
        ImportFall{"TxtIsAlwaysAList", "A,B\n  #x\n\n  New   York \n", "TXT",
                   nur({"A,B", "New York"})},
        ImportFall{"ListCutsAtEveryLineBreak", "A\vB\fC\u0085D\u2028E\u2029F\r\nG", "text",
                   nur({"A", "B", "C", "D", "E", "F", "G"})},
        ImportFall{"ListDropsAByteOrderMark", "\xEF\xBB\xBFM\xC3\xBCller\n", "txt",
                   nur({"Müller"})},
        ImportFall{"TsvWithMoreCommasReadsCommas", "a,b,c\tx\n", "tsv",
                   {{"a", {"b"}, "c x", true, std::nullopt}}},
        ImportFall{"NothingUsable", "\n\n#\n", "csv", {}}));

TEST(BegriffImport, LineTermsAreFreshPlainAndUncleaned) {
    // The trailing line break does not open a third, empty term. Each line gets an id of its own,
    // even for an equal spelling.
    const std::vector<Begriff> begriffe = Begriff::ausZeilen("Acme\nAcme\n");
    ASSERT_EQ(begriffe.size(), 2u);
    EXPECT_NE(begriffe[0].id, begriffe[1].id);
    // Duplicates stay: the merge folds them.
    EXPECT_EQ(begriffe[0].schreibung, begriffe[1].schreibung);
}

TEST(BegriffImport, TheDelimiterIsTheMostFrequentOfTheFirstLine) {
    // Each row goes straight to ausTabelle(), so it is read as a table even where importieren()
    // might choose the list format. The last row shows that later lines have no say: its semicolon
    // stays text because the first line has no delimiter.
    const struct {
        const char* text;
        std::vector<Gelesen> erwartet;
    } rows[] = {
        {"a;b;c,d\n", {{"a", {"b"}, "c,d", true, std::nullopt}}},   // semicolons outnumber commas
        {"a,b\tc\td\n", {{"a,b", {"c"}, "d", true, std::nullopt}}},  // tabs outnumber commas
        {"a,b;c\n", {nur("a", {"b;c"})}},                            // a tie keeps the comma
        {"a;b\tc\n", {nur("a", {"b c"})}},                            // a tie keeps the semicolon
        {"abc\nd;e\n", {nur("abc"), nur("d;e")}},  // none: the comma
    };
    for (const auto& row : rows) {
        EXPECT_EQ(gelesen(Begriff::ausTabelle(row.text)), row.erwartet) << row.text;
    }
}

TEST(BegriffImport, EveryHeaderNameNamesItsColumn) {
    // Pins the size of the name table, so a name added or removed there has to be acknowledged
    // here.
    ASSERT_EQ(Begriff::spaltennamen.size(), 20u);
    for (const auto& [name, spalte] : Begriff::spaltennamen) {
        // The spelling column in front, the named one second; a spelling header alone would
        // leave the cell unused.
        const std::string text = "term," + std::string(name) + "\nAcme,de\n";
        // One cell value serves all columns: "de" is a valid language code, passes as spelling,
        // alias or pronunciation, and means nothing as a yes/no word.
        const std::vector<Begriff> begriffe = Begriff::ausTabelle(text);
        ASSERT_EQ(begriffe.size(), 1u) << name;
        const Begriff& b = begriffe[0];
        switch (spalte) {
        // The name means the same column as "term" before it, so the later cell wins and "Acme" is
        // replaced.
        case Begriff::Spalte::schreibung:
            EXPECT_EQ(b.schreibung, "de") << name;
            break;
        case Begriff::Spalte::aliase:
            EXPECT_EQ(b.aliase, std::vector<std::string>{"de"}) << name;
            break;
        case Begriff::Spalte::aussprache:
            EXPECT_EQ(b.aussprache, "de") << name;
            break;
        case Begriff::Spalte::nichtUebersetzen:
            EXPECT_TRUE(b.nichtUebersetzen) << name;  // "de" is no yes/no word
            // The flag is true by default and proves little alone; the empty other fields show
            // that the cell was not taken for one of them.
            EXPECT_TRUE(b.aliase.empty() && !b.aussprache && !b.sprache) << name;
            break;
        case Begriff::Spalte::sprache:
            EXPECT_EQ(b.sprache, "de") << name;
            break;
        }
    }
}

TEST(BegriffImport, YesNoWords) {
    // An empty optional means the word decides nothing, which is different from no; the import
    // then keeps its default of true. Blanks around a word and its case do not matter, but the
    // whole cell has to be one known word, so "yes no" decides nothing.
    const struct {
        const char* wort;
        std::optional<bool> lesung;
    } rows[] = {
        {"yes", true}, {"y", true}, {"ja", true}, {"j", true}, {"true", true},
        {"wahr", true}, {"1", true}, {"x", true}, {"an", true}, {"on", true},
        {" JA ", true}, {"TRUE", true}, {"no", false}, {"n", false}, {"nein", false},
        {"false", false}, {"falsch", false}, {"0", false}, {"aus", false}, {"off", false},
        {"Off", false}, {"", std::nullopt}, {"vielleicht", std::nullopt}, {"yes no", std::nullopt},
        {"2", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(Begriff::jaNein(row.wort), row.lesung) << row.wort;
}

// ---- Export and back -------------------------------------------------------------------

TEST(BegriffExport, WritesHeaderAndQuotesWhereNeeded) {
    Begriff mueller = begriff("Müller, Hans", {"Hans", "HM"});
    Begriff acme = begriff("Acme", {}, "Äkme", "de");
    // Set by hand, so that both words of the do_not_translate column appear in the output.
    acme.nichtUebersetzen = false;
    EXPECT_EQ(Begriff::alsCSV({mueller, acme}),
              "term,aliases,pronunciation,do_not_translate,language\n"
              "\"Müller, Hans\",Hans | HM,,yes,\n"
              "Acme,,Äkme,no,de\n");
    // An empty list still gives the header, so the file can be read as a table.
    EXPECT_EQ(Begriff::alsCSV({}), "term,aliases,pronunciation,do_not_translate,language\n");
}

TEST(BegriffExport, CellQuoting) {
    // A cell is quoted for a comma, a semicolon, a quote, a line break, white space at either end
    // or a leading "#". A formula starter at the front also gets an apostrophe inside the quotes.
    // Only the first character counts for the last two rules: "C#" and "A=B" stay bare.
    const struct {
        const char* zelle;
        const char* geschrieben;
    } rows[] = {
        {"Acme", "Acme"},
        {"Acme Corp", "Acme Corp"},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},
        {"Say \"Hi\"", "\"Say \"\"Hi\"\"\""},
        {"zwei\nZeilen", "\"zwei\nZeilen\""},
        {"zwei\rZeilen", "\"zwei\rZeilen\""},
        {" Acme", "\" Acme\""},
        {"Acme\t", "\"Acme\t\""},
        // Our import would take these for comments.
        {"#hashtag", "\"#hashtag\""},
        {"C#", "C#"},
        // A spreadsheet would run these as formulas.
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+49 30", "\"'+49 30\""},
        {"-x", "\"'-x\""},
        {"@home", "\"'@home\""},
        {"\tA", "\"'\tA\""},
        {"\rA", "\"'\rA\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        // Already behind apostrophes: one more, since the import takes one away.
        {"'=x", "\"''=x\""},
        {"'Acme", "'Acme"},
        {"A=B", "A=B"},
    };
    for (const auto& row : rows) {
        const std::string csv = Begriff::alsCSV({begriff(row.zelle)});
        // The header holds no line break, so everything after the first one is the term's row,
        // including line breaks inside its cell.
        const std::string zeile = csv.substr(csv.find('\n') + 1);
        // The tail stands for no aliases, no pronunciation, the default yes and no language.
        EXPECT_EQ(zeile, std::string(row.geschrieben) + ",,,yes,\n") << row.zelle;
    }
}

// What an export gives back on import: the same cleaned terms.
std::vector<Begriff> sauber(const std::vector<Begriff>& begriffe) {
    std::vector<Begriff> ergebnis;
    // Cleaning first keeps the comparison to what the file format changes; an import cleans its
    // terms too.
    for (const Begriff& b : begriffe) ergebnis.push_back(b.bereinigt());
    return ergebnis;
}

// The tests below address these terms by position, namely 1, 2 and 4, so a new term belongs at the
// end.
std::vector<Begriff> rundreiseTerme() {
    Begriff voll = begriff("Müller, Hans", {"Hans", "HM"});
    Begriff formel = begriff("=SUM(A1)", {"+1", "@a | -b"}, "'=x", "en");
    formel.nichtUebersetzen = false;
    return {voll,
            formel,
            begriff("#hashtag", {"#tag"}),
            begriff("Say \"Hi\"", {"a;b"}, "zwei Wörter", "de-AT"),
            begriff("'@x", {"''-y"}),
            begriff("Zoë")};
}

TEST(BegriffExport, ImportGivesBackTheSameTerms) {
    const std::vector<Begriff> begriffe = sauber(rundreiseTerme());
    const std::string csv = Begriff::alsCSV(begriffe);
    std::vector<Gelesen> erwartet = gelesen(begriffe);
    // An alias holding "|" comes back as two.
    erwartet[1].aliase = {"+1", "@a", "-b"};
    // With no extension or an unknown one, the commas in the exported header line are what makes
    // the text a table.
    for (const char* endung : {"csv", "", "dat"}) {
        EXPECT_EQ(gelesen(Begriff::importieren(csv, endung)), erwartet) << endung << "\n" << csv;
    }
}

TEST(BegriffImport, ApostropheOnlyComesOffQuotedFormulaCells) {
    // One apostrophe comes off, and only if the cell was quoted and a formula starter or another
    // apostrophe before one follows. That undoes the export: "''=SUM(A1)" in quotes becomes
    // "'=SUM(A1)", the spelling that was written out.
    const struct {
        const char* zeile;
        const char* schreibung;
    } rows[] = {
        {"\"'=SUM(A1)\",x", "=SUM(A1)"},
        {"\"''=SUM(A1)\",x", "'=SUM(A1)"},
        {"'=SUM(A1),x", "'=SUM(A1)"},     // written by hand, unquoted: as it stands
        {"\"'Acme\",x", "'Acme"},         // no formula starter follows
        {"\"'\",x", "'"},
        {"\"#hashtag\",x", "#hashtag"},   // quoted: a spelling, not a comment
        {"\"  #hashtag\",x", "#hashtag"},
    };
    for (const auto& row : rows) {
        // The header line fixes the columns, so each row under test is read as data and its first
        // cell as the spelling.
        const std::vector<Begriff> begriffe =
            Begriff::ausTabelle(std::string("term,alias\n") + row.zeile + "\n");
        ASSERT_EQ(begriffe.size(), 1u) << row.zeile;
        EXPECT_EQ(begriffe[0].schreibung, row.schreibung) << row.zeile;
    }
}

// ---- Against python3's csv module -------------------------------------------------------

std::string lauf(const std::string& befehl) {
    std::string ausgabe;
    // The command runs through the shell, so paths put into it unquoted must not hold blanks or
    // special characters.
    FILE* rohr = ::popen(befehl.c_str(), "r");
    if (rohr == nullptr) return ausgabe;
    char puffer[4096];
    std::size_t gelesen;
    while ((gelesen = std::fread(puffer, 1, sizeof puffer, rohr)) > 0) ausgabe.append(puffer, gelesen);
    // pclose() waits for the command and returns its status. A nonzero one is reported but does
    // not end the test, and the output read so far is still returned.
    EXPECT_EQ(::pclose(rohr), 0) << befehl;
    return ausgabe;
}

// The stream closes on return, so the content is complete on disk before another program opens the
// file.
void schreibe(const std::string& pfad, const std::string& inhalt) {
    std::ofstream datei(pfad, std::ios::binary);
    datei << inhalt;
}

// Binary mode hands back the bytes as they are, which the check for CRLF and the UTF-16 copies
// depend on.
std::string lies(const std::string& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    std::stringstream inhalt;
    inhalt << datei.rdbuf();
    return inhalt.str();
}

std::vector<std::vector<std::string>> zeilenVon(const Begriff& b) {
    std::string aliase;
    // Joins aliases just as the export does, so an alias holding " | " can no longer be told from
    // two.
    for (const std::string& a : b.aliase) aliase += (aliase.empty() ? "" : " | ") + a;
    // The result is a list with a single row; callers take element 0.
    return {{b.schreibung, aliase, b.aussprache.value_or(""), b.nichtUebersetzen ? "yes" : "no",
             b.sprache.value_or("")}};
}

class BegriffPythonCsv : public testing::Test {
protected:
    void SetUp() override {
        // Tries the import itself, not just the interpreter. A skip in SetUp() keeps the test body
        // from running.
        if (std::system("/usr/bin/python3 -c 'import csv' >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "python3 fehlt";
        }
        ASSERT_TRUE(m_ordner.isValid());
    }
    std::string pfad(const char* name) const { return m_ordner.filePath(name).toStdString(); }

    // GoogleTest builds a new fixture for each test, so each has its own folder, removed with this
    // member.
    QTemporaryDir m_ordner;
};

// Python reads our cells as we meant them, a formula cell behind its apostrophe.
TEST_F(BegriffPythonCsv, ReadsOurExport) {
    const std::vector<Begriff> begriffe = sauber(rundreiseTerme());
    schreibe(pfad("e.csv"), Begriff::alsCSV(begriffe));
    // newline="" leaves line ends to the csv module, as it expects. JSON carries the cells back
    // without a second round of CSV rules that could hide a mistake.
    const auto zeilen = nlohmann::json::parse(lauf(
        "/usr/bin/python3 -c 'import csv,json,sys; "
        "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))))' " +
        pfad("e.csv")));
    nlohmann::json erwartet = nlohmann::json::array();
    erwartet.push_back({"term", "aliases", "pronunciation", "do_not_translate", "language"});
    for (const Begriff& b : begriffe) erwartet.push_back(zeilenVon(b)[0]);
    // Row 0 is the header, so the term at position 1 is row 2 and the one at position 4 is row 5.
    erwartet[2][0] = "'=SUM(A1)";
    // The apostrophe goes before the joined cell once; "@a" and "-b" further in do not start a
    // cell and stay bare.
    erwartet[2][1] = "'+1 | @a | -b";
    // The pronunciation already reads "'=x", so the export puts one more apostrophe in front for
    // the import to take away.
    erwartet[2][2] = "''=x";
    erwartet[5][0] = "''@x";
    erwartet[5][1] = "'''-y";
    EXPECT_EQ(zeilen, erwartet);
}

// What python writes, minimally quoted or every cell quoted, CRLF line ends, reads back here.
TEST_F(BegriffPythonCsv, WeReadPythonsCsv) {
    const std::vector<Begriff> begriffe = sauber(rundreiseTerme());
    nlohmann::json zeilen = nlohmann::json::array();
    zeilen.push_back({"term", "aliases", "pronunciation", "do_not_translate", "language"});
    for (const Begriff& b : begriffe) zeilen.push_back(zeilenVon(b)[0]);
    // A cell with a line break and one with quotes and delimiters inside.
    zeilen.push_back({"Anna\nSchmidt", "A, \"S\"; x", "", "no", "ro"});
    // The rows reach python in a file, so none of their quotes and line breaks pass through the
    // shell.
    schreibe(pfad("zeilen.json"), zeilen.dump());

    std::vector<Gelesen> erwartet = gelesen(begriffe);
    // "+1" and "@a | -b" share one cell joined by bars, and the import splits at every bar.
    erwartet[1].aliase = {"+1", "@a", "-b"};
    // Python writes formula cells as they are, so their apostrophe-free text comes back.
    erwartet.push_back({"Anna Schmidt", {"A, \"S\"; x"}, std::nullopt, false, "ro"});
    // Quoting every cell makes a leading apostrophe before a formula starter ours to take
    // away; minimal quoting leaves such cells unquoted, so they stay as written.
    std::vector<Gelesen> alleGequotet = erwartet;
    // The cell "'=x" loses its apostrophe once it is quoted, though here the apostrophe was part
    // of the term and not added by our export.
    alleGequotet[1].aussprache = "=x";
    alleGequotet[4].schreibung = "@x";
    // Of the two apostrophes in "''-y" only the first is taken away.
    alleGequotet[4].aliase = {"'-y"};
    // Unquoted, "#hashtag" reads as a comment row, as a hand-written one does.
    std::vector<Gelesen> minimal = erwartet;
    // Position 2 is "#hashtag"; nothing in it makes python's minimal quoting add quotes, so the
    // whole row is expected to vanish.
    minimal.erase(minimal.begin() + 2);
    for (const char* quoting : {"QUOTE_MINIMAL", "QUOTE_ALL"}) {
        // The csv writer ends rows with CRLF by default, and newline="" keeps python from
        // translating that on the way to the file.
        lauf("/usr/bin/python3 -c 'import csv,json,sys; "
             "w=csv.writer(open(sys.argv[2], \"w\", newline=\"\", encoding=\"utf-8\"), quoting=csv." +
             std::string(quoting) + "); w.writerows(json.load(open(sys.argv[1], encoding=\"utf-8\")))' " +
             pfad("zeilen.json") + " " + pfad("p.csv"));
        const std::string text = lies(pfad("p.csv"));
        // Makes sure the text really holds CRLF, or the import below would not be tested on it.
        ASSERT_NE(text.find("\r\n"), std::string::npos);
        EXPECT_EQ(gelesen(Begriff::importieren(text, "csv")),
                  std::string_view(quoting) == "QUOTE_ALL" ? alleGequotet : minimal)
            << quoting << "\n" << text;
    }
}

// ---- File bytes ------------------------------------------------------------------------

std::string utf16(std::u16string_view text, bool kleinesEnde) {
    std::string bytes;
    for (const char16_t c : text) {
        const char hoch = static_cast<char>(c >> 8), tief = static_cast<char>(c & 0xFF);
        bytes += kleinesEnde ? tief : hoch;
        bytes += kleinesEnde ? hoch : tief;
    }
    return bytes;
}

TEST(BegriffDateiText, DecodesByMarkNulBytesOrUtf8ElseLatin1) {
    // A string object, because a NUL inside a literal would end the text when it converts from
    // const char*.
    const std::string nul(1, '\0');
    // A mark settles the encoding, and bytes that break it then give no text at all. Without a
    // mark, NULs at positions of one parity mean UTF-16: Latin letters have them at odd offsets in
    // little endian, at even ones in big endian. "ab", two NULs, "cd" has them at 2 and 3, so
    // neither fits. Bytes without NULs that are not strict UTF-8 fall back to Latin-1, one
    // character per byte, so ED A0 80 becomes three characters. An empty file is an empty text,
    // not a failure.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> text;
    } rows[] = {
        {"utf8", "M\xC3\xBCller\n", "Müller\n"},
        {"utf8 mark", "\xEF\xBB\xBFM\xC3\xBCller", "Müller"},
        {"utf8 mark, invalid after it", "\xEF\xBB\xBFM\xFCller", std::nullopt},
        {"latin1", "M\xFCller\n", "Müller\n"},
        {"overlong utf8 is latin1", "\xC0\xAF", "À¯"},
        {"encoded surrogate is latin1", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"utf16le mark", "\xFF\xFE" + utf16(u"Müller\n😀", true), "Müller\n😀"},
        {"utf16be mark", "\xFE\xFF" + utf16(u"Müller\n😀", false), "Müller\n😀"},
        {"utf16le", utf16(u"Müller", true), "Müller"},
        {"utf16be", utf16(u"Müller", false), "Müller"},
        {"utf16le lone surrogate", "\xFF\xFE" + utf16(u"a\xD800z", true), std::nullopt},
        {"utf16be lone trail", utf16(u"a\xDC00z", false), std::nullopt},
        {"utf16 odd length", "\xFF\xFE" + utf16(u"ab", true) + "c", std::nullopt},
        {"nul at both parities", "ab" + nul + nul + "cd", std::nullopt},
        {"binary junk", "\x7F" "ELF\x02\x01\x01" + nul + nul + nul + "\xFF\x00\x3E", std::nullopt},
        {"nul after the first 4 KiB", std::string(4096, 'a') + nul, std::nullopt},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        // The bytes come from a std::string with its length, so embedded NULs reach the decoder.
        EXPECT_EQ(Begriff::dateiText(base::asBytes(row.bytes)), row.text) << row.name;
    }
}

// A spreadsheet's "Unicode text" is UTF-16; iconv makes the copies as such a program would.
TEST(BegriffDateiText, Utf16CopiesOfAListImport) {
    if (std::system("iconv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv fehlt";
    QTemporaryDir ordner;
    ASSERT_TRUE(ordner.isValid());
    const std::string liste = std::string(TESSORA_SOURCE_DIR) + "/tests/fixtures/terms/liste.txt";
    // iconv puts a mark in front for plain UTF-16 but none for the LE and BE names, so both ways
    // of recognising the encoding are used. UTF-8 is the control.
    for (const char* kodierung : {"UTF-16", "UTF-16LE", "UTF-16BE", "UTF-8"}) {
        const std::string ziel = ordner.filePath(kodierung).toStdString();
        ASSERT_EQ(std::system(("iconv -f UTF-8 -t " + std::string(kodierung) + " " + liste +
                               " > " + ziel).c_str()),
                  0);
        const std::string bytes = lies(ziel);
        const auto text = Begriff::dateiText(base::asBytes(bytes));
        // Fatal, because the text is dereferenced next.
        ASSERT_TRUE(text) << kodierung;
        const std::vector<Begriff> begriffe = Begriff::importieren(*text, "txt");
        std::vector<std::string> schreibungen;
        for (const Begriff& b : begriffe) schreibungen.push_back(b.schreibung);
        // Every encoding has to give the same spellings in the same order, accents included.
        EXPECT_EQ(schreibungen, (std::vector<std::string>{"Müller", "Zoë Ångström", "Acme"}))
            << kodierung;
    }
}

}  // namespace
}  // namespace tessora
