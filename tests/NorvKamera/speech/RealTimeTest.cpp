// The blocks that run inside audio callbacks take all their memory at construction; their
// process calls are noexcept and allocate nothing.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "NorvKamera/speech/DelayLine.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "NorvKamera/speech/SystemtonQuelle.h"

namespace tessora {
namespace {

// Two separate proofs: noexcept is settled at compile time, allocations are counted while the
// blocks run. The resamplers cover a falling, a rising and an equal rate.
TEST(RealTimeTest, ProcessCallsNeitherAllocateNorThrow) {
    std::vector<StreamResampler> resamplers;
    resamplers.emplace_back(1024, 48000, 16000);
    resamplers.emplace_back(1024, 16000, 48000);
    resamplers.emplace_back(1024, 44100, 44100);
    DelayLine line(9600);
    line.setDelay(60);
    // The operand of noexcept is not evaluated, so the null pointers are never used.
    static_assert(noexcept(resamplers[0].process(nullptr, 0, nullptr)));
    static_assert(noexcept(line.process(nullptr, 0)));
    static_assert(noexcept(line.setDelay(0)));

    std::vector<float> input(1024);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = float(std::sin(0.01 * double(i)));
    // Sized for the rising rate: 1024 samples at 16 kHz become about 3072 at 48 kHz.
    std::vector<float> output(3 * 1024 + 2);
    // Taken after all vectors and blocks are built, so that their own allocations do not count.
    const std::size_t before = testing::allocationsSoFar();
    for (int block = 0; block < 50; ++block) {
        for (StreamResampler& r : resamplers) r.process(input.data(), 1024, output.data());
        line.process(input.data(), 1024);
        // Changes the delay between blocks, from 0 to 49 ms, so that this path is counted too.
        line.setDelay(block);
    }
    EXPECT_EQ(testing::allocationsSoFar(), before);
    // and the counter does see an allocation
    const std::vector<float> one(1);
    EXPECT_GT(testing::allocationsSoFar(), before);
}

TEST(RealTimeTest, TapCallbackNeitherAllocatesNorThrows) {
    auto erkennung = std::make_shared<TonRing>(1 << 12);
    auto original = std::make_shared<TonRing>(1 << 12);
    // 44.1 kHz: both resamplers convert; the rings fill up and drop, which costs nothing either.
    SystemtonQuelle::Verarbeiter verarbeiter(44100, erkennung, original);
    static_assert(noexcept(verarbeiter.verarbeite(nullptr, 0)));

    std::vector<float> stereo(2 * 3000);
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = float(std::sin(0.01 * double(i)));
    // The same 6000 floats are offered in two layouts: one buffer with two interleaved channels,
    // then two buffers with one channel each. Sizes are given in bytes, not in samples.
    const SystemtonQuelle::Verarbeiter::Puffer interleaved{
        stereo.data(), std::uint32_t(stereo.size() * sizeof(float)), 2};
    const SystemtonQuelle::Verarbeiter::Puffer separat[] = {
        {stereo.data(), 3000 * sizeof(float), 1}, {stereo.data() + 3000, 3000 * sizeof(float), 1}};
    const std::size_t before = testing::allocationsSoFar();
    for (int cycle = 0; cycle < 20; ++cycle) {
        verarbeiter.verarbeite(&interleaved, 1);
        verarbeiter.verarbeite(separat, 2);
    }
    EXPECT_EQ(testing::allocationsSoFar(), before);
    // Nothing reads the rings, so the 40 calls of 3000 frames must overflow them; this confirms
    // that dropping took place during the counted stretch.
    EXPECT_GT(original->dropped(), 0);
}

}  // namespace
}  // namespace tessora
