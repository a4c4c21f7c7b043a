// The hearing output on a real PipeWire: a 440 Hz original and a 1 kHz voice played into a null
// sink and recorded from its monitor; the original sinks by the default duck level while the
// voice sounds, and the stream's node exists exactly while it plays. The test feeds by what the
// output has taken, not by the clock, so a loaded machine plays the same sound later.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NorvKamera/interpreter/HandQueue.h"
#include "NorvKamera/interpreter/HoerAusgabe.h"
#include "WaitUntil.h"
#include "base/Process.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

constexpr int rate = HoerAusgabe::rate;
constexpr double amplitude = 0.3;
constexpr double stimmeAbS = 2.0;     // after the original began
constexpr double stimmeDauerS = 1.5;
constexpr double spielDauerS = 4.0;

// The session's clients find its daemons through these; nothing else of ours is passed on.
std::vector<std::string> sitzungsUmgebung() {
    static constexpr std::string_view erlaubt[] = {"PATH", "HOME", "XDG_*", "PIPEWIRE_*",
                                                   "DBUS_SESSION_BUS_ADDRESS", "LANG"};
    return base::copyEnvironment(erlaubt);
}

struct Lauf {
    bool ok = false;
    std::string ausgabe;  // stdout and stderr
};

Lauf laufe(const std::vector<std::string>& argv) {
    base::SpawnOptions optionen{.executable = argv.front(),
                                .arguments = {argv.begin() + 1, argv.end()},
                                .environment = sitzungsUmgebung()};
    const auto ergebnis = base::run(optionen);
    if (!ergebnis) return {};
    std::string text(ergebnis->standardOutput.begin(), ergebnis->standardOutput.end());
    text.append(ergebnis->standardError.begin(), ergebnis->standardError.end());
    return {ergebnis->status.succeeded(), std::move(text)};
}

nlohmann::json graph() {
    const auto dump = laufe({"pw-dump"});
    return dump.ok ? nlohmann::json::parse(dump.ausgabe, nullptr, false) : nlohmann::json::array();
}

std::optional<int> knotenId(const nlohmann::json& g, const std::string& name) {
    if (!g.is_array()) return std::nullopt;
    for (const auto& o : g) {
        if (o.value("type", "") == "PipeWire:Interface:Node" &&
            o.value("/info/props/node.name"_json_pointer, "") == name)
            return o.value("id", -1);
    }
    return std::nullopt;
}

bool verbunden(const nlohmann::json& g, int von, int nach) {
    if (!g.is_array()) return false;
    for (const auto& o : g) {
        if (o.value("type", "") == "PipeWire:Interface:Link" &&
            o.value("/info/output-node-id"_json_pointer, -1) == von &&
            o.value("/info/input-node-id"_json_pointer, -1) == nach &&
            o.value("/info/state"_json_pointer, "") == "active")
            return true;
    }
    return false;
}

// Generous: the daemon answers in milliseconds when the machine is idle.
template <class Pruefung>
bool warteAuf(Pruefung pruefung, Uhr::duration frist = 30s) {
    return test::waitUntil([&] { return pruefung(graph()); }, frist, test::Sleep{50ms});
}

// "RMS     amplitude:     0.1234" out of sox's stat report.
std::optional<double> rms(const std::string& bericht) {
    const auto at = bericht.find("RMS     amplitude:");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(bericht.c_str() + at + 18, nullptr);
}

// Where a 1 kHz tone first reaches half its amplitude, by Goertzel over 10 ms windows.
std::optional<double> tonBeginn(const std::vector<float>& proben, double hz) {
    constexpr std::size_t fenster = 480;
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    for (std::size_t start = 0; start + fenster <= proben.size(); start += fenster / 4) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < fenster; ++i) {
            const double s0 = proben[start + i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double staerke = std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / fenster;
        if (staerke > amplitude / 2) return static_cast<double>(start) / rate;
    }
    return std::nullopt;
}

class NullSenke {
public:
    explicit NullSenke(std::string name) : m_name(std::move(name)) {
        m_ok = laufe({"pw-cli", "create-node", "adapter",
                      "{ factory.name=support.null-audio-sink node.name=" + m_name +
                          " media.class=Audio/Sink audio.position=[MONO] object.linger=true }"})
                   .ok;
    }
    ~NullSenke() {
        if (m_ok) laufe({"pw-cli", "destroy", m_name});
    }
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    bool m_ok = false;
};

TEST(HoerAusgabeSessionTest, TheVoiceLowersTheOriginalByTheDuckLevelThroughANullSink) {
    const auto ordner = std::filesystem::temp_directory_path() /
                        ("tessora-hoeren-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    const std::string aufnahme = ordner / "rec.wav";

    NullSenke senke("tessora-hoeren-test-" + std::to_string(::getpid()));
    ASSERT_TRUE(senke.ok());
    std::optional<int> senkeId;
    ASSERT_TRUE(warteAuf([&](const nlohmann::json& g) { return bool(senkeId = knotenId(g, senke.name())); }));
    // Our stream connects to the default sink, as it would to the user's headphones.
    ASSERT_TRUE(laufe({"pw-metadata", "0", "default.configured.audio.sink",
                       "{ \"name\": \"" + senke.name() + "\" }", "Spa:String:JSON"})
                    .ok);

    auto rekorder = base::ChildProcess::spawn(
        {.executable = "pw-record",
         .arguments = {"--target", senke.name(), "-P", "{ stream.capture.sink=true }", "--rate",
                       std::to_string(rate), "--channels", "1", "--format", "f32", aufnahme},
         .environment = sitzungsUmgebung(),
         .stdoutMode = base::StreamMode::null,
         .stderrMode = base::StreamMode::inherit});
    ASSERT_TRUE(rekorder);
    ASSERT_TRUE(warteAuf([&](const nlohmann::json& g) {
        for (const auto& o : g)
            if (o.value("type", "") == "PipeWire:Interface:Link" &&
                o.value("/info/output-node-id"_json_pointer, -1) == *senkeId &&
                o.value("/info/state"_json_pointer, "") == "active")
                return true;
        return false;
    })) << "the monitor was never linked to the recorder";

    TonRing original(131072);
    TonRing stimme(131072);
    auto mischer = std::make_shared<VoiceOverMischer>(
        double{rate},
        std::make_shared<VoiceOverMischer::Pegel>(
            static_cast<float>(std::pow(10.0, VoiceOverMischer::Werte{}.duckDB / 20))),
        VoiceOverMischer::Werte{});
    test::HandQueue haupt("main");
    auto ausgabe = std::make_shared<HoerAusgabe>(mischer, true, original, stimme, haupt);
    const auto gestartet = ausgabe->starte();
    ASSERT_TRUE(gestartet) << gestartet.error().errorDescription();
    std::optional<int> unserId;
    ASSERT_TRUE(warteAuf([&](const nlohmann::json& g) {
        unserId = knotenId(g, HoerAusgabe::knotenName);
        return unserId && verbunden(g, *unserId, *senkeId);
    })) << "node " << HoerAusgabe::knotenName << " never played into the sink";

    // The meeting's original at the pace the output takes it, the voice all at once when the
    // output has played its time's worth of the original. Paced by what the output has read,
    // not by the clock, so a late wake-up of this thread only lowers the lead.
    std::vector<float> ton(static_cast<std::size_t>(spielDauerS * rate));
    for (std::size_t i = 0; i < ton.size(); ++i)
        ton[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 440 * i / rate));
    std::vector<float> stimmTon(static_cast<std::size_t>(stimmeDauerS * rate));
    for (std::size_t i = 0; i < stimmTon.size(); ++i)
        stimmTon[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000 * i / rate));
    // 100 ms ahead: below the output's limit (maxRueckstand), beyond which it drops the oldest.
    constexpr std::int64_t vorlauf = rate / 10;
    static_assert(vorlauf < HoerAusgabe::maxRueckstand);
    std::size_t geschrieben = 0;
    bool stimmeDa = false;
    const auto fuettere = [&] {
        const auto frei =
            static_cast<std::size_t>(std::max<std::int64_t>(0, vorlauf - original.available()));
        const std::size_t stueck = std::min(ton.size() - geschrieben, frei);
        geschrieben += static_cast<std::size_t>(
            original.write(ton.data() + geschrieben, static_cast<std::int64_t>(stueck)));
        if (!stimmeDa && original.readPos() >= static_cast<std::int64_t>(stimmeAbS * rate)) {
            stimme.write(stimmTon.data(), static_cast<std::int64_t>(stimmTon.size()));
            stimmeDa = true;
        }
        std::this_thread::sleep_for(5ms);
    };
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return geschrieben == ton.size() && original.available() == 0 && stimmeDa &&
                   stimme.available() == 0;
        },
        std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(spielDauerS)) + 30s,
        fuettere))
        << "the output took " << original.readPos() << " of " << ton.size() << " samples";
    // The recorder is a moment behind the sink.
    std::this_thread::sleep_for(300ms);

    ausgabe->stoppe();
    EXPECT_TRUE(warteAuf([](const nlohmann::json& g) { return !knotenId(g, HoerAusgabe::knotenName); }))
        << "the node outlived stoppe";
    EXPECT_EQ(haupt.pumpe(), 0) << "stopping asks for no reconnect";
    ASSERT_TRUE(rekorder->terminate());
    ASSERT_TRUE(rekorder->waitFor(10s));

    const std::string roh = ordner / "rec.raw";
    ASSERT_TRUE(laufe({"sox", aufnahme, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", roh}).ok);
    std::ifstream datei(roh, std::ios::binary);
    std::vector<float> proben((std::filesystem::file_size(roh)) / sizeof(float));
    datei.read(reinterpret_cast<char*>(proben.data()), static_cast<std::streamsize>(proben.size() * sizeof(float)));
    const auto stimmeBeginn = tonBeginn(proben, 1000);
    ASSERT_TRUE(stimmeBeginn) << "no voice in the recording";
    ASSERT_GT(*stimmeBeginn, 1.3) << "too little original before the voice";

    const auto bandRms = [&](double start, double laenge) {
        const auto bericht = laufe({"sox", aufnahme, "-n", "trim", std::to_string(start),
                                    std::to_string(laenge), "sinc", "300-600", "stat"});
        return rms(bericht.ausgabe);
    };
    const auto vorher = bandRms(*stimmeBeginn - 1.1, 0.9);
    // After the 200 ms fall, while the voice still sounds.
    const auto waehrend = bandRms(*stimmeBeginn + 0.4, 0.8);
    ASSERT_TRUE(vorher && waehrend);
    ASSERT_GT(*vorher, 0.1) << "the original did not play";
    const double db = 20 * std::log10(*waehrend / *vorher);
    EXPECT_NEAR(db, VoiceOverMischer::Werte{}.duckDB, 2.0) << "before " << *vorher << ", during " << *waehrend;

    std::error_code egal;
    std::filesystem::remove_all(ordner, egal);
}

TEST(HoerAusgabeSessionTest, AStreamThatLosesItsNodeConnectsAgainFromTheMainQueue) {
    TonRing original(131072);
    TonRing stimme(131072);
    auto mischer = std::make_shared<VoiceOverMischer>(
        double{rate}, std::make_shared<VoiceOverMischer::Pegel>(0.2f), VoiceOverMischer::Werte{});
    test::HandQueue haupt("main");
    auto ausgabe = std::make_shared<HoerAusgabe>(mischer, true, original, stimme, haupt);
    const auto gestartet = ausgabe->starte();
    ASSERT_TRUE(gestartet) << gestartet.error().errorDescription();
    std::optional<int> alt;
    ASSERT_TRUE(warteAuf([&](const nlohmann::json& g) { return bool(alt = knotenId(g, HoerAusgabe::knotenName)); }));

    // As when the daemon drops the stream: its state leaves streaming while we are started.
    ASSERT_TRUE(laufe({"pw-cli", "destroy", std::to_string(*alt)}).ok);
    int gelaufen = 0;
    test::waitUntil([&] { return gelaufen > 0; }, 30s, [&] {
        std::this_thread::sleep_for(20ms);
        gelaufen = haupt.pumpe();
    });
    EXPECT_GE(gelaufen, 1) << "no reconnect reached the main queue";
    EXPECT_TRUE(ausgabe->gestartet());
    EXPECT_TRUE(warteAuf([&](const nlohmann::json& g) {
        const auto neu = knotenId(g, HoerAusgabe::knotenName);
        return neu && *neu != *alt;
    })) << "the output did not come back";

    ausgabe->stoppe();
    EXPECT_TRUE(warteAuf([](const nlohmann::json& g) { return !knotenId(g, HoerAusgabe::knotenName); }));
    haupt.pumpe();
    EXPECT_FALSE(ausgabe->gestartet());
}

}  // namespace
}  // namespace tessora
