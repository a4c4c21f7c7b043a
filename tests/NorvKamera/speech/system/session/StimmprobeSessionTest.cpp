// The voice samples against the real tools and daemon of a fresh private session: the 25 built
// files are AAC stand-ins of a sensible length that say so, the probe tool plays one onto the
// default output for about its own length (recorded from the sink's monitor with pw-record,
// measured with sox), and the real Stimmprobe sees `spielt` go from the sample to none by
// itself. What is checked holds on a loaded machine: sound and its span, never how fast it came.
// Thread: the test's, which is the Qt main thread.

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "WaitUntil.h"
#include "WatchedProcess.h"
#include "base/MainQueue.h"
#include "base/Process.h"
#include "base/QtTestApp.h"
#include "NorvKamera/speech/Stimmenkatalog.h"
#include "NorvKamera/speech/Stimmprobe.h"
#include "NorvKamera/speech/StimmprobenSpieler.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using microphone::testing::WatchedProcess;

constexpr const char* senke = "tessora-test-lautsprecher";
const fs::path bundle = fs::path(TESSORA_BINARY_DIR) / "share" / "tessora";

struct Ausgabe {
    bool beendet = false;  // within its deadline
    int code = -1;
    std::string out;
    std::string err;
};

std::unique_ptr<WatchedProcess> starte(const std::vector<std::string>& argv) {
    // everything of ours: the session's environment
    static constexpr std::array<std::string_view, 1> alles{"*"};
    base::SpawnOptions optionen;
    optionen.executable = argv.at(0);
    optionen.arguments.assign(argv.begin() + 1, argv.end());
    optionen.environment = base::copyEnvironment(alles);
    optionen.stdoutMode = base::StreamMode::pipe;
    optionen.stderrMode = base::StreamMode::pipe;
    auto kind = base::ChildProcess::spawn(optionen);
    if (!kind) {
        ADD_FAILURE() << argv[0] << ": " << base::describe(kind.error());
        return std::make_unique<WatchedProcess>(base::ChildProcess{});
    }
    return std::make_unique<WatchedProcess>(std::move(*kind));
}

// A client run to its end; the deadline is a bound for a broken run, not a measurement.
Ausgabe fuehreAus(const std::vector<std::string>& argv, std::chrono::milliseconds frist = 60s) {
    auto prozess = starte(argv);
    const auto ende = prozess->wait(frist);
    Ausgabe ausgabe{ende.has_value(), -1, prozess->out(), prozess->err()};
    if (ende) ausgabe.code = ende->signalled ? 128 + ende->code : ende->code;
    return ausgabe;
}

// Seconds from the first to the last sound of `wav` (sox trims silence below 0.5 % at both ends).
std::optional<double> klingtSekunden(const fs::path& wav) {
    const Ausgabe sox = fuehreAus({"sox", wav.string(), "-n", "silence", "1", "0.001", "0.5%",
                                   "reverse", "silence", "1", "0.001", "0.5%", "reverse", "stat"});
    std::smatch treffer;
    static const std::regex laenge(R"(Length \(seconds\):\s*([0-9.]+))");
    if (sox.code != 0 || !std::regex_search(sox.err, treffer, laenge)) return std::nullopt;
    return std::stod(treffer[1]);
}

std::optional<double> hoechsterPegel(const fs::path& wav) {
    const Ausgabe sox = fuehreAus({"sox", wav.string(), "-n", "stat"});
    std::smatch treffer;
    static const std::regex pegel(R"(Maximum amplitude:\s*([0-9.]+))");
    if (sox.code != 0 || !std::regex_search(sox.err, treffer, pegel)) return std::nullopt;
    return std::stod(treffer[1]);
}

Stimmenkatalog::Stimme hanna() { return Stimmenkatalog::alle().front(); }

class StimmprobeSitzung : public ::testing::Test {
protected:
    void SetUp() override {
        char vorlage[] = "/tmp/tessora-stimmprobe-XXXXXX";
        ASSERT_NE(::mkdtemp(vorlage), nullptr);
        ordner = vorlage;
        const Ausgabe geladen = fuehreAus({"pactl", "load-module", "module-null-sink",
                                           std::string("sink_name=") + senke});
        ASSERT_EQ(geladen.code, 0) << geladen.err;
        ASSERT_EQ(fuehreAus({"pactl", "set-default-sink", senke}).code, 0);
        ASSERT_TRUE(test::waitUntil(
            [] {
                return fuehreAus({"pw-metadata", "-n", "default", "0", "default.audio.sink"})
                           .out.find(std::string("\"name\":\"") + senke + "\"") !=
                       std::string::npos;
            },
            20s, test::Sleep{100ms}));
    }
    void TearDown() override {
        std::error_code fehler;
        fs::remove_all(ordner, fehler);
    }

    fs::path ordner;
};

TEST_F(StimmprobeSitzung, EveryCatalogueVoiceHasAnAacStandInThatSaysSo) {
    for (const Stimmenkatalog::Stimme& stimme : Stimmenkatalog::alle()) {
        SCOPED_TRACE(stimme.id());
        const auto datei = Stimmprobe::url(stimme, bundle);
        ASSERT_TRUE(datei);
        const Ausgabe ffprobe = fuehreAus(
            {"ffprobe", "-v", "error", "-show_entries",
             "stream=codec_name:format=duration:format_tags=comment", "-of", "json",
             datei->string()});
        ASSERT_EQ(ffprobe.code, 0) << ffprobe.err;
        const auto json = nlohmann::json::parse(ffprobe.out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << ffprobe.out;
        ASSERT_EQ(json["streams"].size(), 1u);
        EXPECT_EQ(json["streams"][0]["codec_name"], "aac");
        const double dauer = std::stod(json["format"]["duration"].get<std::string>());
        EXPECT_GE(dauer, 1.5);
        EXPECT_LE(dauer, 8.0);
        EXPECT_EQ(json["format"]["tags"]["comment"], "espeak-ng-Ersatz für die Stimme " + stimme.id());
    }
}

TEST_F(StimmprobeSitzung, ProbePlaysTheSampleOnTheDefaultOutputForItsLength) {
    // the sample's own span of sound, to compare the recording with
    const auto probe = Stimmprobe::url(hanna(), bundle);
    ASSERT_TRUE(probe);
    const fs::path vorlage = ordner / "vorlage.wav";
    ASSERT_EQ(fuehreAus({"ffmpeg", "-nostdin", "-v", "error", "-i", probe->string(), "-ac", "1",
                         "-ar", "48000", vorlage.string()})
                  .code,
              0);
    const auto soll = klingtSekunden(vorlage);
    ASSERT_TRUE(soll);

    const fs::path aufnahme = ordner / "monitor.wav";
    const auto groesse = [&] {
        struct stat info {};
        return ::stat(aufnahme.c_str(), &info) == 0 ? info.st_size : off_t(0);
    };
    auto rekorder = starte({"pw-record", "--channels", "1", "--format", "s16", "--rate", "48000",
                            "--target", senke, "-P", "{ stream.capture.sink = true }",
                            aufnahme.string()});
    // recording once the monitor delivers: a fifth of a second behind the 44-byte header
    ASSERT_TRUE(test::waitUntil([&] { return groesse() >= 44 + 48000 * 2 / 5; }, 30s,
                                test::Sleep{20ms}));
    const Ausgabe gespielt = fuehreAus({SYSTEMSPRACHE_PROBE, "probe", "de", "F2"});
    ASSERT_TRUE(gespielt.beendet);
    EXPECT_EQ(gespielt.code, 0) << gespielt.err;
    // the end of the sample reaches the file a little after the drain: another fifth of a second
    const off_t nachher = groesse() + 48000 * 2 / 5;
    EXPECT_TRUE(test::waitUntil([&] { return groesse() >= nachher; }, 30s, test::Sleep{20ms}));
    rekorder->terminate();

    const auto pegel = hoechsterPegel(aufnahme);
    ASSERT_TRUE(pegel);
    EXPECT_GT(*pegel, 0.1) << "the monitor stayed silent";
    const auto ist = klingtSekunden(aufnahme);
    ASSERT_TRUE(ist);
    // A slow machine can only stretch the sound with gaps, never shorten it.
    EXPECT_GE(*ist, *soll * 0.9) << "sound for " << *ist << " s of " << *soll << " s";
}

TEST_F(StimmprobeSitzung, RealStimmprobeEndsByItselfAndASecondPressStops) {
    test::qtTestApp();
    base::MainQueue haupt;
    Stimmprobe stimmprobe(&StimmprobenSpieler::pipeWire, bundle, haupt);
    std::vector<QString> werte;
    QObject::connect(&stimmprobe, &Stimmprobe::spieltGeaendert,
                     [&] { werte.push_back(stimmprobe.spieltText()); });

    stimmprobe.spiele(hanna());
    EXPECT_EQ(stimmprobe.spielt(), "de-F2");
    ASSERT_TRUE(test::pumpUntil([&] { return !stimmprobe.spielt(); }, 60s));
    EXPECT_EQ(werte, (std::vector<QString>{"de-F2", ""}));
    EXPECT_EQ(stimmprobe.player(), nullptr);

    werte.clear();
    stimmprobe.spiele(hanna());
    EXPECT_EQ(stimmprobe.spielt(), "de-F2");
    stimmprobe.spiele(hanna());
    EXPECT_EQ(stimmprobe.spielt(), std::nullopt);
    EXPECT_EQ(stimmprobe.player(), nullptr);
    // whatever the stopped player had still posted changes nothing
    base::MainQueue::drain();
    EXPECT_EQ(werte, (std::vector<QString>{"de-F2", ""}));
}

}  // namespace
}  // namespace tessora
