// The voice chain on the microphone's 10 ms blocks at 48 kHz, one benchmark per profile, in ns per
// block with its real-time factor and added latency; the neural voice processor on the generated
// reference model (block 320, look-ahead 80) per 480 samples, with its latency; Resampler3 per
// 1024 samples each way. The goals close the output as ZIEL lines.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CharacterVoice/NeuralVoiceProcessor.h"
#include "CharacterVoice/Noise.h"
#include "CharacterVoice/Resampler3.h"
#include "CharacterVoice/VoiceProcessor.h"
#include "CharacterVoice/VoiceProfile.h"

namespace {

using namespace tessora;

constexpr std::int64_t blockSamples = 480;  // 10 ms at 48 kHz
// Both goals are the same limit: 100,000 ns for a block of 10 ms is 100 times real time. Change
// them together.
constexpr double goalNanoseconds = 100'000;
constexpr double goalRealTime = 100;
// Filled by Collector while the benchmarks run and read by main afterwards, keyed by profile id.
std::map<std::string, double> nanosecondsPerBlock;

// A tone of about 400 Hz at 48 kHz (0.0523 radians per sample) whose loudness is varied by noise.
// The noise is built with the same argument each time, so the benchmarks share one kind of input.
std::vector<float> speechLike(std::size_t count) {
    Noise noise(5);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = 0.3f * std::sin(float(i) * 0.0523f) * (0.6f + 0.4f * noise.next());
    return out;
}

// 10 ms blocks of a second of speech-like sound, one per iteration.
template <class Processor>
void runBlocks(benchmark::State& state, Processor& processor) {
    const std::vector<float> source = speechLike(48000);
    std::vector<float> block(blockSamples);
    std::size_t at = 0;
    for (auto _ : state) {
        // The processor overwrites the block in place, so it is refilled each time; otherwise it
        // would be fed its own output. The copy is part of the measured time.
        std::copy_n(source.begin() + std::ptrdiff_t(at), blockSamples, block.begin());
        processor.process(block.data(), blockSamples);
        benchmark::DoNotOptimize(block.data());
        // Wraps at 47520, so the last start is 47040 and the copy stays inside the 48000 samples.
        at = (at + blockSamples) % (source.size() - blockSamples);
    }
}

// The profile is read through the pointer registered in main, so it must live until the benchmarks
// have run.
void profileBlock(benchmark::State& state, const VoiceProfile* profile) {
    VoiceProcessor processor(*profile, 48000);
    runBlocks(state, processor);
    state.counters["latenz_ms"] = processor.latency() * 1000;
    state.SetItemsProcessed(state.iterations() * blockSamples);
}

// Runs the generator only if the model file is absent; after changing the generator, delete the
// folder to get new fixtures. A failed run is just reported and the path returned anyway, leaving
// the error to neuralBlock.
std::filesystem::path referenceModel() {
    const std::filesystem::path folder = std::filesystem::path(TESSORA_BINARY_DIR) / "fixtures" / "CharacterVoice";
    if (!std::filesystem::exists(folder / "referenz" / "modell.onnx")) {
        const std::string command = "/usr/bin/python3 '" TESSORA_SOURCE_DIR
                                    "/tests/fixtures/CharacterVoice/make_fixtures.py' '" +
                                    folder.string() + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_voice: no fixtures\n");
    }
    return folder / "referenz";
}

// The cache variable is set before the model is created and stays set for the rest of the process.
void neuralBlock(benchmark::State& state) {
    ::setenv("XDG_CACHE_HOME", (std::filesystem::path(TESSORA_BINARY_DIR) / "bench-cache").c_str(), 1);
    auto voice = NeuralVoice::create(referenceModel());
    if (!voice) {
        state.SkipWithError(voice.error().describe().c_str());
        return;
    }
    NeuralVoiceProcessor processor(std::shared_ptr<NeuralVoice>(std::move(*voice)));
    runBlocks(state, processor);
    state.counters["latenz_ms"] = processor.latency() * 1000;
    state.counters["latenz_samples"] = processor.latency() * 48000;
}

void decimate(benchmark::State& state) {
    Resampler3 r(63, 7200, 48000);
    const std::vector<float> in = speechLike(1024);
    // A third of 1024 is 341.3, rounded up to 342.
    std::vector<float> out(342);
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.decimate(in.data(), 1024, out.data()));
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

void interpolate(benchmark::State& state) {
    Resampler3 r(63, 7200, 48000);
    const std::vector<float> in = speechLike(1024);
    std::vector<float> out(3 * 1024);
    for (auto _ : state) {
        r.interpolate(in.data(), 1024, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input samples, as decimate does, not the three times as many written.
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Keeps each profile's time per block (the median when repeated), for the ZIEL lines.
class Collector : public benchmark::ConsoleReporter {
public:
    // With repetitions the single runs are reported before their aggregates, so the median
    // overwrites their values; mean and deviation are skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // Matches at position 0 only, so NeuralVoiceProcessor is left out.
            if (name.rfind("VoiceProcessor/", 0) != 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // The prefix is 15 characters long. Aggregates carry a suffix, so
            // "VoiceProcessor/x_median" gives "x"; an id is therefore kept only up to its first
            // underscore.
            const std::string profile = name.substr(15, name.find('_', 15) == std::string::npos
                                                            ? std::string::npos
                                                            : name.find('_', 15) - 15);
            // This time is in the benchmark's own unit, so the profiles must stay registered in
            // nanoseconds.
            nanosecondsPerBlock[profile] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The name's prefix must match the one Collector looks for, or the profile gets no ZIEL line.
    for (const VoiceProfile& profile : VoiceProfile::all())
        benchmark::RegisterBenchmark(("VoiceProcessor/" + profile.id).c_str(), profileBlock, &profile)
            ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("NeuralVoiceProcessor/referenz_480", neuralBlock)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Resampler3/decimate_1024", decimate)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Resampler3/interpolate_1024", interpolate)->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf("\n");
    for (const auto& [profile, ns] : nanosecondsPerBlock) {
        // 10e6 ns is 10 ms, so a block that takes 50,000 ns runs at 200 times real time.
        const double realTime = 10e6 / ns;  // a block is 10 ms
        const bool met = ns <= goalNanoseconds && realTime >= goalRealTime;
        std::printf("ZIEL Stimme %s je 10-ms-Block: %.1f µs, %.0f × Echtzeit (Ziel ≤ %.0f µs, ≥ %.0f ×) %s\n",
                    profile.c_str(), ns / 1000, realTime, goalNanoseconds / 1000, goalRealTime,
                    met ? "erreicht" : "verfehlt");
    }
    return 0;
}
