/*
 * Checks click removal on synthetic signals whose flaw sits at a known sample: conversion between
 * rates, the events found with their millisecond and kind, and the gain laid over them. Noise with
 * one full-scale sample serves as a click, a tone that stops dead as an abrupt end. The event
 * tests first ask findeEreignisse what it sees, then run entknacke on the same input and compare
 * the output with the input times an expected gain. Detection works at 24 kHz, while the gain is
 * applied at the input's own rate.
 */
#include "NorvKamera/speech/Entknacker.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Art = Entknacker::Art;

// Uniform values between -1 and 1 have an RMS of 1/sqrt(3), so the factor sqrt(3) brings the
// result to the requested level; peaks reach about 1.73 times the RMS. The fixed seed keeps the
// samples the same from run to run.
std::vector<float> noise(std::size_t count, double rms, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<float> samples(count);
    for (float& s : samples) s = float(uniform(random) * rms * std::sqrt(3.0));
    return samples;
}

std::vector<float> tone(std::size_t count, double hz, double rate, double amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    }
    return samples;
}

TEST(EntknackerTest, RawValuesOfTheKinds) {
    EXPECT_EQ(Entknacker::rohwert(Art::impuls), "impuls");
    EXPECT_EQ(Entknacker::rohwert(Art::abriss), "abriss");
    EXPECT_EQ(Entknacker::rohwert(Art::plosiv), "plosiv");
    EXPECT_EQ(Entknacker::rohwert(Art::einsatz), "einsatz");
    EXPECT_EQ(Entknacker::rohwert(Art::hart), "hart");
}

// Rates that are not finite or reach 2^31 once rounded are refused like rates below 1: their
// products with the ratio terms overflowed.
TEST(EntknackerTest, ResamplingRefusesUnusableRatesAndKeepsEqualOnes) {
    const std::vector<float> samples = noise(100, 0.1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rates are rounded before they are judged: 0.4 becomes 0 and is refused, and 2147483647.5
    // becomes 2^31, just past the largest accepted rate. An empty result is the only sign of
    // refusal.
    for (const auto& [from, to] : {std::pair{0.0, 24000.0}, std::pair{24000.0, 0.4},
                                   std::pair{-1.0, 24000.0}, std::pair{nan, 24000.0},
                                   std::pair{24000.0, inf}, std::pair{2147483648.0, 24000.0},
                                   std::pair{24000.0, 2147483647.5}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        EXPECT_TRUE(Entknacker::neuAbtasten(samples, from, to).empty());
    }
    EXPECT_TRUE(Entknacker::neuAbtasten({}, 44100, 24000).empty());
    const std::vector<double> same(samples.begin(), samples.end());
    EXPECT_EQ(Entknacker::neuAbtasten(samples, 24000, 24000), same);
    // Both rates round to 24000, so the samples come back merely widened to double, with no filter
    // applied.
    EXPECT_EQ(Entknacker::neuAbtasten(samples, 24000.3, 23999.6), same);
    EXPECT_EQ(Entknacker::neuAbtasten(samples, 2147483647.4, 2147483647), same);
}

// 44101 : 24000 has no common divisor, so a term exceeds 1000 and the ratio is interpolated
// linearly, which reproduces a ramp exactly up to the last sample.
TEST(EntknackerTest, RatioTermsAbove1000InterpolateLinearly) {
    std::vector<float> ramp(4410);
    // Dividing by a power of two keeps each ramp value exact in float, which allows the comparison
    // below to demand equality instead of a tolerance.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 4096;
    const std::vector<double> out = Entknacker::neuAbtasten(ramp, 44101, 24000);
    ASSERT_EQ(out.size(), std::size_t(std::ceil(4410.0 * 24000 / 44101)));
    for (std::size_t j = 0; j < out.size(); ++j) {
        const double u = std::min(double(j) * 44101 / 24000, 4409.0);
        ASSERT_EQ(out[j], double(float(u / 4096))) << j;
    }
}

// Past 2^31 / up input samples the tap index overflowed 32 bits; 23976 -> 24000 has up 1000.
TEST(EntknackerTest, LongInputsKeepTheirTapsPast32BitIndices) {
    const std::size_t count = 2'200'000;
    const std::vector<float> input = tone(count, 100, 23976, 0.5);
    const std::vector<double> out = Entknacker::neuAbtasten(input, 23976, 24000);
    ASSERT_EQ(out.size(), (count * 1000 + 998) / 999);
    // The ratio reduces to 1000 : 999, so 2^31 is passed near input sample 2,147,484. Output 1000
    // lies well before that point; output 2,150,000 maps to input 2,147,850 and lies just after
    // it.
    for (const std::size_t j : {std::size_t{1000}, std::size_t{2'150'000}, std::size_t{2'190'000}}) {
        SCOPED_TRACE(j);
        const double expected = 0.5 * std::sin(2 * M_PI * 100 * double(j) * 999 / 1000 / 23976);
        EXPECT_NEAR(out[j], expected, 1e-3);
    }
}

TEST(EntknackerTest, UnderFortyMillisecondsComesBackUnchanged) {
    // 959 samples are one short of 40 ms at 24 kHz. The full-scale click makes sure that the
    // length, not a lack of anything to find, is what leaves the signal alone.
    std::vector<float> samples = noise(959, 0.003);
    samples[480] = 1;
    EXPECT_TRUE(Entknacker::findeEreignisse(samples, 24000, 15, -45).empty());
    EXPECT_EQ(Entknacker::entknacke(samples, false, 24000), samples);
    // 40 ms at 48 kHz are fewer than 960 samples once at 24 kHz, too
    std::vector<float> at48 = noise(1900, 0.003);
    at48[950] = 1;
    EXPECT_EQ(Entknacker::entknacke(at48, false, 48000), at48);
}

// A click's window runs 1 ms before to 3 ms after its millisecond, with 1 ms linear ramps, and is
// lowered to the level of the quieter side.
TEST(EntknackerTest, ImpulseIsLoweredWithOneMillisecondRamps) {
    for (const double rate : {24000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        // Whole samples per millisecond: 24 at 24 kHz, but 44 at 44.1 kHz, where the fraction is
        // cut off. The window's start is still derived from the true rate, so millisecond 100
        // begins at sample 4410 and not at 4400.
        const auto n = std::size_t(rate / 1000);
        // -54 dBFS: still quiet against the click once it is spread by the 24 kHz conversion
        std::vector<float> input = noise(std::size_t(rate / 5), 0.002);
        const std::size_t click = 100 * n + n / 2;
        input[click] = 1;
        const auto events = Entknacker::findeEreignisse(input, rate, 15, -45);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].millisekunde, 100);
        EXPECT_EQ(events[0].art, Art::impuls);

        const std::vector<float> out = Entknacker::entknacke(input, false, rate);
        const auto s = std::size_t(rate / 10);  // millisecond 100
        const std::size_t a = s - n;
        const std::size_t b = s + 3 * n;
        // The applied gain depends on the noise around the click, so it is read off the click
        // itself, which lies on the flat part of the window. The loop then checks that the whole
        // window follows from this one value.
        const double gain = double(out[click]) / input[click];
        EXPECT_LT(gain, 0.05);
        for (std::size_t i = 0; i < out.size(); ++i) {
            double expected = 1;
            if (i >= a && i < b) {
                const double j = double(i - a);
                if (j < double(n)) {
                    // Dividing by n - 1 makes the ramp include both ends: at 24 kHz its first
                    // sample has gain 1 and its 24th the full reduction.
                    expected = 1 + (gain - 1) * j / double(n - 1);
                } else if (i >= b - n) {
                    expected = gain + (1 - gain) * double(i - (b - n)) / double(n - 1);
                } else {
                    expected = gain;
                }
            }
            ASSERT_NEAR(out[i], input[i] * expected, 1e-7) << i;
        }
        double square = 0;
        // Only the flat two milliseconds between the ramps are measured; with the click still in
        // them, they must come down to about the level of the noise.
        for (std::size_t i = a + n; i < b - n; ++i) square += double(out[i]) * out[i];
        EXPECT_NEAR(std::sqrt(square / double(2 * n)), 0.002, 0.001);
    }
}

TEST(EntknackerTest, ImpulseInTheFirstTwoMillisecondsTakesTheLevelBeforeFromTheFirstSample) {
    std::vector<float> input = noise(4800, 0.003);
    // With nothing ahead of the window, this sample alone gives the level before. At 0.001 it is
    // below the 0.003 noise that follows, so it is the quieter side and decides the gain.
    input[0] = 0.001f;
    input[36] = 1;  // millisecond 1, so the window starts at sample 0
    const auto events = Entknacker::findeEreignisse(input, 24000, 15, -45);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].millisekunde, 1);
    EXPECT_EQ(events[0].art, Art::impuls);
    double square = 0;
    // The window covers 4 ms, 96 samples at 24 kHz. The click dominates its RMS at about 0.102, so
    // the gain comes to roughly 0.001 / 0.102, or 0.01. Sample 36 lies past the 24-sample ramp and
    // had the value 1, so its output equals that gain.
    for (std::size_t i = 0; i < 96; ++i) square += double(input[i]) * input[i];
    const double before = std::sqrt(0.001 * 0.001 + 1e-12);
    const double gain = before / (std::sqrt(square / 96 + 1e-12) + 1e-12);
    const std::vector<float> out = Entknacker::entknacke(input, false, 24000);
    EXPECT_NEAR(out[36], gain, 1e-6);
}

TEST(EntknackerTest, AbruptEndFadesTheLastFifteenMillisecondsWithARaisedCosine) {
    // a 1 kHz tone at -10 dB that stops dead at a zero crossing, after a gentle start
    std::vector<float> input = tone(7200, 1000, 24000, 0.316);
    // The 40 ms fade-in keeps the tone's start from being an event of its own; exactly one event
    // is expected below.
    for (std::size_t i = 0; i < 960; ++i) {
        input[i] = float(input[i] * (0.5 - 0.5 * std::cos(M_PI * double(i) / 960)));
    }
    // A period is 24 samples, so 7200 samples end after 300 whole periods, at millisecond 300. The
    // zeros add 100 ms of silence after the stop.
    input.resize(9600, 0.0f);
    const auto events = Entknacker::findeEreignisse(input, 24000, 15, -45);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].art, Art::abriss);
    EXPECT_EQ(events[0].millisekunde, 300);

    const std::vector<float> out = Entknacker::entknacke(input, false, 24000);
    const std::size_t end = 7200;
    const std::size_t m = 360;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double gain = 1;
        // The fade ends with the tone: 360 samples are 15 ms, running from gain 1 at sample 6840
        // to 0 at 7199.
        if (i >= end - m && i < end) gain = 0.5 + 0.5 * std::cos(M_PI * double(i - (end - m)) / double(m - 1));
        ASSERT_NEAR(out[i], input[i] * gain, 1e-7) << i;
    }
}

TEST(EntknackerTest, FadingTheEnds) {
    struct Case {
        std::size_t count;
        std::size_t in;
        std::size_t out;
    };
    // up to min(count / 4, 2 ms) in and min(count / 4, 15 ms) out; all too short for events
    for (const Case& c : {Case{900, 48, 225}, Case{1900, 96, 475}, Case{5, 1, 1}, Case{3, 0, 0}}) {
        SCOPED_TRACE(c.count);
        const std::vector<float> ones(c.count, 0.5f);
        // 1900 samples need the 48 kHz rate to stay below 40 ms. There 2 ms are 96 samples and 15
        // ms would be 720, so the quarter, 475, limits the fade-out.
        const double rate = c.count > 960 ? 48000 : 24000;
        const std::vector<float> out = Entknacker::entknacke(ones, true, rate);
        for (std::size_t i = 0; i < c.count; ++i) {
            double gain = 1;
            if (i < c.in) {
                // A fade of one sample has no slope, and the formula would divide by zero; its
                // gain is 0. With five samples, the first and last are silenced and the middle
                // three stay.
                gain = c.in == 1 ? 0 : 0.5 - 0.5 * std::cos(M_PI * double(i) / double(c.in - 1));
            } else if (i >= c.count - c.out) {
                const double j = double(i - (c.count - c.out));
                gain = c.out == 1 ? 0 : 0.5 + 0.5 * std::cos(M_PI * j / double(c.out - 1));
            }
            ASSERT_NEAR(out[i], 0.5 * gain, 1e-7) << i;
        }
    }
}

TEST(EntknackerTest, UnusableRateFindsNothingAndFadesOneSample) {
    std::vector<float> input = noise(4800, 0.003);
    input[2412] = 1;
    // At 24 kHz this click would lie in millisecond 100, yet with these rates no event is
    // reported. The fades shrink to their minimum of one sample at either end, which is why the
    // second sample must be untouched. 1e12 is finite but too large, so it is treated like NaN.
    for (const double rate : {std::numeric_limits<double>::quiet_NaN(), 0.0, -24000.0, 1e12}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(Entknacker::entknacke(input, false, rate), input);
        const std::vector<float> faded = Entknacker::entknacke(input, true, rate);
        EXPECT_EQ(faded.front(), 0.0f);
        EXPECT_EQ(faded.back(), 0.0f);
        EXPECT_EQ(faded[1], input[1]);
    }
}

}  // namespace
}  // namespace tessora
