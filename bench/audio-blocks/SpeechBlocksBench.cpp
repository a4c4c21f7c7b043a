// StreamResampler on 1024-sample blocks as the audio callbacks cut them, reported as x_realtime
// (input seconds per second of one core; the target is 200 or more), and, for information,
// Entknacker::entknacke on one second of espeak-ng speech at 44.1 kHz.

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvKamera/speech/Entknacker.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "base/Process.h"

namespace {

using namespace tessora;

// Times two speech steps on prepared input. The resampler runs as one continuous stream over a
// loop of noise, keeping its state between blocks, while the click remover gets the same second of
// synthesized speech in every iteration. Both report throughput as a rate counter, and the second
// is skipped with an error when its speech cannot be made.
constexpr std::int64_t block = 1024;

void streamResampler(benchmark::State& state) {
    const auto from = double(state.range(0));
    const auto to = double(state.range(1));
    StreamResampler resampler(block, from, to);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // A whole number of blocks, so the read position wraps to 0 exactly at the end and no block
    // runs past it.
    std::vector<float> input(std::size_t(block) * 16);
    for (float& s : input) s = noise(random);
    // Room for one block's output plus two spare samples: a step of 3 gives ceil(341.33) + 2 =
    // 344.
    std::vector<float> output(std::size_t(std::ceil(double(block) / resampler.step()) + 2));
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.process(input.data() + at, block, output.data()));
        benchmark::ClobberMemory();
        at = (at + std::size_t(block)) % input.size();
    }
    // kIsRate divides the audio seconds by the elapsed time. At 48 kHz a block lasts 21.3 ms, so a
    // factor of 200 leaves about 107 µs per block.
    state.counters["x_realtime"] = benchmark::Counter(
        double(state.iterations()) * double(block) / from, benchmark::Counter::kIsRate);
}
BENCHMARK(streamResampler)
    ->ArgNames({"from", "to"})
    ->Args({48000, 16000})
    ->Args({16000, 48000})
    ->Args({24000, 48000});

// One second of German speech from espeak-ng, converted by sox to 44.1 kHz float; empty when
// either program is missing.
std::vector<float> speechSecond() {
    const std::vector<std::string> environment = base::copyEnvironment();
    const auto wav = base::run({.executable = "espeak-ng",
                                .arguments = {"-v", "de", "--stdout",
                                              "Guten Tag, hier spricht die Stimme des Dolmetschers."},
                                .environment = environment});
    if (!wav || !wav->status.succeeded()) return {};
    // Takes the WAV on standard input and returns headerless little-endian mono floats. Padding
    // one second before trimming to one second gives the full length even for shorter speech; -D
    // turns dithering off, which would add random noise.
    const auto raw = base::run({.executable = "sox",
                                .arguments = {"-D", "-t", "wav", "-", "-t", "f32", "-L", "-r", "44100",
                                              "-c", "1", "-", "pad", "0", "1", "trim", "0", "1"},
                                .environment = environment},
                               wav->standardOutput);
    if (!raw || !raw->status.succeeded()) return {};
    // The division drops any incomplete trailing sample, so the copy stays within both buffers.
    std::vector<float> samples(raw->standardOutput.size() / sizeof(float));
    std::memcpy(samples.data(), raw->standardOutput.data(), samples.size() * sizeof(float));
    return samples;
}

void entknacke(benchmark::State& state) {
    const std::vector<float> speech = speechSecond();
    // Also catches the empty result of a failed program, before anything is timed.
    if (speech.size() != 44100) {
        state.SkipWithError("espeak-ng oder sox fehlt");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Entknacker::entknacke(speech, false, 44100));
    }
    // One iteration handles one second of audio, so iterations per second already are the
    // real-time factor: 5 ms each would give 200.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(entknacke)->Unit(benchmark::kMillisecond);

}  // namespace
