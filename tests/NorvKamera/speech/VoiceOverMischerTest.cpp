/*
 * Tests the mixer that lays a translated voice from a ring over the original sound, in place and
 * block by block. Voice samples open a contribution that lowers the original to the duck level;
 * hold time, quiet in the original and an optional pre-duck time decide when it rises again, and a
 * limiter bends loud sums. The `Mix` fixture feeds whole signals in callback-sized blocks and
 * keeps the mixer's state between runs, so a second `run` continues where the first stopped. The
 * last test covers the settings' JSON form.
 */
#include "NorvKamera/speech/VoiceOverMischer.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

using Werte = VoiceOverMischer::Werte;
using Pegel = VoiceOverMischer::Pegel;
using Vorab = VoiceOverMischer::Vorab;

constexpr double rate = 48000;
constexpr std::int64_t callback = 480;  // 10 ms, as the render callbacks deliver
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The limiter's curve for magnitudes above 0.8 only: 0.95 becomes 0.8 + 0.2 × tanh(0.75), about
// 0.927. Below 0.8 the mixer passes samples through, whereas this formula would not: 0 would come
// out near 0.6.
float limited(float x) {
    return std::copysign(0.8f + 0.2f * std::tanh((std::fabs(x) - 0.8f) / 0.2f), x);
}

// A mixer at 48 kHz over its own voice ring, fed in 10 ms callbacks.
struct Mix {
    explicit Mix(float duck, Werte werte = {}, std::shared_ptr<const Vorab> vorab = nullptr)
        : pegel(std::make_shared<Pegel>(duck)), mischer(rate, pegel, werte, nullptr, vorab) {}

    // Mixes `original` from its start; `voice` goes into the ring when the block clock reaches
    // `voiceAt` (a multiple of the callback size). `time` > 0 is the host time of sample 0.
    std::vector<float> run(std::vector<float> original, std::int64_t voiceAt = -1,
                           const std::vector<float>& voice = {0.0f}, unsigned flags = 1,
                           double time = 0) {
        const auto size = static_cast<std::int64_t>(original.size());
        for (std::int64_t at = 0; at < size; at += callback) {
            // The default -1 never matches, so no voice is written. A position that is no multiple
            // of 480 would never match either.
            if (at == voiceAt) ring.write(voice.data(), static_cast<std::int64_t>(voice.size()));
            // A host time of 0 tells the mixer that the block has none; otherwise each block gets
            // its own start time.
            const double t = time > 0 ? time + static_cast<double>(at) / rate : 0;
            // The last block may be shorter than a callback. Mixing overwrites the by-value copy,
            // so the caller's vector stays available for comparison.
            mischer.mische(original.data() + at, flags, std::min(callback, size - at), ring, t);
        }
        return original;
    }

    // Must be declared before `mischer`: members are initialised in declaration order, and the
    // mixer is built from this pointer.
    std::shared_ptr<Pegel> pegel;
    TonRing ring{1 << 16};
    VoiceOverMischer mischer;
};

std::vector<float> constant(std::int64_t count, float value) {
    return std::vector<float>(static_cast<std::size_t>(count), value);
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(VoiceOverMischerTest, DerivedValuesAndTheirBounds) {
    struct Case {
        const char* name;
        Werte werte;
        // Steps per sample over the full way between unity and duck level, the inverse of the
        // duration in samples: 200 ms × 48 = 9600 gives 1/9600. Zero or negative durations give 1,
        // the whole way in one sample; 1e300 ms gives a step too small for a float, which is 0.
        float downRate, upRate;
        // Counted in samples, ms × 48, and kept between 0 and one day, so 500 ms becomes 24000 and
        // minus infinity becomes 0.
        std::int64_t hold, beitragEnde;
        // 10^(dB/20): 6 dB is about 1.995 and minus infinity is 0. 1000 dB would be 10^50, beyond
        // float, and is held at FLT_MAX so that it never becomes infinite.
        float voiceGain;
    };
    // One day comes to 4147200000 samples, more than 32 bits can hold, so the product has to be
    // formed in 64 bits.
    constexpr std::int64_t oneDay = 86'400'000LL * 48;
    const Case cases[] = {
        {"defaults", {}, 1.0f / 9600, 1.0f / 24000, 24000, 144000, 1.0f},
        {"listen-in",
         {.absenkenMs = 400, .haltenMs = 3000, .zurueckMs = 800, .beitragEndeMs = 3000},
         1.0f / 19200, 1.0f / 38400, 144000, 144000, 1.0f},
        {"zero and negative",
         {.absenkenMs = 0, .haltenMs = -5, .zurueckMs = -1, .beitragEndeMs = -1},
         1.0f, 1.0f, 0, 0, 1.0f},
        // guards the truncation to an integer, which is undefined for values this large
        {"huge",
         {.absenkenMs = 1e300, .haltenMs = 1e300, .beitragEndeMs = 1e300, .uebersetzungDB = 1000},
         0.0f, 1.0f / 24000, oneDay, oneDay, FLT_MAX},
        {"infinite",
         {.haltenMs = HUGE_VAL, .beitragEndeMs = -HUGE_VAL, .uebersetzungDB = -HUGE_VAL},
         1.0f / 9600, 1.0f / 24000, oneDay, 0, 0.0f},
        {"amplifying voice", {.uebersetzungDB = 6}, 1.0f / 9600, 1.0f / 24000, 24000, 144000,
         static_cast<float>(std::pow(10.0, 0.3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VoiceOverMischer m(rate, std::make_shared<Pegel>(0.5f), c.werte);
        EXPECT_FLOAT_EQ(m.downRate(), c.downRate);
        EXPECT_FLOAT_EQ(m.upRate(), c.upRate);
        EXPECT_EQ(m.hold(), c.hold);
        EXPECT_EQ(m.beitragEnde(), c.beitragEnde);
        EXPECT_FLOAT_EQ(m.voiceGain(), c.voiceGain);
    }
}

TEST(VoiceOverMischerTest, RefusesBadArguments) {
    const auto pegel = std::make_shared<Pegel>(0.5f);
    // 999 and 768001 lie just outside the accepted range.
    for (const double r : {0.0, -48000.0, 999.0, 768001.0, double{nan}, double{inf}}) {
        SCOPED_TRACE(r);
        EXPECT_THROW(VoiceOverMischer(r, pegel, {}), std::invalid_argument);
    }
    EXPECT_THROW(VoiceOverMischer(rate, nullptr, {}), std::invalid_argument);
    // Member pointers let one loop put NaN into each field in turn while the others keep their
    // defaults. The duck level is not listed because the mixer receives it through `pegel`.
    for (double Werte::*field : {&Werte::absenkenMs, &Werte::haltenMs, &Werte::zurueckMs,
                                 &Werte::beitragEndeMs, &Werte::uebersetzungDB}) {
        Werte werte;
        werte.*field = nan;
        EXPECT_THROW(VoiceOverMischer(rate, pegel, werte), std::invalid_argument);
    }
}

TEST(VoiceOverMischerTest, WithoutVoiceTheOriginalPassesUntouched) {
    std::mt19937 random(3);
    // Stays below 0.8, so the limiter has no reason to touch a sample and the output can be
    // compared exactly.
    std::uniform_real_distribution<float> level(-0.79f, 0.79f);
    std::vector<float> original(48000);
    for (float& x : original) x = level(random);
    // A pre-duck time of 0 is long past for blocks that start at 500, so it must not lower
    // anything.
    Mix mix(0.1f, {}, std::make_shared<Vorab>(0.0));
    EXPECT_EQ(mix.run(original, -1, {}, 1, 500.0), original);
    EXPECT_EQ(mix.mischer.duckedFrames.exchange(0), 0);
    EXPECT_EQ(mix.mischer.clippedFrames.exchange(0), 0);
    EXPECT_EQ(mix.mischer.totalFrames.exchange(0), 48000);
    EXPECT_EQ(mix.mischer.totalFrames.load(), 0) << "readers reset the counters";

    std::vector<float> unchanged = original;
    // Counts of 0 and below are no-ops: neither the samples nor the counters change.
    mix.mischer.mische(unchanged.data(), 1, 0, mix.ring, 0);
    mix.mischer.mische(unchanged.data(), 1, -5, mix.ring, 0);
    EXPECT_EQ(unchanged, original);
    EXPECT_EQ(mix.mischer.totalFrames.load(), 0);
}

// A single voice sample opens a contribution; the original then stays at the duck level until it
// has been quiet for beitragEnde samples in a row, and each word of the original restarts that.
TEST(VoiceOverMischerTest, ContributionKeepsTheOriginalDownUntilItIsQuiet) {
    // At 48 samples per ms, falling and rising take 480 samples each and the end of a contribution
    // needs 9600 quiet ones. With a hold of 0, only the original keeps the level down.
    Mix mix(0.1f, {.absenkenMs = 10, .haltenMs = 0, .zurueckMs = 10, .beitragEndeMs = 200});
    constexpr float quiet = 0.0001f;
    // Quiet counting starts about 11000 samples after a word and needs 9600.
    constexpr std::int64_t spacing = 15000;
    std::vector<float> original =
        concat(constant(48000, 0.5f), constant(spacing * 8 + 48000, quiet));
    // Eight single-sample words, 15000 apart. A contribution would close about 11000 + 9600 =
    // 20600 samples after a word, so each next word comes in time; after the last one, 48000
    // samples remain for it to close.
    for (int i = 1; i <= 8; ++i) original[static_cast<std::size_t>(48000 + spacing * i)] = 0.5f;
    const std::vector<float> out = mix.run(original, 0);
    const auto gainAt = [&](std::size_t i) { return out[i] / original[i]; };

    // After 241 of 480 steps, 241/480 of the drop from 1 to 0.1 is done, which leaves about 0.548.
    EXPECT_NEAR(gainAt(240), 1.0 - 241 * 0.9 / 480, 1e-5);  // falling at the fall rate
    EXPECT_FLOAT_EQ(gainAt(480), 0.1f);
    EXPECT_FLOAT_EQ(gainAt(47999), 0.1f) << "the original speaks: the contribution stays open";
    const std::size_t lastWord = 48000 + spacing * 8;
    EXPECT_FLOAT_EQ(gainAt(lastWord - 1), 0.1f) << "every word restarted the quiet count";
    EXPECT_FLOAT_EQ(gainAt(lastWord + 15000), 0.1f);
    EXPECT_EQ(out.back(), quiet) << "after quiet long enough the original is back at unity";
    EXPECT_EQ(mix.mischer.beitragEnden.load(), 1);
}

TEST(VoiceOverMischerTest, WithoutContributionEndTheHoldAloneDecides) {
    // An end time of 0 switches the wait for quiet off, so no contribution end is counted either.
    Mix mix(0.1f, {.absenkenMs = 10, .haltenMs = 100, .zurueckMs = 10, .beitragEndeMs = 0});
    const std::vector<float> out = mix.run(constant(9600, 0.5f), 0);
    EXPECT_FLOAT_EQ(out[4000], 0.05f);  // within the 4800 samples of hold
    // 4800 samples of hold and 480 of rising are over by about sample 5280.
    EXPECT_EQ(out[6000], 0.5f) << "back at unity although the original keeps talking";
    EXPECT_EQ(mix.mischer.beitragEnden.load(), 0);
}

TEST(VoiceOverMischerTest, DuckLevelOneNeverLowers) {
    Mix mix(1.0f);
    const std::vector<float> out = mix.run(constant(4800, 0.3f), 0, constant(4800, 0.25f));
    EXPECT_EQ(out, constant(4800, 0.25f + 0.3f));
    EXPECT_EQ(mix.mischer.duckedFrames.load(), 0);
}

TEST(VoiceOverMischerTest, WithoutTheOriginalOnlyTheLimitedVoiceIsOutput) {
    Mix mix(0.1f);
    // Flags of 0 leave the original out, so its 0.9 must not show up anywhere. Once the four voice
    // samples are used up, the dry ring adds silence.
    const std::vector<float> out = mix.run(constant(960, 0.9f), 0, {0.5f, 0.95f, -0.95f, 0.0f}, 0);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], limited(0.95f));
    EXPECT_FLOAT_EQ(out[2], -limited(0.95f));
    EXPECT_EQ(std::vector<float>(out.begin() + 3, out.end()), constant(957, 0.0f));
    // Only 0.95 and -0.95 exceed 0.8 in magnitude; 0.5 does not count.
    EXPECT_EQ(mix.mischer.clippedFrames.load(), 2);
}

TEST(VoiceOverMischerTest, LoudSumsAreBentSmoothlyTowardsOne) {
    // A ramp of sums from 0 to 2 shows the limiter's curve: identity up to 0.8, then rising
    // continuously with a slope of at most 1, never reaching past 1.
    Mix ramp(1.0f);
    std::vector<float> voice(4096);
    // Steps of 1/2048 are exact in float. Over a silent original the output is the limiter's curve
    // itself, and comparing neighbours below gives its slope.
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<float>(i) / 2048;
    const std::vector<float> out = ramp.run(constant(4320, 0.0f), 0, voice);
    std::int64_t above = 0;
    for (std::size_t i = 0; i < voice.size(); ++i) {
        if (voice[i] <= 0.8f) {
            EXPECT_EQ(out[i], voice[i]);
        } else {
            ++above;
            EXPECT_LE(out[i], 1.0f);
            EXPECT_GE(out[i], out[i - 1]);
            EXPECT_LE(out[i] - out[i - 1], 1.0f / 2048 + 1e-6f);
        }
    }
    EXPECT_EQ(ramp.mischer.clippedFrames.load(), above);
    // The last sum is just under 2, where tanh(6) is so close to 1 that the curve has all but
    // reached its bound.
    EXPECT_GT(out[4095], 0.9999f);

    // A full-scale voice over a loud original.
    Mix loud(0.5f);
    std::vector<float> original(48000), sine(48000);
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] =
            0.9f * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(i) / rate));
        sine[i] = static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate));
    }
    // Voice and lowered original can add up to 1 + 0.9 × 0.5 = 1.45, so the limiter has to work
    // for a good share of the signal.
    const std::vector<float> mixed = loud.run(original, 0, sine);
    float peak = 0;
    for (const float x : mixed) peak = std::max(peak, std::fabs(x));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.95f);
    EXPECT_GT(loud.mischer.clippedFrames.load(), 4800);
}

TEST(VoiceOverMischerTest, VorabKeepsTheOriginalDownWithoutVoice) {
    const auto vorab = std::make_shared<Vorab>(1000.0);
    Mix mix(0.1f, {}, vorab);
    // This second runs from 998.5 to 999.5 and so ends before the pre-duck time of 1000. By sample
    // 20000 the default fall of 9600 samples is complete.
    const std::vector<float> early = mix.run(constant(48000, 0.5f), -1, {}, 1, 998.5);
    EXPECT_FLOAT_EQ(early[20000], 0.05f) << "lowered although no voice came";
    EXPECT_EQ(mix.mischer.beitragEnden.load(), 0);
    // The ring keeps the host time as the bits of a double. 47520 is where the last block of 480
    // starts.
    EXPECT_DOUBLE_EQ(std::bit_cast<double>(mix.ring.readHostBits()), 998.5 + 47520 / rate)
        << "each block's host time reaches the ring";
    // The same mixer goes on, so the original starts out lowered and has this second to return.
    const std::vector<float> later = mix.run(constant(48000, 0.5f), -1, {}, 1, 1000.5);
    EXPECT_EQ(later[47999], 0.5f) << "back once the block time passed the pre-duck time";

    Mix untimed(0.1f, {}, vorab);
    EXPECT_EQ(untimed.run(constant(4800, 0.5f)), constant(4800, 0.5f)) << "no time, no pre-duck";
}

// Guards the limiter against NaN, which passed its |x| > 0.8 test, and the envelope against a NaN
// original, which kept the original from ever counting as active again.
TEST(VoiceOverMischerTest, NonFiniteSamplesAndHugeGainsStayFiniteAndBounded) {
    Mix mix(0.1f, {.beitragEndeMs = 200, .uebersetzungDB = 1000});
    std::vector<float> original = constant(4800, 0.3f);
    // Even positions receive NaN and odd ones infinity. They lie at the very start, around the
    // block border at 500 and later on, so the envelope meets bad values in different states.
    for (const std::size_t i : {0, 1, 2, 500, 501, 3000}) original[i] = i % 2 ? inf : nan;
    original[502] = -inf;
    original = concat(original, constant(48000, 0.3f));  // the original keeps talking
    std::vector<float> voice = constant(960, 0.0f);
    voice[10] = nan;
    voice[11] = inf;
    voice[12] = -inf;
    // Times FLT_MAX this stays finite, far above the limit, and so comes out as 1.
    voice[13] = 0.25f;
    const std::vector<float> out = mix.run(original, 0, voice);
    for (const float x : out) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << x;
    EXPECT_EQ(out[1], 0.0f) << "an infinite original sample counts as silence";
    EXPECT_EQ(out[13], 1.0f) << "an amplified voice sample reaches the limit, not infinity";
    // Only the finite amplified sample counts as clipped; the NaN and infinite voice samples do
    // not.
    EXPECT_EQ(mix.mischer.clippedFrames.load(), 1);
    // Here the cap on the gain matters: 0 × FLT_MAX is 0, whereas 0 × infinity would be NaN and
    // silence the original with it.
    EXPECT_NE(out[900], 0.0f) << "a silent voice at 1000 dB leaves the original in the mix";
    EXPECT_FLOAT_EQ(out.back(), 0.03f) << "the talking original still holds the contribution open";
    EXPECT_EQ(mix.mischer.beitragEnden.load(), 0);

    // A NaN voice level turns every sum into NaN; the limiter makes that silence.
    TonRing ring(1024);
    // The fourth argument is a separate level for the voice, which the fixture leaves null.
    VoiceOverMischer nanLevel(rate, mix.pegel, {}, std::make_shared<Pegel>(nan));
    ring.write(voice.data(), 480);
    std::vector<float> block = constant(480, 0.3f);
    nanLevel.mische(block.data(), 1, 480, ring, 0);
    EXPECT_EQ(block, constant(480, 0.0f));
}

// Guards the floor estimate, which froze at 0 after an exact-zero start and then kept every
// contribution open over steady background noise.
TEST(VoiceOverMischerTest, FloorRecoversAfterDigitalSilence) {
    Mix mix(0.1f);
    std::mt19937 random(4);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> original = constant(48000, 0.0f);
    // Ten seconds of noise follow one silent second, and the single voice sample arrives just as
    // the noise begins. The contribution needs 3 s of quiet to end, so the floor has to rise to
    // the noise soon enough for that.
    for (int i = 0; i < 10 * 48000; ++i) original.push_back(noise(random));
    const std::vector<float> out = mix.run(original, 48000);
    EXPECT_EQ(mix.mischer.beitragEnden.load(), 1);
    EXPECT_EQ(out.back(), original.back()) << "back at unity over the noise";
}

TEST(VoiceOverMischerTest, WerteJson) {
    base::DecodeContext context;
    const auto decode = [&](const char* text) {
        return decodeVoiceOverWerte(base::parseJson(text).value(), context);
    };
    auto empty = decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Werte{});
    // Spells out the defaults in field order, which is also the key order of the encoded text
    // further down, so changing a default or moving a field shows up here.
    EXPECT_EQ(*empty, (Werte{-15, 200, 500, 500, 3000, 0}));

    // A null leaves the default in place and an unknown key is ignored, so only the two given
    // numbers differ from the defaults.
    auto some = decode(R"({"duck_db":null,"halten_ms":750,"uebersetzung_db":-3.5,"fremd":true})");
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, (Werte{.haltenMs = 750, .uebersetzungDB = -3.5}));

    EXPECT_EQ(base::encodeStored(encode(Werte{})).value(),
              R"({"duck_db":-15,"absenken_ms":200,"halten_ms":500,"zurueck_ms":500,)"
              R"("beitrag_ende_ms":3000,"uebersetzung_db":0})");
    // Every field differs from its default, so one dropped while writing or reading would break
    // the round trip.
    const Werte odd{-96, 12.5, 0, 1e6, 250, 4};
    EXPECT_EQ(decode(base::encodeStored(encode(odd)).value().c_str()).value(), odd);

    struct Failure {
        const char* text;
        const char* error;
    };
    // A wrong type is an error, unlike null or a missing key. The message starts with the key,
    // except when the top level itself is no object.
    for (const Failure& f :
         {Failure{R"({"zurueck_ms":"500"})", "zurueck_ms: Text statt Zahl"},
          Failure{R"({"duck_db":[1]})", "duck_db: Liste statt Zahl"},
          Failure{R"({"halten_ms":true})", "halten_ms: Wahrheitswert statt Zahl"},
          Failure{"[]", "Liste statt Objekt"}}) {
        const auto read = decode(f.text);
        ASSERT_FALSE(read) << f.text;
        EXPECT_EQ(read.error().text(), f.error);
    }
}

}  // namespace
}  // namespace tessora
