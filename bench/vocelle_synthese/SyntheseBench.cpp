// Real-time factor of one synthesis (computing seconds ÷ audio seconds) for a 300-character
// chunk at 8 steps and 3 threads, on the generated tts-mini and tts-demo model sets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "vocelle/Stimme.h"
#include "vocelle/TextToSpeech.h"

namespace {

using namespace tessora::vocelle;

// The fixtures once per process, written by the generator the tests use, removed at exit.
struct Fixturen {
    std::filesystem::path ordner =
        std::filesystem::temp_directory_path() / ("vocelle-bench-" + std::to_string(::getpid()));
    bool da = false;

    Fixturen() {
        const std::string befehl = "/usr/bin/python3 '" TESSORA_SOURCE_DIR
                                   "/tests/fixtures/vocelle/make_fixtures.py' '" + ordner.string() + "'";
        da = std::system(befehl.c_str()) == 0;
    }
    ~Fixturen() {
        std::error_code fehler;
        std::filesystem::remove_all(ordner, fehler);
    }
};

const Fixturen& fixturen() {
    static const Fixturen einmal;
    return einmal;
}

// 300 characters of ordinary sentences.
std::string chunk() {
    std::string text;
    while (text.size() < 300) text += "Das ist ein Satz mit einigen Wörtern. ";
    text.resize(300);
    return text;
}

void synthese(benchmark::State& state, const char* satz) {
    if (!fixturen().da) {
        state.SkipWithError("make_fixtures.py failed (python3-onnx, python3-numpy)");
        return;
    }
    const std::filesystem::path ordner = fixturen().ordner / satz;
    auto motor = loadModelSet((ordner / "onnx").string(), 3);
    auto stimme = loadVoiceStyle({(ordner / "voice_styles" / "F2.json").string()});
    if (!motor || !stimme) {
        state.SkipWithError(motor ? stimme.error().c_str() : motor.error().c_str());
        return;
    }
    const std::string text = chunk();
    double audio = 0;
    double rechnen = 0;
    for (auto _ : state) {
        const auto anfang = std::chrono::steady_clock::now();
        auto ergebnis = (*motor)->synthesize({text}, {"de"}, *stimme, 8, 1.0f);
        rechnen += std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        if (!ergebnis) {
            state.SkipWithError(ergebnis.error().c_str());
            return;
        }
        audio += ergebnis->dauern.front();
        benchmark::DoNotOptimize(ergebnis->samples.data());
    }
    state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
    // computing seconds per audio second
    state.counters["rtf"] = rechnen / audio;
}

}  // namespace

BENCHMARK_CAPTURE(synthese, tts_mini, "tts-mini")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(synthese, tts_demo, "tts-demo")->Unit(benchmark::kMillisecond)->UseRealTime();
