// MicrophoneRenderer::render per 480-frame callback at 48 kHz (10 ms of the real microphone):
// alone, and with everything a meeting with the interpreter and a running clip adds: a speaking
// connection whose translated voice is mixed over the own voice, the delay and an armed clip tap
// that the clip reader keeps draining.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "microphone-ring/MicrophoneRing.h"

namespace tessora {
namespace {

constexpr double rate = 48000;
constexpr std::int64_t callbackFrames = 480;

// A ring of this benchmark's own, removed again at the end.
struct BenchRing {
    std::string name = "/qtz.tessora.mic-bench-" + std::to_string(getpid());
    MicrophoneRingWriter writer{name};

    BenchRing() {
        const std::lock_guard lock(writer.lifecycle);
        writer.open();
    }
    ~BenchRing() {
        writer.close();
        KameraMicUnlink(name.c_str());
    }
};

std::vector<float> voice(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * double(i) / rate));
    }
    return samples;
}

void BM_RenderAlone(benchmark::State& state) {
    BenchRing ring;
    MicrophoneRenderer renderer(ring.writer, nullptr, nullptr, rate);
    const std::vector<float> input = voice(callbackFrames);
    for (auto _ : state) {
        renderer.render(input.data(), callbackFrames, 1, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * callbackFrames);
}
BENCHMARK(BM_RenderAlone);

void BM_RenderSpeakingMixedDelayedIntoAClip(benchmark::State& state) {
    BenchRing ring;
    auto connection = std::make_shared<SprechAnschluss>(
        std::make_shared<TonRing>(1 << 16), std::make_shared<TonRing>(1 << 16),
        VoiceOverMischer::Werte{});
    auto tap = std::make_unique<ClipAudioTap>();
    MicrophoneRenderer renderer(ring.writer, tap.get(), connection, rate);
    renderer.setDelay(60);
    tap->arm();
    const std::vector<float> input = voice(callbackFrames);
    std::vector<float> drained(9600);
    std::vector<float> speech16k(160);
    const std::vector<float> translated = voice(callbackFrames);
    std::uint64_t callback = 0;
    for (auto _ : state) {
        // The translated voice keeps coming, so the mixer has something to mix every time.
        connection->uebersetzung->write(translated.data(), callbackFrames);
        renderer.render(input.data(), callbackFrames, 1,
                        1'000'000'000u + callback++ * 10'000'000u);
        state.PauseTiming();
        // The other ends drain what the renderer gave them, as the recogniser and the clip
        // recorder do on their own threads.
        while (connection->eingang->read(speech16k.data(), 160, 0) > 0) {
        }
        while (tap->read(drained.data(), 9600).count > 0) {
        }
        state.ResumeTiming();
    }
    state.counters["dropped"] = static_cast<double>(tap->droppedFrames());
    state.SetItemsProcessed(state.iterations() * callbackFrames);
}
BENCHMARK(BM_RenderSpeakingMixedDelayedIntoAClip);

}  // namespace
}  // namespace tessora
