/*
 * Drives the link between captured speech and the render callback. A `Teil` turns captured blocks
 * into 16 kHz samples for the `eingang` ring and, when a translation ring exists, lays that voice
 * over the renderer's block with its own mixer. `Uebergabe` passes parts from the controlling
 * thread to the callback, which reaches the current part only through a scoped `Zugriff`. The
 * later tests watch mixers through weak pointers to see when replaced parts are really freed,
 * first step by step on one thread and then with a render thread running.
 */
#include "NorvKamera/speech/SprechAnschluss.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Werte = VoiceOverMischer::Werte;

std::vector<float> constant(std::int64_t count, float value) {
    return std::vector<float>(static_cast<std::size_t>(count), value);
}

// Sizes the vector from `available()` before reading, so the result holds just the queued samples
// without padding, and an empty ring gives an empty vector.
std::vector<float> drain(TonRing& ring) {
    std::vector<float> samples(static_cast<std::size_t>(ring.available()));
    ring.read(samples.data(), static_cast<std::int64_t>(samples.size()), 0);
    return samples;
}

TEST(SprechAnschlussTest, DuckLevelAndRefusedArguments) {
    struct Case {
        double duckDB;
        float pegel;
    };
    // The level is 10^(dB/20), held at 1 for gains above 0 dB: -20 gives 0.1, 3 would give about
    // 1.41 but yields 1, and minus infinity gives exactly 0. The comparison below is exact, so the
    // -96 dB row computes in double and narrows to float last.
    for (const Case& c :
         {Case{3, 1.0f}, Case{0, 1.0f}, Case{-20, 0.1f},
          Case{-96, static_cast<float>(std::pow(10.0, -96.0 / 20))}, Case{-HUGE_VAL, 0.0f}}) {
        SCOPED_TRACE(c.duckDB);
        const SprechAnschluss anschluss(std::make_shared<TonRing>(1024), nullptr,
                                        {.duckDB = c.duckDB});
        EXPECT_EQ(anschluss.pegel->wert(), c.pegel);
        // No part has been handed over yet, so there is no newest mixer to report.
        EXPECT_EQ(anschluss.letzter(), nullptr);
    }
    EXPECT_THROW(SprechAnschluss(nullptr, nullptr, {}), std::invalid_argument);
    EXPECT_THROW(SprechAnschluss(std::make_shared<TonRing>(1024), nullptr,
                                 {.duckDB = std::numeric_limits<double>::quiet_NaN()}),
                 std::invalid_argument);
    const SprechAnschluss anschluss(std::make_shared<TonRing>(1024), nullptr, {});
    // The connection knows no capture rate; each part brings its own, so a bad rate is refused
    // when the part is built.
    for (const double captureRate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(SprechAnschluss::Teil(anschluss, 1024, captureRate), std::invalid_argument);
    }
}

TEST(SprechAnschlussTest, TranscriptConnectionHasNoMixerAndStillFeedsTheRecogniser) {
    SprechAnschluss anschluss(std::make_shared<TonRing>(16384), nullptr, {});
    SprechAnschluss::Teil teil(anschluss, 1024, 48000);
    EXPECT_EQ(teil.mischer(), nullptr);
    const std::vector<float> block = constant(1024, 0.25f);
    // 30 blocks of 1024 are 30720 samples at 48 kHz and about 10240 at 16 kHz, which fits the ring
    // of 16384, so nothing is lost for lack of room. The size check allows 2 samples because the
    // resampler's read position can lie between samples at the end.
    for (int i = 0; i < 30; ++i) teil.fuelleEingang(block.data(), 1024);
    const std::vector<float> eingang = drain(*anschluss.eingang);
    EXPECT_NEAR(static_cast<double>(eingang.size()), 30 * 1024 / 3.0, 2);
    EXPECT_NEAR(eingang.back(), 0.25f, 1e-4) << "settled at the captured level";

    std::vector<float> voice = constant(1024, 0.5f);
    // Without a mixer the block has to come back exactly as it went in, since the renderer plays
    // it either way.
    teil.mische(voice.data(), 1024, 0);
    EXPECT_EQ(voice, constant(1024, 0.5f));
}

TEST(SprechAnschlussTest, CaptureAt16kHzCopiesBlocksUnchanged) {
    SprechAnschluss anschluss(std::make_shared<TonRing>(16384), nullptr, {});
    SprechAnschluss::Teil teil(anschluss, 1024, 16000);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(-1, 1);
    std::vector<float> captured;
    // Sizes from a single sample up to the part's maximum of 1024, 2510 samples in total. The
    // capture rate already matches the ring's, so the random values must arrive bit-exact and in
    // order, whatever the block borders.
    for (const std::int64_t count : {1024, 1, 2, 480, 1000, 3}) {
        std::vector<float> block(static_cast<std::size_t>(count));
        for (float& x : block) x = level(random);
        teil.fuelleEingang(block.data(), count);
        captured.insert(captured.end(), block.begin(), block.end());
    }
    EXPECT_EQ(drain(*anschluss.eingang), captured);
}

TEST(SprechAnschlussTest, TranslationSpeaksOverTheLoweredOwnVoice) {
    auto uebersetzung = std::make_shared<TonRing>(65536);
    SprechAnschluss anschluss(std::make_shared<TonRing>(65536), uebersetzung, {.duckDB = -20});
    SprechAnschluss::Uebergabe uebergabe;
    uebergabe.setze(anschluss, std::make_unique<SprechAnschluss::Teil>(anschluss, 1024, 16000));
    const std::vector<float> translation = constant(48000, 0.2f);
    // One second of translation is queued up front; the ten blocks below take only 30720 samples
    // of it, so the voice never runs dry.
    uebersetzung->write(translation.data(), 48000);

    const std::vector<float> own16k = constant(1024, 0.1f);
    std::vector<float> mixed;
    double time = 100.0;
    for (int i = 0; i < 10; ++i) {
        // Taken anew in each round, as every callback would do, and held until the round's last
        // use of the part.
        const SprechAnschluss::Uebergabe::Zugriff zugriff(uebergabe);
        ASSERT_NE(zugriff.teil(), nullptr);
        zugriff.teil()->fuelleEingang(own16k.data(), 1024);
        // 1024 samples at 16 kHz and 3072 at 48 kHz cover the same 64 ms, so capture and output
        // stay in step.
        std::vector<float> block48k = constant(3072, 0.1f);  // the renderer's own conversion
        zugriff.teil()->mische(block48k.data(), 3072, time);
        mixed = block48k;
        time += 3072 / 48000.0;
    }
    // At the end the own voice is fully lowered: 0.2 + 0.1 × 0.1 = 0.21, well below the 0.8 where
    // the mixer's limiter begins to bend the sum.
    EXPECT_FLOAT_EQ(mixed.back(), 0.2f + 0.1f * anschluss.pegel->wert());
    EXPECT_EQ(drain(*anschluss.eingang), constant(10 * 1024, 0.1f)) << "the recogniser hears the "
                                                                       "unlowered voice";
    const auto mischer = anschluss.letzter();
    ASSERT_NE(mischer, nullptr);
    EXPECT_EQ(mischer->totalFrames.exchange(0), 10 * 3072);
    // Frames are counted per sample, so more than 27648 of the 30720 must count as lowered; the
    // rest leaves room for the start.
    EXPECT_GT(mischer->duckedFrames.exchange(0), 9 * 3072);
}

// A replaced part lives on while a callback that may hold it runs, and goes with the next hand-over
// after that callback; the level log keeps only the newest mixer.
TEST(SprechAnschlussTest, ReplacedPartsGoOnlyAfterTheCallbackMovedOn) {
    SprechAnschluss anschluss(std::make_shared<TonRing>(1024), std::make_shared<TonRing>(1024), {});
    SprechAnschluss::Uebergabe uebergabe;
    const auto teil = [&] {
        return std::make_unique<SprechAnschluss::Teil>(anschluss, 1024, 48000);
    };
    auto first = teil();
    // Observes the mixer without keeping it alive, so `expired()` tells whether the part and every
    // other owner have let go.
    const std::weak_ptr<VoiceOverMischer> firstMixer = first->mischer();
    uebergabe.setze(anschluss, std::move(first));
    std::weak_ptr<VoiceOverMischer> secondMixer;
    {
        const SprechAnschluss::Uebergabe::Zugriff zugriff(uebergabe);
        EXPECT_EQ(zugriff.teil()->mischer(), firstMixer.lock());
        auto second = teil();
        secondMixer = second->mischer();
        // Two replacements happen while the same access is open. The second part was never given
        // to this callback, yet it is kept as well, because parts are released only once the
        // callback has ended.
        uebergabe.setze(anschluss, std::move(second));
        uebergabe.setze(anschluss, teil());
        EXPECT_FALSE(firstMixer.expired()) << "the running callback may still use it";
        EXPECT_FALSE(secondMixer.expired());
    }
    // The access has closed, so this hand-over of nothing frees both replaced parts. The third
    // part's mixer survives through `anschluss`, which is why `letzter()` still returns one.
    uebergabe.leere();
    EXPECT_TRUE(firstMixer.expired());
    EXPECT_TRUE(secondMixer.expired());
    EXPECT_NE(anschluss.letzter(), nullptr) << "the last mixer's counters stay readable";
    {
        const SprechAnschluss::Uebergabe::Zugriff zugriff(uebergabe);
        EXPECT_EQ(zugriff.teil(), nullptr);
    }

    // Without callbacks, a stopped capture lets replaced parts go at once.
    auto third = teil();
    const std::weak_ptr<VoiceOverMischer> thirdMixer = third->mischer();
    uebergabe.setze(anschluss, std::move(third));
    uebergabe.setze(anschluss, teil());
    EXPECT_FALSE(thirdMixer.expired());
    uebergabe.aufnahmeGestoppt();
    EXPECT_TRUE(thirdMixer.expired());
}

// Run under the address sanitizer build too: no part may be freed while the render thread uses
// it, and none may be left behind.
TEST(SprechAnschlussTest, HandOverWhileTheRenderThreadRuns) {
    auto uebersetzung = std::make_shared<TonRing>(16384);
    SprechAnschluss anschluss(std::make_shared<TonRing>(16384), uebersetzung, {});
    std::vector<std::weak_ptr<VoiceOverMischer>> sampled;
    std::atomic<bool> running{true};
    // A plain integer is enough: only the render thread changes it, and it is read after `join()`,
    // which orders the two.
    std::int64_t usedCycles = 0;
    {
        // Lives in an inner scope so that it is destroyed, along with the part it still holds,
        // before the weak pointers are checked.
        SprechAnschluss::Uebergabe uebergabe;
        std::thread render([&] {
            std::vector<float> captured = constant(1024, 0.1f);
            std::vector<float> block48k(1024);
            double time = 1.0;
            while (running.load(std::memory_order_relaxed)) {
                const SprechAnschluss::Uebergabe::Zugriff zugriff(uebergabe);
                // The thread may run before the first hand-over, when the access yields null.
                if (SprechAnschluss::Teil* teil = zugriff.teil()) {
                    teil->fuelleEingang(captured.data(), 480);
                    std::fill(block48k.begin(), block48k.end(), 0.1f);
                    teil->mische(block48k.data(), 1024, time);
                    ++usedCycles;
                }
                time += 0.01;
            }
        });
        const std::vector<float> voice = constant(256, 0.2f);
        for (int i = 0; i < 100'000; ++i) {
            auto teil = std::make_unique<SprechAnschluss::Teil>(anschluss, 1024, 48000);
            // Samples the parts 0, 1000 and so on up to 99000. The last part, 99999, is not among
            // them, so the mixer that `anschluss` keeps for `letzter()` cannot make a sampled
            // pointer look alive.
            if (i % 1000 == 0) sampled.push_back(teil->mischer());
            uebergabe.setze(anschluss, std::move(teil));
            uebersetzung->write(voice.data(), 256);
            anschluss.eingang->skip(16384);  // as the recogniser's feeder would
        }
        EXPECT_TRUE(sampled.front().expired()) << "replaced parts go while the capture runs";
        running.store(false, std::memory_order_relaxed);
        // The join has to come before `aufnahmeGestoppt()`, which drops replaced parts at once and
        // so needs every callback to be over.
        render.join();
        uebergabe.aufnahmeGestoppt();
    }
    EXPECT_GT(usedCycles, 0);
    for (std::size_t i = 0; i < sampled.size(); ++i) EXPECT_TRUE(sampled[i].expired()) << i;
    EXPECT_NE(anschluss.letzter(), nullptr);
}

}  // namespace
}  // namespace tessora
