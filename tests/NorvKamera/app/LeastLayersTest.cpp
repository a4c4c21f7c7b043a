// The least layers of the neighbouring subsystems: each says once, at info level, that its
// facility is not there yet, and otherwise keeps what it is given and changes nothing.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "NorvKamera/transcript/TranskriptOrdner.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "base/Log.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Points environment variables elsewhere for one test and puts them back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessora-least-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

struct Unavailable {
    std::string facility;
    // Uses the facility the way its callers do, more than once.
    std::function<void(base::UserDefaults& defaults)> use;
    std::string line;
};

TEST(LeastLayersTest, EachSaysOnceAtInfoLevelThatItsFacilityIsMissing) {
    const std::vector<Unavailable> cases{
        {"transcript",
         [](base::UserDefaults& defaults) {
             Sprachpakete pakete;
             ZudadavizerSteuerung zudadavizer(pakete);
             MicrophonePipeline mikrofon(defaults);
             TranskriptSteuerung transkript;
             const TranskriptEinstellungen einstellungen{.eigen = "de", .fremd = "en", .schild = true};
             transkript.aktualisiere(einstellungen, zudadavizer, {"zoom"}, mikrofon);
             transkript.starte(einstellungen, 1.7e9, transkriptOrdner(), zudadavizer, {}, mikrofon);
             transkript.aktualisiere(einstellungen, zudadavizer, {}, mikrofon);
             transkript.stoppe(mikrofon);
         },
         "info transkript Transkripte sind noch nicht verfügbar"},
        {"update check",
         [](base::UserDefaults& defaults) {
             update::UpdateChecker checker({.productID = "tessora"}, {}, defaults);
             checker.checkIfDue();
             checker.checkIfDue();
         },
         "info update Update-Prüfung ist noch nicht verfügbar"},
        {"feedback",
         [](base::UserDefaults& defaults) { feedback::FeedbackStore store({.productID = "tessora"}, defaults); },
         "info feedback Feedback ist noch nicht verfügbar"},
    };
    for (const Unavailable& c : cases) {
        SCOPED_TRACE(c.facility);
        auto defaults = base::UserDefaults::inMemory();
        base::LogCapture log;
        c.use(defaults);
        int count = 0;
        for (const std::string& line : log.lines()) count += line == c.line ? 1 : 0;
        EXPECT_EQ(count, 1);
        // Nothing is stored on their behalf either.
        EXPECT_TRUE(defaults.keys().empty());
    }
}

TEST(LeastLayersTest, TheTranscriptStaysOffAndItsWriterNamesTheDocumentsFolder) {
    TempFolder home;
    fs::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv configEnv("XDG_CONFIG_HOME", (home.path() / "config").string());

    EXPECT_EQ(transkriptOrdner(), home.path() / "Dokumente" / "Tessora");
    TranskriptSteuerung transkript;
    int changes = 0;
    QObject::connect(&transkript, &TranskriptSteuerung::lageChanged, [&] { ++changes; });
    auto defaults = base::UserDefaults::inMemory();
    Sprachpakete pakete;
    ZudadavizerSteuerung zudadavizer(pakete);
    MicrophonePipeline mikrofon(defaults);
    transkript.starte({}, 1.7e9, transkriptOrdner(), zudadavizer, {}, mikrofon);
    EXPECT_EQ(transkript.lage(), TranskriptSteuerung::Lage{});
    EXPECT_FALSE(transkript.quittiereFehler());
    EXPECT_EQ(changes, 0);

    const std::shared_ptr<TranskriptVerteiler> verteiler = transkript.verteiler();
    ASSERT_NE(verteiler, nullptr);
    EXPECT_EQ(transkript.verteiler(), verteiler);
    EXPECT_EQ(verteiler->ordner(), home.path() / "Dokumente" / "Tessora");
    verteiler->setzeVokabular(Vokabular{});
    // Naming is all it does: no folder is made.
    EXPECT_FALSE(fs::exists(home.path() / "Dokumente"));
}

TEST(LeastLayersTest, TheTranscriptBadgeDrawsNothingYet) {
    TranskriptSchild schild;
    EXPECT_FALSE(schild.bild(1280, 720, true));
    EXPECT_FALSE(schild.bild(640, 480, false));
}

TEST(LeastLayersTest, TheFeedbackStoreRaisesShortReplyIntervals) {
    struct Case {
        double given;
        double kept;
    };
    const std::vector<Case> cases{{10800, 10800}, {900, 900}, {899.5, 900}, {60, 900},
                                  {0, 900},       {-5, 900},  {std::numeric_limits<double>::quiet_NaN(), 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto defaults = base::UserDefaults::inMemory();
        feedback::FeedbackStore store({.productID = "tessora",
                                       .clientHeaderValue = "linux",
                                       .channel = "direct",
                                       .productName = "Tessora",
                                       .checksForReplies = true,
                                       .replyCheckInterval = c.given},
                                      defaults);
        EXPECT_EQ(store.configuration().replyCheckInterval, c.kept);
        EXPECT_EQ(store.configuration().productID, "tessora");
        EXPECT_EQ(store.configuration().productName, std::optional<std::string>("Tessora"));
        EXPECT_TRUE(store.configuration().checksForReplies);
    }
}

TEST(LeastLayersTest, TheUpdateCheckerKeepsItsSettingsAndWritesNoCheckTime) {
    auto defaults = base::UserDefaults::inMemory();
    const update::UpdateCheckerConfiguration configuration{
        .productID = "tessora",
        .currentBuild = 42,
        .checkInterval = 86400,
        .quitAfterDownload = true,
        .lastCheckTimestampKey = "norv_lastUpdateCheckTimestamp",
        .skippedVersionKey = "norv_skippedUpdateVersion",
        .skippedBuildKey = "norv_skippedUpdateBuild"};
    const update::UpdateAPIClient client{.baseURL = "", .languages = {"de", "en"}, .timeout = 10};
    update::UpdateChecker checker(configuration, client, defaults);
    checker.checkIfDue();
    EXPECT_EQ(checker.configuration(), configuration);
    EXPECT_EQ(checker.client(), client);
    EXPECT_TRUE(defaults.keys().empty());
}

}  // namespace
}  // namespace tessora
