/*
 * Follows the voice activity detector sample by sample, comparing its answer with its own envelope
 * and threshold. Speech starts when the envelope exceeds the threshold and ends a fixed hangover
 * after it last did, and silent samples are counted from there.
 */
#include "CharacterVoice/VoiceActivityDetector.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tessora {
namespace {

TEST(VoiceActivityDetectorTest, ThresholdIsComputedInSinglePrecision) {
    const VoiceActivityDetector vad(-42, 250, 48000);
    // rounding a double 10^(-2.1) instead would give 0x3C02248A
    EXPECT_EQ(std::bit_cast<std::uint32_t>(vad.threshold), 0x3C02248Cu);
    // The smoothing's time constant is 480 samples, 10 ms at 48000 Hz.
    EXPECT_EQ(vad.smoothing, static_cast<float>(std::exp(-1.0 / 480.0)));
}

TEST(VoiceActivityDetectorTest, HangoverIsWholeSamples) {
    struct Case {
        double fs;
        std::int64_t hangover;
    };
    for (const Case c : {Case{48000, 12000}, Case{44100, 11025}, Case{16000, 4000}}) {
        SCOPED_TRACE(c.fs);
        const VoiceActivityDetector vad(-42, 250, c.fs);
        EXPECT_EQ(vad.hangoverSamples, c.hangover);
        // Starting with the hangover already used up makes a new detector report silence, not
        // speech.
        EXPECT_EQ(vad.sinceSpeech, c.hangover);
        EXPECT_EQ(vad.silentSamples, 0);
    }
}

TEST(VoiceActivityDetectorTest, ReportsSilenceUntilTheEnvelopeFirstExceedsTheThreshold) {
    VoiceActivityDetector vad(-42, 250, 48000);
    for (int n = 0; n < 1000; ++n) {
        ASSERT_FALSE(vad.process(0.0f)) << n;
        ASSERT_EQ(vad.silentSamples, n + 1);
    }
    int firstSpeech = -1;
    // Stops at the first speech, because during a hangover the answer stays true with the envelope
    // below the threshold and the equality would no longer hold.
    for (int n = 0; n < 1000 && firstSpeech < 0; ++n) {
        const bool speaking = vad.process(0.5f);
        EXPECT_EQ(speaking, vad.envelope > vad.threshold) << n;
        if (speaking) firstSpeech = n;
    }
    ASSERT_GE(firstSpeech, 0);
    EXPECT_EQ(vad.silentSamples, 0);
}

TEST(VoiceActivityDetectorTest, SpeechLastsTheHangoverAfterTheEnvelopeFallsBack) {
    VoiceActivityDetector vad(-42, 250, 48000);
    for (int n = 0; n < 4800; ++n) vad.process(0.3f);
    ASSERT_TRUE(vad.process(0.3f));
    // follow the envelope down to find the last sample above the threshold
    std::int64_t lastLoud = -1;
    std::int64_t firstSilent = -1;
    for (std::int64_t n = 0; n < 48000 && firstSilent < 0; ++n) {
        const bool speaking = vad.process(0.0f);
        if (vad.envelope > vad.threshold) lastLoud = n;
        if (!speaking) firstSilent = n;
    }
    ASSERT_GE(lastLoud, 0);
    // With a hangover of 12000, the 11999 samples after the last loud one still count as speech,
    // and the 12000th is the first silent one.
    EXPECT_EQ(firstSilent, lastLoud + vad.hangoverSamples);
    EXPECT_EQ(vad.silentSamples, 1);
    vad.process(0.0f);
    EXPECT_EQ(vad.silentSamples, 2);
}

}  // namespace
}  // namespace tessora
