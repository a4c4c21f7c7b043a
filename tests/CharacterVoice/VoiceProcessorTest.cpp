/*
 * Runs whole voice profiles through the processor and checks the resulting samples, the reported
 * delays and the absence of allocations. The processor changes samples in place and carries its
 * state from call to call, so a comparison needs a fresh processor for each run, which processed()
 * supplies. Where two runs must match, they are compared bit for bit. The breath tests subtract a
 * run without breath from one with it, and use a separate activity detector to predict when the
 * breath starts or fades.
 */
#include "CharacterVoice/VoiceProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CharacterVoice/Noise.h"
#include "CharacterVoice/SoftClipper.h"
#include "CharacterVoice/VoiceActivityDetector.h"
#include "NorvKamera/speech/AllocationCounter.h"

namespace tessora {
namespace {

using Kind = VoiceProfile::Filter::Kind;

std::vector<float> sine(double hz, float amplitude, std::int64_t count, double fs) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::int64_t n = 0; n < count; ++n) {
        out[static_cast<std::size_t>(n)] =
            amplitude * static_cast<float>(std::sin(6.283185307179586 * hz * static_cast<double>(n) / fs));
    }
    return out;
}

// Speech-like bursts: loud noise, a tone, and silences long enough for a breath.
std::vector<float> speechAndSilence(double fs) {
    std::vector<float> out;
    // The fixed seed makes the noise the same on each call, so runs can be compared.
    Noise noise(7);
    const auto append = [&](const std::vector<float>& part) { out.insert(out.end(), part.begin(), part.end()); };
    append(sine(220, 0.6f, static_cast<std::int64_t>(0.4 * fs), fs));
    // At 48000 Hz this gap is 57600 samples, more than the 45599 that kommandant waits after the
    // last loud sample before it breathes. The closing gap of 24000 is shorter than that wait.
    append(std::vector<float>(static_cast<std::size_t>(1.2 * fs), 0.0f));
    for (int n = 0; n < static_cast<int>(0.3 * fs); ++n) out.push_back(1.5f * noise.next());
    append(std::vector<float>(static_cast<std::size_t>(0.5 * fs), 0.0f));
    return out;
}

// Takes the samples by value, so the caller's input stays intact and can be fed to a second
// profile.
std::vector<float> processed(const VoiceProfile& profile, std::vector<float> samples, double fs) {
    VoiceProcessor processor(profile, fs);
    processor.process(samples);
    return samples;
}

// Compares bytes because == would treat 0.0 and -0.0 as equal and a NaN as different from itself;
// both occur in the input of the transparency test.
bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(VoiceProcessorTest, OriginalLeavesEverySampleBitIdentical) {
    // Full kommandant settings under the id "original": the id alone must switch processing off.
    // Its 45 ms window would otherwise report a latency of 0.0225 s.
    VoiceProfile loud = VoiceProfile::kommandant();
    loud.id = "original";
    std::vector<float> input = {1.5f, -1.5f, 0.0f, -0.0f, 0.99f, 1e-30f, -3.0f, std::nanf("")};
    for (const VoiceProfile& profile : {VoiceProfile::original(), loud}) {
        SCOPED_TRACE(profile.name);
        VoiceProcessor processor(profile, 48000);
        std::vector<float> samples = input;
        processor.process(samples);
        EXPECT_TRUE(bitIdentical(samples, input));
        // nothing is delayed, so nothing is reported as delay, whatever the pitch settings say
        EXPECT_EQ(processor.latency(), 0.0);
        EXPECT_EQ(processor.maxDelay(), 0.0);
    }
}

TEST(VoiceProcessorTest, NeutralValuesWithAnotherIdAreNotTransparent) {
    const VoiceProfile neutral{"neutral", "Neutral"};
    // small: the clipper's gain 1/tanh(1) and nothing else, below the compressor's threshold
    std::vector<float> small = {0.001f, -0.002f, 0.003f};
    const std::vector<float> out = processed(neutral, small, 48000);
    const SoftClipper clipper(1.0f);
    for (std::size_t i = 0; i < small.size(); ++i) EXPECT_EQ(out[i], clipper.process(small[i]));
    // loud: clamped at first, then held by the -20 dBFS compressor with ratio 3 at
    // 0.1 · (clipper(1.5) / 0.1)^(1/3)
    const std::vector<float> loud = processed(neutral, std::vector<float>(4800, 1.5f), 48000);
    // The first sample meets a compressor that has not yet reduced its gain, so only the final
    // clamp at 0.98 holds it. The last of the 4800 samples, 0.1 s in, shows the settled level.
    EXPECT_EQ(loud.front(), 0.98f);
    EXPECT_NEAR(loud.back(), 0.1f * std::cbrt(clipper.process(1.5f) / 0.1f), 1e-3f);
}

TEST(VoiceProcessorTest, LatencyAndMaxDelayFollowThePitchWindow) {
    struct Row {
        const VoiceProfile& profile;
        double latency;
        double maxDelay;
    };
    // Values are in seconds. Kobold's 25 ms window is 1200 samples, so its latency is 600 / 48000
    // = 0.0125 and its longest delay 1201 / 48000. Original and funk shift by zero semitones and
    // report 0 despite their 40 ms window.
    const Row rows[] = {
        {VoiceProfile::original(), 0, 0},
        {VoiceProfile::kobold(), 0.0125, 1201 / 48000.0},
        {VoiceProfile::cyborg(), 0.015, 1441 / 48000.0},
        {VoiceProfile::kommandant(), 0.0225, 2161 / 48000.0},
        {VoiceProfile::funk(), 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.profile.id);
        const VoiceProcessor processor(r.profile, 48000);
        EXPECT_DOUBLE_EQ(processor.latency(), r.latency);
        EXPECT_DOUBLE_EQ(processor.maxDelay(), r.maxDelay);
        EXPECT_EQ(processor.profile(), r.profile);
        EXPECT_EQ(processor.sampleRate(), 48000);
    }
}

TEST(VoiceProcessorTest, EveryProcessedSampleStaysWithinTheLimit) {
    for (const VoiceProfile& profile : VoiceProfile::all()) {
        // The transparent voice is not clamped and would pass the raised peaks, well above 1,
        // straight through.
        if (profile.id == "original") continue;
        SCOPED_TRACE(profile.id);
        std::vector<float> input = speechAndSilence(48000);
        // +12 dB
        for (float& x : input) x *= 4;
        const std::vector<float> out = processed(profile, input, 48000);
        const auto [low, high] = std::minmax_element(out.begin(), out.end());
        EXPECT_GE(*low, -0.98f);
        EXPECT_LE(*high, 0.98f);
        // Guards against passing with an output that is nearly silent.
        EXPECT_GT(*high, 0.5f);
    }
}

TEST(VoiceProcessorTest, OutputDoesNotDependOnHowTheStreamIsCut) {
    for (const double fs : {48000.0, 44100.0}) {
        const std::vector<float> input = speechAndSilence(fs);
        for (const VoiceProfile& profile : VoiceProfile::all()) {
            SCOPED_TRACE(profile.id + " at " + std::to_string(fs));
            const std::vector<float> whole = processed(profile, input, fs);
            VoiceProcessor processor(profile, fs);
            std::vector<float> pieces = input;
            // The sizes mix empty, single-sample and large calls. A size of 0 leaves the position
            // alone, but the call counter still moves on, so the loop ends.
            const std::int64_t sizes[] = {1, 0, 7, 480, 1024, 4096, 333, 2};
            std::int64_t at = 0;
            for (std::size_t call = 0; at < static_cast<std::int64_t>(pieces.size()); ++call) {
                const std::int64_t count =
                    std::min(sizes[call % std::size(sizes)], static_cast<std::int64_t>(pieces.size()) - at);
                processor.process(pieces.data() + at, count);
                at += count;
            }
            EXPECT_TRUE(bitIdentical(pieces, whole));
        }
    }
}

// process() runs on the microphone's real-time thread: every buffer exists after construction.
TEST(VoiceProcessorTest, ProcessAllocatesNothing) {
    const std::vector<float> input = speechAndSilence(48000);
    for (const VoiceProfile& profile : VoiceProfile::all()) {
        SCOPED_TRACE(profile.id);
        VoiceProcessor processor(profile, 48000);
        std::vector<float> samples = input;
        // Counted after the processor and the copy of the input exist, so that only process() can
        // raise the number.
        const std::size_t before = tessora::testing::allocationsSoFar();
        for (std::size_t at = 0; at < samples.size(); at += 1024) {
            processor.process(samples.data() + at, std::min<std::int64_t>(1024, std::int64_t(samples.size() - at)));
        }
        // One call with all 115200 samples, so a work buffer sized to the earlier 1024-sample
        // blocks would have to grow here.
        processor.process(samples);
        EXPECT_EQ(tessora::testing::allocationsSoFar(), before);
    }
}

TEST(VoiceProcessorTest, CountZeroOrBelowDoesNothing) {
    VoiceProcessor processor(VoiceProfile::cyborg(), 48000);
    float sample = 0.5f;
    processor.process(&sample, 0);
    processor.process(&sample, -4);
    std::vector<float> empty;
    processor.process(empty);
    EXPECT_EQ(sample, 0.5f);
    // nothing advanced: the next sample matches a fresh processor's first
    std::vector<float> one = {0.5f};
    processor.process(one);
    EXPECT_EQ(one, processed(VoiceProfile::cyborg(), {0.5f}, 48000));
}

TEST(VoiceProcessorTest, FiltersAboveTheLimitAreDesignedAtIt) {
    VoiceProfile at8k = VoiceProfile::cyborg();
    // Cyborg's low-pass at 7000 Hz lies above half of the 8000 Hz sample rate. The limit is 0.49 ·
    // 8000 = 3920, so asking for 3920 directly must give the same samples.
    at8k.filters[2].frequency = 3920;
    const std::vector<float> input = speechAndSilence(8000);
    EXPECT_TRUE(bitIdentical(processed(VoiceProfile::cyborg(), input, 8000), processed(at8k, input, 8000)));
}

TEST(VoiceProcessorTest, ShelvesIgnoreQ) {
    for (const Kind kind : {Kind::lowShelf(5), Kind::highShelf(3)}) {
        VoiceProfile narrow{"shelf", "Shelf"};
        narrow.filters = {{kind, 1000, 0.3}};
        VoiceProfile wide = narrow;
        wide.filters[0].q = 4;
        const std::vector<float> input = speechAndSilence(48000);
        EXPECT_TRUE(bitIdentical(processed(narrow, input, 48000), processed(wide, input, 48000)));
    }
}

// kommandant with and without its breath differ only by the breath
std::vector<float> breathOf(const std::vector<float>& input) {
    VoiceProfile dry = VoiceProfile::kommandant();
    dry.breath = false;
    const std::vector<float> with = processed(VoiceProfile::kommandant(), input, 48000);
    const std::vector<float> without = processed(dry, input, 48000);
    std::vector<float> difference(input.size());
    // While no breath sounds, both runs compute the same floats and the difference is exactly 0,
    // which lets firstNonZero() find the breath without a tolerance.
    for (std::size_t n = 0; n < input.size(); ++n) difference[n] = with[n] - without[n];
    return difference;
}

// Gives the index of the first sample at or after `from` that is not zero, or -1 if there is none;
// -0.0 counts as zero.
std::int64_t firstNonZero(const std::vector<float>& samples, std::int64_t from = 0) {
    for (std::size_t n = static_cast<std::size_t>(from); n < samples.size(); ++n) {
        if (samples[n] != 0) return static_cast<std::int64_t>(n);
    }
    return -1;
}

TEST(VoiceProcessorTest, KommandantBreathesAfterSilenceFromTheStart) {
    std::vector<float> samples(48000, 0.0f);
    VoiceProcessor processor(VoiceProfile::kommandant(), 48000);
    processor.process(samples);
    // the cycle opens at the 33600th sample, whose breath sample is still 0
    EXPECT_EQ(firstNonZero(samples), 33600);
}

// The wait is the hangover plus the silence that opens a cycle. The first silent sample comes
// 12000 after the last loud one, and the 33600th silent sample 33599 later, which makes 45599,
// about 0.95 s.
TEST(VoiceProcessorTest, KommandantBreathesAboutASecondAfterSpeech) {
    std::vector<float> input = sine(300, 0.3f, 24000, 48000);
    input.resize(24000 + 96000, 0.0f);
    // Uses kommandant's detector settings on the unprocessed input, so lastLoud is where the
    // processor's own hangover begins.
    VoiceActivityDetector vad(-42, 250, 48000);
    std::int64_t lastLoud = -1;
    for (std::size_t n = 0; n < input.size(); ++n) {
        vad.process(input[n]);
        if (vad.envelope > vad.threshold) lastLoud = static_cast<std::int64_t>(n);
    }
    const std::vector<float> breath = breathOf(input);
    // the cycle begins 45599 samples after, and its first sample is 0
    EXPECT_EQ(firstNonZero(breath), lastLoud + 45599 + 1);
}

TEST(VoiceProcessorTest, SpeechDuringABreathFadesItWithinThirtyMilliseconds) {
    // the breath runs from 0.7 s; speech starts 1.2 s in, in its inhale
    std::vector<float> input(57600, 0.0f);
    const std::vector<float> speech = sine(300, 0.3f, 48000, 48000);
    input.insert(input.end(), speech.begin(), speech.end());
    const std::vector<float> breath = breathOf(input);
    // Makes sure a breath is really sounding just before the speech; otherwise the check for
    // silence below would prove nothing.
    ASSERT_NE(breath[57599], 0.0f);
    VoiceActivityDetector vad(-42, 250, 48000);
    std::int64_t detected = -1;
    for (std::size_t n = 0; n < input.size() && detected < 0; ++n) {
        if (vad.process(input[n])) detected = static_cast<std::int64_t>(n);
    }
    ASSERT_GT(detected, 57600);
    // The fade counts from the sample where speech is detected, not from where the tone begins. 30
    // ms are 1440 samples, and from 1441 on the difference must stay 0 to the end, so the ongoing
    // speech must not start another breath.
    EXPECT_EQ(firstNonZero(breath, detected + 1441), -1);
}

TEST(VoiceProcessorTest, KoboldRaisesASineByFiveSemitones) {
    std::vector<float> samples = sine(440, 0.25f, 3 * 48000, 48000);
    VoiceProcessor processor(VoiceProfile::kobold(), 48000);
    processor.process(samples);
    // the mean frequency from the ratio of the difference's power to the signal's, 0.5 s to 2.5 s
    double power = 0;
    double differencePower = 0;
    for (std::size_t n = 24001; n < 120000; ++n) {
        power += double(samples[n]) * samples[n];
        const double d = double(samples[n]) - samples[n - 1];
        differencePower += d * d;
    }
    const double hz = std::sqrt(differencePower / power) * 48000 / 6.283185307179586;
    // Five semitones above 440 Hz is 440 · 2^(5/12) ≈ 587.3 Hz. The range leaves a little over 1 %
    // each way, since the filters, clipper and compressor also act on the tone.
    EXPECT_GT(hz, 580);
    EXPECT_LT(hz, 595);
}

}  // namespace
}  // namespace tessora
