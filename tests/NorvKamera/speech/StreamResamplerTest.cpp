/*
 * Checks a resampler that works on a stream block by block and carries its fractional read
 * position and sample history from one call to the next. The `resample` helper pushes a whole
 * signal through a fresh instance, so tests can compare different block splits or check the output
 * against a known curve. Other tests call `process` directly to pin the samples returned per call,
 * the cap at the maximum block length and the plain copy at equal rates.
 */
#include "NorvKamera/speech/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessora {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Computes each phase from the index instead of adding up steps, so rounding errors do not grow
// over long signals. The peak is 0.5.
std::vector<float> sine(std::size_t count, double hz, double rate) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    }
    return samples;
}

// Runs the whole input through a fresh resampler in blocks of the given sizes, cycling.
std::vector<float> resample(double from, double to, const std::vector<float>& input,
                            const std::vector<std::int64_t>& blocks) {
    StreamResampler resampler(1024, from, to);
    // `step()` is the input distance per output, so a full block gives about 1024 / step samples.
    // From 48000 to 16000 the step is 3: 341.33 rounds up to 342, and 2 more cover the position
    // carried over, making 344.
    std::vector<float> chunk(static_cast<std::size_t>(std::ceil(1024 / resampler.step()) + 2));
    std::vector<float> output;
    std::size_t at = 0;
    // `at` advances by the number offered, not by what was consumed, so no block size may exceed
    // the resampler's maximum of 1024 or input would be skipped. The size list must not be empty,
    // because it is indexed modulo its length.
    for (std::size_t b = 0; at < input.size(); ++b) {
        const auto n = std::min<std::int64_t>(blocks[b % blocks.size()],
                                              std::int64_t(input.size() - at));
        const std::int64_t got = resampler.process(input.data() + at, n, chunk.data());
        output.insert(output.end(), chunk.begin(), chunk.begin() + got);
        at += std::size_t(n);
    }
    return output;
}

// Guards the endless loop and the reads outside the work buffer that a zero, negative, NaN or
// infinite rate caused.
TEST(StreamResamplerTest, RefusesRatesAndBlockLengthsNamingTheValue) {
    struct Case {
        std::int64_t maxInput;
        double from;
        double to;
        // Compared as a prefix: one row per rate spells out the allowed range in full, the others
        // only need to name the right value.
        std::string message;
    };
    const Case cases[] = {
        {1024, 0, 16000, "Eingangsrate 0 Hz ungültig: erlaubt sind 1000 bis 768000 Hz"},
        {1024, -1, 16000, "Eingangsrate -1 Hz ungültig"},
        {1024, nan, 16000, "Eingangsrate nan Hz ungültig"},
        {1024, inf, 16000, "Eingangsrate inf Hz ungültig"},
        {1024, -inf, 16000, "Eingangsrate -inf Hz ungültig"},
        {1024, 999.5, 16000, "Eingangsrate 999.5 Hz ungültig"},
        {1024, 768001, 16000, "Eingangsrate 768001 Hz ungültig"},
        {1024, 48000, 0, "Ausgangsrate 0 Hz ungültig: erlaubt sind 1000 bis 768000 Hz"},
        {1024, 48000, -1, "Ausgangsrate -1 Hz ungültig"},
        {1024, 48000, nan, "Ausgangsrate nan Hz ungültig"},
        {1024, 48000, inf, "Ausgangsrate inf Hz ungültig"},
        {0, 48000, 16000, "Größte Blocklänge 0 ungültig: mindestens 1 Abtastwert"},
        {-3, 48000, 16000, "Größte Blocklänge -3 ungültig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            StreamResampler(c.maxInput, c.from, c.to);
            // Reached only when the constructor throws nothing. Catching by hand instead of using
            // EXPECT_THROW lets the test look at the message too.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith(c.message));
        }
    }
    // Both ends of the rate range are allowed, as is a block length of 1.
    EXPECT_NO_THROW(StreamResampler(1, 1000, 768000));
    EXPECT_NO_THROW(StreamResampler(1, 768000, 1000));
}

TEST(StreamResamplerTest, EqualRatesCopyBitForBitUpToMaxInput) {
    std::vector<float> input = sine(100, 440, 48000);
    // Values that arithmetic could change unnoticed: filtering might flush the denormal to zero or
    // turn -0 into +0. Since -0 == +0 holds for floats, the check below compares bytes.
    input[7] = std::numeric_limits<float>::denorm_min();
    input[8] = -0.0f;
    StreamResampler resampler(64, 48000, 48000);
    EXPECT_TRUE(resampler.filters().empty());
    // 9 lies far outside the sine's ±0.5, so finding it at index 64 shows that nothing was written
    // past the accepted 64 samples.
    std::vector<float> output(100, 9.0f);
    ASSERT_EQ(resampler.process(input.data(), 100, output.data()), 64);
    EXPECT_EQ(std::memcmp(output.data(), input.data(), 64 * sizeof(float)), 0);
    EXPECT_EQ(output[64], 9.0f);
    // in place, and a negative count consumes nothing
    std::vector<float> same = input;
    EXPECT_EQ(resampler.process(same.data(), 10, same.data()), 10);
    EXPECT_EQ(same, input);
    EXPECT_EQ(resampler.process(input.data(), -5, output.data()), 0);
}

TEST(StreamResamplerTest, ThirdOfTheInputAt48To16In341Or342SampleCalls) {
    StreamResampler resampler(1024, 48000, 16000);
    // Lowering the rate needs a low-pass first, or content above 8 kHz, half the new rate, would
    // fold back into the audible result. Equal rates need none, hence the empty list in the test
    // above.
    EXPECT_EQ(resampler.filters().size(), 4u);
    const std::vector<float> input = sine(1024 * 50, 1000, 48000);
    std::vector<float> output(344);
    std::int64_t total = 0;
    for (std::size_t at = 0; at < input.size(); at += 1024) {
        const std::int64_t got = resampler.process(input.data() + at, 1024, output.data());
        // 1024 / 3 is 341.33, so the fraction left over from each call decides whether the next
        // one yields 341 or 342. Over 50 blocks this must add up to 51200 / 3, about 17066.7.
        EXPECT_TRUE(got == 341 || got == 342) << got;
        total += got;
    }
    EXPECT_NEAR(double(total), input.size() / 3.0, 1.0);
}

TEST(StreamResamplerTest, LongerBlockConsumesOnlyMaxInput) {
    const std::vector<float> input = sine(300, 500, 44100);
    StreamResampler whole(100, 44100, 48000);
    // 100 samples from 44100 to 48000 give about 109 outputs, so 200 is ample. Both vectors start
    // as zeros, which makes comparing them whole also show that the unused tails stayed untouched.
    std::vector<float> a(200);
    std::vector<float> b(200);
    const std::int64_t gotA = whole.process(input.data(), 300, a.data());
    StreamResampler cut(100, 44100, 48000);
    const std::int64_t gotB = cut.process(input.data(), 100, b.data());
    ASSERT_EQ(gotA, gotB);
    EXPECT_EQ(a, b);
}

// Blocks of one or two samples make n - 3 negative; as unsigned it wrapped and read past the
// block.
TEST(StreamResamplerTest, BlockSplittingGivesTheSameStream) {
    struct Case {
        double from;
        double to;
        std::vector<std::int64_t> blocks;
    };
    // 341 + 341 + 341 + 1 makes 1024, so those runs meet the reference's block borders again after
    // every fourth call. With blocks of 1, each interpolation has to take its neighbouring samples
    // from earlier calls.
    const Case cases[] = {
        {48000, 16000, {341, 341, 341, 1}},
        {16000, 48000, {341, 341, 341, 1}},
        {44100, 48000, {1, 2, 1000, 2, 1}},
        {48000, 44100, {2, 1, 7, 1024}},
        {24000, 48000, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const std::vector<float> input = sine(20000, 997, c.from);
        const std::vector<float> reference = resample(c.from, c.to, input, {1024});
        const std::vector<float> split = resample(c.from, c.to, input, c.blocks);
        // A read position that lands on a whole sample within rounding may be produced by the
        // last call or still be pending at the end.
        ASSERT_NEAR(double(split.size()), double(reference.size()), 1.0);
        for (std::size_t i = 0; i < std::min(split.size(), reference.size()); ++i) {
            ASSERT_NEAR(split[i], reference[i], 1e-6) << i;
        }
    }
}

// Catmull-Rom reproduces a straight line, so up-conversion of a ramp shows that output j lies at
// input position j × step, starting at input sample 0.
TEST(StreamResamplerTest, UpConversionReadsAtMultiplesOfTheStep) {
    std::vector<float> ramp(3000);
    // Whole numbers divided by a power of two are exact in float, so any deviation comes from the
    // resampler.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 4096.0f;
    for (const double from : {16000.0, 24000.0, 44100.0}) {
        SCOPED_TRACE(from);
        const std::vector<float> output = resample(from, 48000, ramp, {1024});
        const double step = from / 48000;
        ASSERT_GT(output.size(), 100u);
        EXPECT_EQ(output[0], 0.0f);
        // Starts at input position 1, for instance j = 3 when going from 16000 to 48000. Before
        // that the interpolation also reaches for the sample ahead of the start, which is 0 and
        // not on the ramp, so those outputs are slightly off the line.
        for (std::size_t j = std::size_t(std::ceil(1 / step)); j < output.size(); ++j) {
            ASSERT_NEAR(output[j], double(j) * step / 4096.0, 2e-6) << j;
        }
    }
}

TEST(StreamResamplerTest, ConstantInputKeepsItsValue) {
    const std::vector<float> constant(48000, 0.25f);
    for (const auto& [from, to] : {std::pair{44100.0, 48000.0}, std::pair{48000.0, 16000.0},
                                   std::pair{96000.0, 48000.0}, std::pair{16000.0, 48000.0}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const std::vector<float> output = resample(from, to, constant, {1024});
        // up: exact once past the zero history; down: once the low-pass has settled
        const bool up = to > from;
        for (std::size_t j = output.size() / 2; j < output.size(); ++j) {
            // A tolerance of 0 demands equality when raising the rate; the low-pass used when
            // lowering it may leave a small rounding error.
            ASSERT_NEAR(output[j], 0.25f, up ? 0.0f : 1e-5f) << j;
        }
        if (up) {
            // Output 4 lies at input position 1.33 from 16000 and 3.68 from 44100, both beyond the
            // reach of the zero history.
            EXPECT_EQ(output[4], 0.25f);
        }
    }
}

}  // namespace
}  // namespace tessora
