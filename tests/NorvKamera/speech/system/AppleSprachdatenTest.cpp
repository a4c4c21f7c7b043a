// Readiness of the system recogniser's and translator's data over temporary model and mode
// folders (complete, incomplete and absent models, listed and missing modes, data installed or
// repaired while the program runs), loading, the combined state, and one look at the installed
// data.
#include "NorvKamera/speech/AppleSprachdaten.h"

#include <fstream>

#include <QCoroTask>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Stand = AppleSprachdaten::Stand;

void datei(const fs::path& pfad) {
    fs::create_directories(pfad.parent_path());
    std::ofstream(pfad) << "x\n";
}

// Temporary model and mode folders every check of the process reads while the fixture lives.
class AppleSprachdatenTest : public ::testing::Test {
protected:
    AppleSprachdatenTest() {
        test::qtTestApp();
        AppleSprachdaten::setzeOrte({modelle, modi});
    }
    ~AppleSprachdatenTest() override { AppleSprachdaten::setzeOrte({}); }

    // A model folder <tag>; `ohne` names the part left out (relative to the folder).
    void modell(const std::string& tag, const std::string& ohne = {}) {
        for (const std::string& teil :
             {tag + "/mdef", tag + "/feat.params", tag + ".lm.bin", "cmudict-" + tag + ".dict"})
            if (teil != ohne) datei(modelle / tag / teil);
    }
    void modus(const std::string& name) { datei(modi / (name + ".mode")); }

    static Stand erkennung(const std::string& locale) {
        return QCoro::waitFor(AppleSprachdaten::erkennung(locale));
    }
    static Stand uebersetzung(const std::string& quelle, const std::string& ziel) {
        return QCoro::waitFor(AppleSprachdaten::uebersetzung(quelle, ziel));
    }
    static std::vector<std::string> ladeZeilen(const base::LogCapture& protokoll) {
        std::vector<std::string> zeilen;
        for (const std::string& zeile : protokoll.lines())
            if (zeile.find("System-Erkennung") != std::string::npos) zeilen.push_back(zeile);
        return zeilen;
    }

    QTemporaryDir ordner;
    const fs::path modelle = fs::path(ordner.path().toStdString()) / "model";
    const fs::path modi = fs::path(ordner.path().toStdString()) / "modes";
};

TEST_F(AppleSprachdatenTest, RecognitionFollowsTheInstalledModels) {
    modell("en-us");
    modell("fr-fr", "fr-fr/feat.params");
    struct Fall {
        std::string locale;
        Stand erwartet;
        std::string modell;  // the serving model's locale, empty for none
    };
    const Fall faelle[] = {
        {"en-US", Stand::bereit, "en-US"},
        {"en_US", Stand::bereit, "en-US"},
        {"en-GB", Stand::bereit, "en-US"},  // any model of the language
        {"en", Stand::bereit, "en-US"},
        {"fr-FR", Stand::fehlen, "fr-FR"},
        {"fr_CA", Stand::fehlen, "fr-FR"},
        {"de_DE", Stand::nicht, ""},
        {"de-DE", Stand::nicht, ""},
        {"", Stand::nicht, ""},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(erkennung(fall.locale), fall.erwartet) << fall.locale;
        const auto modul = QCoro::waitFor(AppleSprachdaten::modul(fall.locale));
        EXPECT_EQ(modul ? modul->modell.locale : std::string(), fall.modell) << fall.locale;
        if (modul) {
            EXPECT_EQ(modul->art, AnalyseModul::sprache) << fall.locale;
        }
    }
}

TEST_F(AppleSprachdatenTest, ModelsInstalledOrRepairedLaterAreSeen) {
    EXPECT_EQ(erkennung("de-DE"), Stand::nicht);  // no model folder at all
    modell("de-de", "de-de.lm.bin");
    EXPECT_EQ(erkennung("de-DE"), Stand::fehlen);
    datei(modelle / "de-de" / "de-de.lm.bin");
    EXPECT_EQ(erkennung("de-DE"), Stand::bereit);
}

TEST_F(AppleSprachdatenTest, TranslationFollowsTheInstalledModes) {
    modus("eng-spa");
    modus("spa-eng_US");
    modus("fr-es");
    struct Fall {
        std::string quelle, ziel;
        Stand erwartet;
    };
    const Fall faelle[] = {
        {"en", "es", Stand::bereit},       {"en-US", "es-ES", Stand::bereit},
        {"en_GB", "es", Stand::bereit},    {"es", "en-US", Stand::bereit},
        {"es", "en", Stand::nicht},        {"fr", "es", Stand::bereit},
        {"es", "fr", Stand::nicht},        {"de", "en", Stand::nicht},
        {"", "es", Stand::nicht},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(uebersetzung(fall.quelle, fall.ziel), fall.erwartet)
            << fall.quelle << "→" << fall.ziel;

    // A pair installed while the program runs counts at the next check.
    EXPECT_EQ(uebersetzung("es", "ro"), Stand::nicht);
    modus("es-ro");
    EXPECT_EQ(uebersetzung("es-ES", "ro"), Stand::bereit);
}

TEST_F(AppleSprachdatenTest, CombinedStates) {
    modell("en-us");
    modell("fr-fr", "cmudict-fr-fr.dict");
    struct Fall {
        std::vector<Stand> staende;
        Stand erwartet;
    };
    const Fall faelle[] = {
        {{}, Stand::nicht},
        {{Stand::bereit}, Stand::bereit},
        {{Stand::bereit, Stand::fehlen}, Stand::fehlen},
        {{Stand::fehlen, Stand::nicht}, Stand::nicht},
        {{Stand::nicht, Stand::bereit}, Stand::nicht},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(AppleSprachdaten::gesamt(fall.staende), fall.erwartet);

    struct Liste {
        std::vector<std::string> locales;
        Stand erwartet;
    };
    const Liste listen[] = {
        {{}, Stand::nicht},
        {{"en-US", "en-US"}, Stand::bereit},
        {{"en-US", "en_US", "en-GB"}, Stand::bereit},
        {{"fr-FR", "en-US", "fr-FR"}, Stand::fehlen},
        {{"en-US", "de-DE"}, Stand::nicht},
    };
    for (const Liste& liste : listen)
        EXPECT_EQ(QCoro::waitFor(AppleSprachdaten::erkennungen(liste.locales)), liste.erwartet)
            << ::testing::PrintToString(liste.locales);
}

TEST_F(AppleSprachdatenTest, LoadingSkipsMissingModelsAndStopsAtAnIncompleteOne) {
    modell("en-us");
    modell("fr-fr", "fr-fr/mdef");
    modell("it-it", "it-it.lm.bin");
    base::LogCapture protokoll;

    // No model: skipped without a word; a complete one needs nothing.
    EXPECT_TRUE(QCoro::waitFor(AppleSprachdaten::lade({})));
    EXPECT_TRUE(QCoro::waitFor(AppleSprachdaten::lade({"de-DE", "en-US", "en-GB"})));
    EXPECT_TRUE(ladeZeilen(protokoll).empty());

    // The first incomplete model fails the call; the one after it is not looked at.
    const auto geladen =
        QCoro::waitFor(AppleSprachdaten::lade({"de-DE", "en-US", "fr_FR", "it-IT"}));
    ASSERT_FALSE(geladen);
    const std::string text =
        "Sprachdaten für fr_FR unvollständig: " + (modelle / "fr-fr").string() + " neu installieren";
    EXPECT_EQ(geladen.error(), ZudadavizerFehler::baustein(text));
    EXPECT_EQ(ladeZeilen(protokoll),
              std::vector<std::string>{"notice zudadavizer Zudadavizer: System-Erkennung fr_FR "
                                       "nicht geladen: " + text});

    // Reinstalled, the model loads.
    datei(modelle / "fr-fr" / "fr-fr" / "mdef");
    EXPECT_TRUE(QCoro::waitFor(AppleSprachdaten::lade({"fr-FR"})));
}

// The data scripts/setup installs: the English model and the English→Spanish pair, nothing for
// German recognition or German→English.
TEST(AppleSprachdatenInstalliertTest, EnglishToSpanishIsReadyAndGermanToEnglishIsNot) {
    test::qtTestApp();
    const auto stand = [](const std::string& locale, const std::string& quelle,
                          const std::string& ziel) {
        const Stand erkennung = QCoro::waitFor(AppleSprachdaten::erkennung(locale));
        const Stand uebersetzung = QCoro::waitFor(AppleSprachdaten::uebersetzung(quelle, ziel));
        return std::vector<Stand>{erkennung, uebersetzung,
                                  AppleSprachdaten::gesamt({erkennung, uebersetzung})};
    };
    EXPECT_EQ(stand("en-US", "en", "es"),
              (std::vector<Stand>{Stand::bereit, Stand::bereit, Stand::bereit}));
    EXPECT_EQ(stand("de-DE", "de", "en"),
              (std::vector<Stand>{Stand::nicht, Stand::nicht, Stand::nicht}));
}

}  // namespace
}  // namespace tessora
