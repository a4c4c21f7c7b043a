// The scan of installed pocketsphinx models over temporary model folders: complete, incomplete and
// absent parts, the locale from the folder name, the equivalence of locales and the rescan.
#include "NorvKamera/speech/PocketsphinxModelle.h"

#include <fstream>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/Log.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because std::ofstream creates no directories and would fail without a
// word. The stream is a temporary, so the file is written and closed before the function returns
// and a following scan finds it.
void datei(const fs::path& pfad) {
    fs::create_directories(pfad.parent_path());
    std::ofstream(pfad) << "x\n";
}

// A model folder <tag> with every part, minus `ohne` (a path relative to the folder).
void legeModellAn(const fs::path& wurzel, const std::string& tag, const std::string& ohne = {}) {
    // For the tag en-us this gives en-us/mdef, en-us/feat.params, en-us.lm.bin and
    // cmudict-en-us.dict, all below <wurzel>/en-us. `ohne` has to equal one of these strings
    // exactly; any other value leaves nothing out and the folder is complete.
    const std::vector<std::string> teile = {tag + "/mdef", tag + "/feat.params", tag + ".lm.bin",
                                            "cmudict-" + tag + ".dict"};
    fs::create_directories(wurzel / tag);
    for (const auto& teil : teile)
        if (teil != ohne) datei(wurzel / tag / teil);
}

TEST(PocketsphinxModelleTest, CompleteAndIncompleteFoldersWithTheirLocales) {
    QTemporaryDir ordner;
    const fs::path wurzel = ordner.path().toStdString();
    legeModellAn(wurzel, "en-us");
    // The acoustic folder still exists here through feat.params, so this case is about a missing
    // file in it, not a missing folder.
    legeModellAn(wurzel, "fr-fr", "fr-fr/mdef");
    legeModellAn(wurzel, "de-de", "de-de.lm.bin");
    legeModellAn(wurzel, "es-es", "cmudict-es-es.dict");
    legeModellAn(wurzel, "it-it");
    datei(wurzel / "it-it" / "zweites.dict");  // two dictionaries: which one is meant is unclear
    // A plain file next to the model folders must yield neither an entry nor a log line: the
    // counts below are 5 and 4.
    datei(wurzel / "README");

    base::LogCapture protokoll;
    PocketsphinxModelle modelle(wurzel);
    const auto alle = modelle.alle();
    // Fatal, because the loop below indexes `erwartet` with positions of `alle` and the path
    // checks read alle[1].
    ASSERT_EQ(alle.size(), 5u);
    struct Erwartet {
        std::string locale;
        bool vollstaendig;
    };
    // Compared by position, so the order counts: sorted by locale, not the order in which the
    // folders were created.
    const Erwartet erwartet[] = {
        {"de-DE", false}, {"en-US", true}, {"es-ES", false}, {"fr-FR", false}, {"it-IT", false}};
    for (std::size_t i = 0; i < alle.size(); ++i) {
        EXPECT_EQ(alle[i].locale, erwartet[i].locale);
        EXPECT_EQ(alle[i].vollstaendig, erwartet[i].vollstaendig) << alle[i].locale;
    }
    EXPECT_EQ(alle[1].akustik, wurzel / "en-us" / "en-us");
    EXPECT_EQ(alle[1].sprachmodell, wurzel / "en-us" / "en-us.lm.bin");
    EXPECT_EQ(alle[1].woerterbuch, wurzel / "en-us" / "cmudict-en-us.dict");

    // Each incomplete folder is logged once, also across rescans.
    const auto zeilen = protokoll.lines();
    // Four lines for de-de, es-es, fr-fr and it-it; the complete en-us adds none.
    EXPECT_EQ(zeilen.size(), 4u);
    EXPECT_NE(zeilen.front().find("unvollständig"), std::string::npos);
    EXPECT_FALSE(modelle.fuer("pt-BR"));  // a miss rescans
    EXPECT_EQ(protokoll.lines().size(), 4u);
}

TEST(PocketsphinxModelleTest, EquivalentLocales) {
    QTemporaryDir ordner;
    const fs::path wurzel = ordner.path().toStdString();
    legeModellAn(wurzel, "en-us");
    legeModellAn(wurzel, "pt-br");
    PocketsphinxModelle modelle(wurzel);
    struct Fall {
        std::string locale;
        std::string modell;  // empty: none
    };
    // An exact match, another spelling, the language alone and another region of the same language
    // all lead to the model: en-GB gets en-US. A language without a model and a malformed tag get
    // none.
    const Fall faelle[] = {
        {"en-US", "en-US"}, {"en_US", "en-US"}, {"en-us", "en-US"}, {"en", "en-US"},
        {"en-GB", "en-US"}, {"pt", "pt-BR"},    {"pt-PT", "pt-BR"}, {"de-DE", ""},
        {"de", ""},         {"", ""},           {"@@", ""},
    };
    for (const Fall& fall : faelle) {
        const auto modell = modelle.fuer(fall.locale);
        // A missing model becomes the empty string, so one comparison covers hits and misses.
        EXPECT_EQ(modell ? modell->locale : std::string(), fall.modell) << fall.locale;
    }
}

TEST(PocketsphinxModelleTest, AbsentFolderAndModelsInstalledLater) {
    QTemporaryDir ordner;
    // QTemporaryDir creates its own folder but not "model" below it, so the first scan meets a
    // path that does not exist.
    const fs::path wurzel = fs::path(ordner.path().toStdString()) / "model";
    PocketsphinxModelle modelle(wurzel);
    EXPECT_TRUE(modelle.alle().empty());
    EXPECT_FALSE(modelle.fuer("en-US"));
    legeModellAn(wurzel, "en-us");
    // The same object already answered no for this locale, so the miss must not be remembered.
    const auto modell = modelle.fuer("en-US");
    ASSERT_TRUE(modell);
    EXPECT_TRUE(modell->vollstaendig);
}

TEST(PocketsphinxModelleTest, NormalisedTags) {
    EXPECT_EQ(PocketsphinxModelle::normalisiert("de_DE"), "de-DE");
    EXPECT_EQ(PocketsphinxModelle::normalisiert("en-us"), "en-US");
    // A four-letter script part gets a leading capital, the region after it capitals throughout.
    EXPECT_EQ(PocketsphinxModelle::normalisiert("zh-hans-cn"), "zh-Hans-CN");
    EXPECT_EQ(PocketsphinxModelle::normalisiert("no tag"), "");
}

}  // namespace
}  // namespace tessora
