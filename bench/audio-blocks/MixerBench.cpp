// The voice-over mixer per 10 ms render block (target: at most 10 µs) and the sample ring's
// write and read of one largest block.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/VoiceOverMischer.h"

namespace {

using tessora::TonRing;
using tessora::VoiceOverMischer;

// Two timings that share the synthetic sine source below. The mixer case settles the ducking
// first, clears the mixer's counters, then mixes blocks while topping up the ring off the clock.
// The ring case pairs one write with one equal read, so its fill level stays constant.
constexpr double rate = 48000;
constexpr std::int64_t block = 480;

std::vector<float> sine(std::int64_t count, double hz, double amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The phase comes from the index, so no rounding error builds up over long buffers. For
        // 300 Hz, 480 samples hold exactly 300 * 480 / 48000 = 3 periods, so the repeated original
        // block joins without a jump.
        samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    }
    return samples;
}

// A voice always present over a loud, ducked original; their peaks together pass 0.8, so the
// limiter works on some samples of every block.
void mischePerBlock(benchmark::State& state) {
    // With the original scaled by 0.178, the peaks add up to 0.7 + 0.9 * 0.178 = 0.86.
    VoiceOverMischer mischer(rate, std::make_shared<VoiceOverMischer::Pegel>(0.178f), {});
    TonRing ring(1 << 23);
    // As long as the whole ring, so no refill can read past the end of the voice.
    const std::vector<float> voice = sine(ring.capacity(), 1000, 0.7);
    const std::vector<float> original = sine(block, 300, 0.9);
    std::vector<float> samples(original.size());
    const auto refill = [&] { ring.write(voice.data(), ring.capacity() - ring.available()); };
    refill();
    for (int i = 0; i < 100; ++i) {  // settle at the duck level
        // mische works in place, so the input must be restored before each call.
        samples = original;
        mischer.mische(samples.data(), VoiceOverMischer::mitOriginal, block, ring, 0);
    }
    // Drops the counts of the settling blocks; the ratios below then cover the measured blocks
    // alone.
    mischer.duckedFrames.exchange(0);
    mischer.clippedFrames.exchange(0);
    mischer.totalFrames.exchange(0);

    for (auto _ : state) {
        if (ring.available() < block) {
            // Keeps the large copy into the ring out of the block time.
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
        std::memcpy(samples.data(), original.data(), sizeof(float) * original.size());
        mischer.mische(samples.data(), VoiceOverMischer::mitOriginal, block, ring, 1000.0);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    const double total = double(mischer.totalFrames.exchange(0));
    state.counters["ducked"] = double(mischer.duckedFrames.exchange(0)) / total;
    state.counters["limited"] = double(mischer.clippedFrames.exchange(0)) / total;
}
BENCHMARK(mischePerBlock)->Unit(benchmark::kNanosecond);

void tonRingWriteRead1024(benchmark::State& state) {
    TonRing ring(16384);
    const std::vector<float> source = sine(1024, 440, 0.5);
    std::vector<float> destination(1024);
    for (auto _ : state) {
        ring.write(source.data(), 1024);
        ring.read(destination.data(), 1024, 0);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(tonRingWriteRead1024)->Unit(benchmark::kNanosecond);

}  // namespace
