// The listen-in playback on a real PipeWire: the shared voice (1 kHz) written into its ring as
// the listener would, played through the node "tessora.teilen.mithoeren" into the default sink,
// recorded from that sink's monitor. A meeting program's 440 Hz, taken by the real tap, comes
// through lowered while the voice speaks; without a meeting program the voice plays alone. The
// node exists exactly while the playback runs. Fed by what the output has taken, never by the
// clock, so a loaded machine only plays the same sound later.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NorvKamera/sharing/TeilenWiedergabe.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SystemtonAbgriff.h"
#include "WaitUntil.h"
#include "base/Process.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

constexpr int rate = 48000;
constexpr double stimmeAmplitude = 0.5;  // its RMS is 0.354, as the host's test pieces
constexpr double stimmeDauerS = 1.5;
constexpr const char* meetingProgramm = "com.microsoft.teams";

std::vector<std::string> umgebung() {
    static constexpr std::string_view erlaubt[] = {"PATH", "HOME", "XDG_*", "PIPEWIRE_*",
                                                   "DBUS_SESSION_BUS_ADDRESS", "LANG"};
    return base::copyEnvironment(erlaubt);
}

struct Ergebnis {
    bool ok = false;
    std::string text;
};

Ergebnis laufe(const std::vector<std::string>& argv) {
    const auto e = base::run(base::SpawnOptions{.executable = argv.front(),
                                                .arguments = {argv.begin() + 1, argv.end()},
                                                .environment = umgebung()});
    if (!e) return {};
    std::string text(e->standardOutput.begin(), e->standardOutput.end());
    text.append(e->standardError.begin(), e->standardError.end());
    return {e->status.succeeded(), std::move(text)};
}

std::optional<base::ChildProcess> starte(const std::vector<std::string>& argv) {
    auto kind = base::ChildProcess::spawn({.executable = argv.front(),
                                           .arguments = {argv.begin() + 1, argv.end()},
                                           .environment = umgebung(),
                                           .stdoutMode = base::StreamMode::null,
                                           .stderrMode = base::StreamMode::inherit});
    if (!kind) return std::nullopt;
    return std::move(*kind);
}

// The ids of the nodes called `name`; of links, whether one runs from `von`.
struct Graph {
    nlohmann::json g = nlohmann::json::array();

    static Graph jetzt() {
        const auto dump = laufe({"pw-dump"});
        Graph graph;
        if (dump.ok) graph.g = nlohmann::json::parse(dump.text, nullptr, false);
        if (!graph.g.is_array()) graph.g = nlohmann::json::array();
        return graph;
    }
    std::optional<int> knoten(const std::string& name) const {
        for (const auto& o : g) {
            if (o.value("type", "") == "PipeWire:Interface:Node" &&
                o.value("/info/props/node.name"_json_pointer, "") == name) {
                return o.value("id", -1);
            }
        }
        return std::nullopt;
    }
    bool verbunden(int von, std::optional<int> nach = std::nullopt) const {
        for (const auto& o : g) {
            if (o.value("type", "") == "PipeWire:Interface:Link" &&
                o.value("/info/output-node-id"_json_pointer, -1) == von &&
                (!nach || o.value("/info/input-node-id"_json_pointer, -1) == *nach) &&
                o.value("/info/state"_json_pointer, "") == "active") {
                return true;
            }
        }
        return false;
    }
};

// A slice of the main loop: the follower reports to it.
void schritt() {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(20ms);
}

template <class Pruefung>
bool warteAuf(Pruefung pruefung, std::chrono::steady_clock::duration frist = 30s) {
    return test::waitUntil(pruefung, frist, schritt);
}

// From sox's stat report, e.g. "RMS     amplitude:" or "Rough   frequency:".
std::optional<double> statWert(const std::string& bericht, const std::string& feld) {
    const auto at = bericht.find(feld);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(bericht.c_str() + at + feld.size(), nullptr);
}

// Where the voice begins in the recording: its band alone, the first sample above half its
// amplitude.
std::optional<double> stimmeBeginn(const std::string& wav, const std::filesystem::path& ordner) {
    const std::string band = ordner / "band.raw";
    if (!laufe({"sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", band,
                "sinc", "800-1200"})
             .ok) {
        return std::nullopt;
    }
    std::ifstream datei(band, std::ios::binary);
    float s = 0;
    for (std::int64_t i = 0; datei.read(reinterpret_cast<char*>(&s), sizeof s); ++i) {
        if (std::fabs(s) > stimmeAmplitude / 2) return static_cast<double>(i) / rate;
    }
    return std::nullopt;
}

class MithoerenSitzung : public ::testing::Test {
protected:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
        ordner = std::filesystem::temp_directory_path() /
                 ("tessora-mithoeren-" + std::to_string(::getpid()));
        std::filesystem::create_directories(ordner);
        senke = "tessora-mithoeren-test-" + std::to_string(::getpid());
        ASSERT_TRUE(laufe({"pw-cli", "create-node", "adapter",
                           "{ factory.name=support.null-audio-sink node.name=" + senke +
                               " media.class=Audio/Sink audio.position=[MONO] object.linger=true }"})
                        .ok);
        ASSERT_TRUE(warteAuf([&] { return bool(senkeId = Graph::jetzt().knoten(senke)); }));
        // Our node goes to the default sink, as it would to the user's headphones.
        ASSERT_TRUE(laufe({"pw-metadata", "0", "default.configured.audio.sink",
                           "{ \"name\": \"" + senke + "\" }", "Spa:String:JSON"})
                        .ok);
        aufnahme = ordner / "rec.wav";
        rekorder = starte({"pw-record", "--target", senke, "-P", "{ stream.capture.sink=true }",
                           "--rate", std::to_string(rate), "--channels", "1", "--format", "f32",
                           aufnahme});
        ASSERT_TRUE(rekorder);
        ASSERT_TRUE(warteAuf([&] { return Graph::jetzt().verbunden(*senkeId); }))
            << "the monitor was never linked to the recorder";
    }
    void TearDown() override {
        if (meeting) meeting->terminate();
        if (rekorder) rekorder->terminate();
        laufe({"pw-cli", "destroy", senke});
        std::error_code egal;
        std::filesystem::remove_all(ordner, egal);
    }

    // A 440 Hz program whose stream names a meeting program.
    void starteMeeting() {
        const std::string ton = ordner / "meeting.wav";
        ASSERT_TRUE(laufe({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", ton, "synth", "60",
                           "sine", "440", "gain", "-6"})
                        .ok);
        meeting = starte({"pw-play", "-P",
                          std::string("{ application.id = \"") + meetingProgramm +
                              "\" application.name = \"Meeting\" node.name = \"tessora-test-meeting\" }",
                          ton});
        ASSERT_TRUE(meeting);
    }

    // Plays the voice once the output has rendered `vorlaufS` more, lets it finish and stops
    // the playback; gives where the voice begins in the recording.
    std::optional<double> spieleStimme(TeilenWiedergabe& w, double vorlaufS) {
        std::optional<int> unser;
        EXPECT_TRUE(warteAuf([&] {
            const Graph g = Graph::jetzt();
            unser = g.knoten(TeilenWiedergabe::knotenName);
            return unser && g.verbunden(*unser, senkeId);
        })) << "node " << TeilenWiedergabe::knotenName << " never played into the sink";
        // Paced by the frames the output has rendered, not by the clock.
        const auto gerendert = [&] { return w.mischer()->totalFrames.load(); };
        const std::int64_t bisher = gerendert();
        EXPECT_TRUE(warteAuf([&] { return gerendert() - bisher >= vorlaufS * rate; }, 60s));
        std::vector<float> stimme(static_cast<std::size_t>(stimmeDauerS * rate));
        for (std::size_t i = 0; i < stimme.size(); ++i) {
            stimme[i] = static_cast<float>(stimmeAmplitude *
                                           std::sin(2 * std::numbers::pi * 1000 * i / rate));
        }
        w.ring().write(stimme.data(), static_cast<std::int64_t>(stimme.size()));
        EXPECT_TRUE(warteAuf([&] { return w.ring().available() == 0; }, 60s));
        // A second of the original after the voice; then the recorder's moment behind the sink.
        const std::int64_t danach = gerendert();
        EXPECT_TRUE(warteAuf([&] { return gerendert() - danach >= rate; }, 60s));
        std::this_thread::sleep_for(300ms);
        w.stop();
        EXPECT_TRUE(warteAuf([] { return !Graph::jetzt().knoten(TeilenWiedergabe::knotenName); }))
            << "the node outlived stop";
        EXPECT_TRUE(rekorder->terminate());
        EXPECT_TRUE(rekorder->waitFor(10s));
        rekorder.reset();
        return stimmeBeginn(aufnahme, ordner);
    }

    std::optional<double> stat(double start, double laenge, const std::string& band,
                               const std::string& feld) {
        std::vector<std::string> argv{"sox", aufnahme, "-n", "trim", std::to_string(start),
                                      std::to_string(laenge)};
        if (!band.empty()) {
            argv.push_back("sinc");
            argv.push_back(band);
        }
        argv.push_back("stat");
        return statWert(laufe(argv).text, feld);
    }

    std::filesystem::path ordner;
    std::string senke;
    std::optional<int> senkeId;
    std::string aufnahme;
    std::optional<base::ChildProcess> rekorder;
    std::optional<base::ChildProcess> meeting;
};

TEST_F(MithoerenSitzung, TheVoicePlaysAndTheMeetingProgramIsLoweredWhileItSpeaks) {
    starteMeeting();
    TeilenWiedergabe w;
    const auto gestartet = w.start({meetingProgramm});
    ASSERT_TRUE(gestartet) << gestartet.error().errorDescription();
    ASSERT_TRUE(warteAuf([&] { return w.quelle() && w.quelle()->laeuft(); }, 60s))
        << "the tap never took the meeting program";
    // Until the original arrives through the tap and plays.
    ASSERT_TRUE(warteAuf([&] { return w.original()->readPos() > rate; }, 60s));

    const auto beginn = spieleStimme(w, 1.5);
    ASSERT_TRUE(beginn) << "no voice in the recording";
    ASSERT_GT(*beginn, 1.0) << "too little original before the voice";

    const auto frequenz = stat(*beginn + 0.5, 0.9, "", "Rough   frequency:");
    const auto stimmeRms = stat(*beginn + 0.5, 0.9, "800-1200", "RMS     amplitude:");
    ASSERT_TRUE(frequenz && stimmeRms);
    EXPECT_NEAR(*frequenz, 1000, 20);
    EXPECT_NEAR(20 * std::log10(*stimmeRms / 0.354), 0, 3) << "voice RMS " << *stimmeRms;

    const auto vorher = stat(*beginn - 0.9, 0.8, "300-600", "RMS     amplitude:");
    const auto waehrend = stat(*beginn + 0.5, 0.9, "300-600", "RMS     amplitude:");
    ASSERT_TRUE(vorher && waehrend);
    ASSERT_GT(*vorher, 0.05) << "the meeting program did not come through";
    // Lowered to the playback's level of the original, -20 dB; the fall takes 400 ms.
    EXPECT_LT(20 * std::log10(*waehrend / *vorher), -12)
        << "before " << *vorher << ", during " << *waehrend;
}

TEST_F(MithoerenSitzung, WithoutAMeetingProgramTheVoicePlaysAlone) {
    TeilenWiedergabe w;
    const auto gestartet = w.start({meetingProgramm});
    ASSERT_TRUE(gestartet) << gestartet.error().errorDescription();
    const auto beginn = spieleStimme(w, 0.5);
    ASSERT_TRUE(beginn) << "no voice in the recording";
    const auto frequenz = stat(*beginn + 0.2, 1.1, "", "Rough   frequency:");
    const auto rms = stat(*beginn + 0.2, 1.1, "", "RMS     amplitude:");
    ASSERT_TRUE(frequenz && rms);
    EXPECT_NEAR(*frequenz, 1000, 20);
    EXPECT_NEAR(20 * std::log10(*rms / 0.354), 0, 3) << "RMS " << *rms;
    // Before the voice only silence: the original ring stayed empty.
    const auto stille = stat(0, std::max(*beginn - 0.1, 0.05), "", "Maximum amplitude:");
    ASSERT_TRUE(stille);
    EXPECT_LT(*stille, 0.01);
}

}  // namespace
}  // namespace tessora
