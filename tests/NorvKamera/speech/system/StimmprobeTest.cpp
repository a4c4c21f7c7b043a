// Stimmprobe's presses on a scripted player over a test bundle: a second press stops, another
// voice replaces, an end by itself clears `spielt` while a replaced player's end changes nothing,
// and a missing file or a player that fails leaves it idle. Beside it, the sample decoder on
// files ffmpeg makes. Thread: the test's, which is the Qt main thread.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/MainQueue.h"
#include "base/Process.h"
#include "base/QtTestApp.h"
#include "NorvKamera/speech/Stimmenkatalog.h"
#include "NorvKamera/speech/Stimmprobe.h"
#include "NorvKamera/speech/StimmprobenSpieler.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// What one scripted player was asked; it outlives the player, so the test can still read it.
struct Protokoll {
    std::string datei;
    int gestartet = 0;
    int gestoppt = 0;
    std::function<void()> fertig;  // the player's onFertig, as the real one would call it
};

class SkriptSpieler final : public StimmprobenSpieler {
public:
    SkriptSpieler(std::shared_ptr<Protokoll> protokoll, bool startet)
        : m_protokoll(std::move(protokoll)), m_startet(startet) {}
    bool spiele() override {
        ++m_protokoll->gestartet;
        m_protokoll->fertig = onFertig;
        return m_startet;
    }
    void stoppe() override { ++m_protokoll->gestoppt; }

private:
    std::shared_ptr<Protokoll> m_protokoll;
    bool m_startet;
};

Stimmenkatalog::Stimme stimme(std::string_view sprache, std::string_view kennung) {
    for (const auto& s : Stimmenkatalog::alle())
        if (s.sprache == sprache && s.kennung == kennung) return s;
    ADD_FAILURE() << sprache << "-" << kennung << " steht nicht im Katalog";
    return Stimmenkatalog::alle().front();
}

class StimmprobeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        char vorlage[] = "/tmp/tessora-stimmprobe-XXXXXX";
        ASSERT_NE(::mkdtemp(vorlage), nullptr);
        bundle = vorlage;
        fs::create_directories(bundle / "stimmproben");
        // The scripted players read nothing, so the files only have to exist.
        for (const char* id : {"de-F2", "de-M1", "ro-M4"})
            std::ofstream(bundle / "stimmproben" / ("stimmprobe-" + std::string(id) + ".m4a"));
        haupt = std::make_unique<base::MainQueue>();
        probe = std::make_unique<Stimmprobe>(
            [this](const fs::path& datei) { return baue(datei); }, bundle, *haupt);
        QObject::connect(probe.get(), &Stimmprobe::spieltGeaendert, [this] { ++meldungen; });
    }
    void TearDown() override {
        probe.reset();
        haupt.reset();
        std::error_code fehler;
        fs::remove_all(bundle, fehler);
    }

    std::unique_ptr<StimmprobenSpieler> baue(const fs::path& datei) {
        if (!spielbar) return nullptr;
        auto protokoll = std::make_shared<Protokoll>();
        protokoll->datei = datei.filename().string();
        protokolle.push_back(protokoll);
        return std::make_unique<SkriptSpieler>(protokoll, startet);
    }

    fs::path bundle;
    bool spielbar = true;  // the file decodes
    bool startet = true;   // playback starts
    std::vector<std::shared_ptr<Protokoll>> protokolle;
    int meldungen = 0;
    std::unique_ptr<base::MainQueue> haupt;
    std::unique_ptr<Stimmprobe> probe;
};

TEST_F(StimmprobeTest, SecondPressOfThePlayingSampleOnlyStopsIt) {
    probe->spiele(stimme("de", "F2"));
    ASSERT_EQ(protokolle.size(), 1u);
    EXPECT_EQ(protokolle[0]->datei, "stimmprobe-de-F2.m4a");
    EXPECT_EQ(protokolle[0]->gestartet, 1);
    EXPECT_EQ(probe->spielt(), "de-F2");
    EXPECT_EQ(probe->spieltText(), "de-F2");
    EXPECT_NE(probe->player(), nullptr);

    probe->spiele(stimme("de", "F2"));
    EXPECT_EQ(protokolle.size(), 1u) << "the second press makes no new player";
    EXPECT_EQ(protokolle[0]->gestoppt, 1);
    EXPECT_EQ(probe->spielt(), std::nullopt);
    EXPECT_EQ(probe->spieltText(), QString());
    EXPECT_EQ(probe->player(), nullptr);
    EXPECT_EQ(meldungen, 2);
}

TEST_F(StimmprobeTest, AnotherVoiceStopsTheFirstSampleAndPlaysItsOwn) {
    probe->spiele(stimme("de", "F2"));
    probe->spiele(stimme("de", "M1"));
    ASSERT_EQ(protokolle.size(), 2u);
    EXPECT_EQ(protokolle[0]->gestoppt, 1);
    EXPECT_EQ(protokolle[1]->datei, "stimmprobe-de-M1.m4a");
    EXPECT_EQ(protokolle[1]->gestartet, 1);
    EXPECT_EQ(protokolle[1]->gestoppt, 0);
    EXPECT_EQ(probe->spielt(), "de-M1");
    EXPECT_EQ(meldungen, 3) << "de-F2, none on the way, de-M1";
}

TEST_F(StimmprobeTest, SampleThatEndsByItselfClearsSpieltOnTheMainThread) {
    probe->spiele(stimme("ro", "M4"));
    ASSERT_EQ(protokolle.size(), 1u);
    // The real player reports from its own thread.
    std::thread(protokolle[0]->fertig).join();
    EXPECT_EQ(probe->spielt(), "ro-M4") << "nothing changes before the hop to the main thread";
    base::MainQueue::drain();
    EXPECT_EQ(probe->spielt(), std::nullopt);
    EXPECT_EQ(probe->player(), nullptr);
    EXPECT_EQ(protokolle[0]->gestoppt, 1);
}

// Guards the end report that is already on its way when its player is replaced: it must not
// stop the sample that plays now, even when that is the same voice pressed again.
TEST_F(StimmprobeTest, EndReportOfAReplacedPlayerChangesNothing) {
    struct Fall {
        const char* was;
        std::vector<Stimmenkatalog::Stimme> danach;  // pressed after the first player ended
        const char* spielt;
    };
    const std::vector<Fall> faelle = {
        {"another voice", {stimme("de", "M1")}, "de-M1"},
        {"the same voice stopped and started again", {stimme("de", "F2"), stimme("de", "F2")},
         "de-F2"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.was);
        probe->spiele(stimme("de", "F2"));
        ASSERT_FALSE(protokolle.empty());
        protokolle.back()->fertig();
        for (const auto& s : fall.danach) probe->spiele(s);
        StimmprobenSpieler* jetzt = probe->player();
        base::MainQueue::drain();
        EXPECT_EQ(probe->spielt(), fall.spielt);
        EXPECT_EQ(probe->player(), jetzt);
        EXPECT_EQ(protokolle.back()->gestoppt, 0);
        probe->stoppe();
    }
}

TEST_F(StimmprobeTest, SampleThatCannotPlayLeavesItIdle) {
    struct Fall {
        const char* was;
        const char* sprache;
        const char* kennung;
        bool spielbar;
        bool startet;
        std::size_t spieler;  // players made for the second press
    };
    const Fall faelle[] = {
        {"no sample file", "de", "F1", true, true, 0},
        {"file does not decode", "de", "M1", false, true, 0},
        {"playback does not start", "de", "M1", true, false, 1},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.was);
        protokolle.clear();
        spielbar = startet = true;
        probe->spiele(stimme("de", "F2"));
        spielbar = fall.spielbar;
        startet = fall.startet;
        meldungen = 0;
        probe->spiele(stimme(fall.sprache, fall.kennung));
        ASSERT_FALSE(protokolle.empty());
        EXPECT_EQ(protokolle[0]->gestoppt, 1) << "the sample playing stops first";
        EXPECT_EQ(protokolle.size() - 1, fall.spieler);
        EXPECT_EQ(probe->spielt(), std::nullopt);
        EXPECT_EQ(probe->player(), nullptr);
        EXPECT_EQ(meldungen, 1) << "only the stop of de-F2 is published";
    }
}

TEST_F(StimmprobeTest, UrlIsTheSampleFileOfTheBundleWhenItExists) {
    fs::create_directories(bundle / "stimmproben" / "stimmprobe-en-F2.m4a");
    struct Fall {
        const char* sprache;
        const char* kennung;
        fs::path bundle;
        std::optional<fs::path> url;
    };
    const Fall faelle[] = {
        {"de", "F2", bundle, bundle / "stimmproben" / "stimmprobe-de-F2.m4a"},
        {"ro", "M4", bundle, bundle / "stimmproben" / "stimmprobe-ro-M4.m4a"},
        {"de", "F1", bundle, std::nullopt},
        // a folder of that name is no sample
        {"en", "F2", bundle, std::nullopt},
        {"de", "F2", bundle / "fehlt", std::nullopt},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(Stimmprobe::url(stimme(fall.sprache, fall.kennung), fall.bundle), fall.url)
            << fall.sprache << "-" << fall.kennung << " in " << fall.bundle;
    }
    const fs::path programm = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(Stimmprobe::standardBundle(),
              programm.parent_path().parent_path() / "share" / "tessora");
}

// ffmpeg's sine in `datei`; false when ffmpeg failed.
bool sinus(const fs::path& datei, const std::vector<std::string>& format) {
    std::vector<std::string> argumente = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:duration=1:sample_rate=44100"};
    argumente.insert(argumente.end(), format.begin(), format.end());
    argumente.push_back(datei.string());
    auto lauf = base::run({.executable = "ffmpeg",
                           .arguments = argumente,
                           .environment = base::copyEnvironment()});
    return lauf && lauf->status.succeeded();
}

TEST_F(StimmprobeTest, DecoderGivesFloatMonoAt48kHz) {
    struct Fall {
        const char* datei;
        std::vector<std::string> format;
    };
    const Fall faelle[] = {
        {"stereo.m4a", {"-ac", "2", "-c:a", "aac", "-b:a", "64k"}},
        {"mono.wav", {"-ar", "22050", "-ac", "1", "-c:a", "pcm_s16le"}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.datei);
        const fs::path datei = bundle / fall.datei;
        ASSERT_TRUE(sinus(datei, fall.format));
        const auto proben = dekodiereStimmprobe(datei);
        ASSERT_TRUE(proben);
        // one second, give or take the encoder's padding
        EXPECT_NEAR(double(proben->size()), 48000, 2048);
        float spitze = 0;
        for (const float x : *proben) spitze = std::max(spitze, std::abs(x));
        // ffmpeg's sine is at 1/8 of full scale
        EXPECT_GT(spitze, 0.1f);
        EXPECT_LT(spitze, 0.2f);
    }
}

TEST_F(StimmprobeTest, DecoderRefusesWhatIsNoSound) {
    std::ofstream(bundle / "text.m4a") << "kein Ton\n";
    for (const fs::path& datei : {bundle / "text.m4a", bundle / "fehlt.m4a", bundle / "stimmproben"}) {
        EXPECT_EQ(dekodiereStimmprobe(datei), std::nullopt) << datei;
        EXPECT_EQ(StimmprobenSpieler::pipeWire(datei), nullptr) << datei;
    }
}

}  // namespace
}  // namespace tessora
