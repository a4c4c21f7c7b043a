/*
 * Runs the command-line parser on literal argument lists and checks the options or the error text
 * that come back. lies plays the part of main: it puts a program name in front and gathers both
 * results in one Ergebnis. A filled optional carries the options; an empty one means an error or,
 * with an empty text, a request for help.
 */
#include "lingrel/Optionen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mt {
namespace {

struct Ergebnis {
    std::optional<Optionen> optionen;
    // Starts with a text that no case expects, so the help cases, which expect an empty one, pass
    // only if leseOptionen clears it.
    std::string fehler = "(nicht gesetzt)";
};

Ergebnis lies(std::vector<const char*> argumente) {
    // The program name takes the place of argv[0]. Unlike in main, no null pointer follows the
    // last argument, so the parser has to go by the count.
    argumente.insert(argumente.begin(), "lingrel");
    Ergebnis ergebnis;
    ergebnis.optionen =
        leseOptionen(static_cast<int>(argumente.size()), argumente.data(), ergebnis.fehler);
    return ergebnis;
}

TEST(Optionen, DefaultsAndForms) {
    const auto nur = lies({"--modell", "/m", "--tokenizer", "/t"});
    ASSERT_TRUE(nur.optionen);
    EXPECT_EQ(nur.optionen->modell, "/m");
    EXPECT_EQ(nur.optionen->tokenizer, "/t");
    EXPECT_EQ(nur.optionen->strategie, "wait4");
    EXPECT_EQ(nur.optionen->stabil, 0.25);
    EXPECT_EQ(nur.optionen->threads, 4);
    EXPECT_EQ(nur.optionen->marke, "");
    EXPECT_EQ(nur.optionen->ziel, "");
    EXPECT_TRUE(nur.optionen->sperre);

    const auto gleich = lies({"--modell=/m", "--tokenizer=/t"});
    ASSERT_TRUE(gleich.optionen);
    EXPECT_EQ(gleich.optionen->modell, "/m");
    EXPECT_EQ(gleich.optionen->tokenizer, "/t");

    const auto leer = lies({"--modell=", "--tokenizer", "/t"});
    ASSERT_TRUE(leer.optionen) << "an empty folder still counts as given";
    EXPECT_EQ(leer.optionen->modell, "");

    // Numbers are read from the front and the rest is ignored: "0.3abc" gives 0.3, and " 2.7" read
    // as a whole number gives 2.
    const auto alles = lies({"--modell", "/a", "--modell", "-x", "--tokenizer", "/t", "--marke",
                             ">>deu<<", "--strategie=teilsatz", "--stabil", "0.3abc", "--threads",
                             " 2.7", "--ziel", "de", "--ohne-sperre"});
    ASSERT_TRUE(alles.optionen);
    EXPECT_EQ(alles.optionen->modell, "-x") << "a later value wins, whatever it looks like";
    EXPECT_EQ(alles.optionen->marke, ">>deu<<");
    EXPECT_EQ(alles.optionen->strategie, "teilsatz");
    EXPECT_EQ(alles.optionen->stabil, 0.3);
    EXPECT_EQ(alles.optionen->threads, 2);
    EXPECT_EQ(alles.optionen->ziel, "de");
    EXPECT_FALSE(alles.optionen->sperre);
}

TEST(Optionen, ErrorsAndHelp) {
    struct Fall {
        std::vector<const char*> argumente;
        std::string fehler;  // empty: help
    };
    const std::string pflicht = "the following arguments are required: --modell, --tokenizer";
    // Arguments are judged from left to right and the first problem decides: "--threads x -h"
    // reports the value, not the help, and "--tok /t" names --tok alone. Missing required options
    // are reported last, so 99999999999, too large for an int, yields the text "stoi" although
    // --modell is absent too.
    const std::vector<Fall> faelle = {
        {{}, pflicht},
        {{"--modell", "/m"}, pflicht},
        {{"--tokenizer", "/t", "--ohne-sperre"}, pflicht},
        {{"--modell", "/m", "--tokenizer", "/t", "-h"}, ""},
        {{"--help"}, ""},
        {{"--modell", "/m", "--tok", "/t"}, "unrecognized arguments: --tok"},
        {{"--modell=/m", "--tok", "/t"}, "unrecognized arguments: --tok"},
        {{"--ohne-sperre=1"}, "unrecognized arguments: --ohne-sperre=1"},
        {{"-m", "/m"}, "unrecognized arguments: -m"},
        {{"frei"}, "unrecognized arguments: frei"},
        {{"--x=1", "-h"}, "unrecognized arguments: --x=1"},
        // the folder name is consumed as the model's value, then the next one is stray
        {{"--modell", "--tokenizer", "ordner"}, "unrecognized arguments: ordner"},
        {{"--modell", "/m", "--tokenizer"}, "argument --tokenizer: expected one argument"},
        {{"--modell", "/m", "--tokenizer", "/t", "--stabil", "abc"},
         "argument --stabil: invalid value"},
        {{"--stabil=", "--modell", "/m"}, "argument --stabil: invalid value"},
        {{"--threads", "x", "-h"}, "argument --threads: invalid value"},
        {{"--threads", "99999999999"}, "stoi"},
        {{"--stabil", "1e999"}, "stod"},
    };
    for (const auto& fall : faelle) {
        const auto ergebnis = lies(fall.argumente);
        EXPECT_FALSE(ergebnis.optionen);
        EXPECT_EQ(ergebnis.fehler, fall.fehler) << testing::PrintToString(fall.argumente);
    }
}

}  // namespace
}  // namespace mt
