/*
 * Drives MicrophoneRenderer with made-up callbacks and compares what leaves it with values worked
 * out by hand or by a second resampler. The fixture opens a ring for writing and then reads it
 * back under the same name, so a test sees the rendered frames by absolute position. The same
 * output goes into the clip tap while that is armed, where each run of frames carries an anchor
 * with its capture time. A speaking connection adds a third receiver with its own 16 kHz ring.
 * Time enters as a stamp per callback or, with stamp 0, from a replaceable clock, which makes the
 * anchors predictable.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"
#include "NorvKamera/microphone/MicrophoneRingReader.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/AllocationCounter.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "WaitUntil.h"
#include "base/QtTestApp.h"
#include "microphone-ring/TestRing.h"

namespace tessora {
namespace {

using ReadResult = ClipAudioTap::ReadResult;

// The "current" host time of callbacks without a stamp.
std::atomic<std::uint64_t> fakeNowNs{7'000'000'000};
// Stands still at 7 s unless a test changes it, so the time of an unstamped callback can be
// computed exactly.
std::uint64_t fakeNow() noexcept { return fakeNowNs.load(); }

// Rounds instead of truncating, because a decimal such as 5.01 may lie just below its value as a
// double and would otherwise lose a nanosecond.
std::uint64_t nanoseconds(double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

// `first` is the position of the first sample in the whole tone. Passing the number of samples
// already produced keeps the phase continuous over several callbacks.
std::vector<float> sine(std::int64_t count, double rate, std::int64_t first = 0) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * double(first + i) / rate));
    }
    return samples;
}

// Values that tell each frame apart, exact in a float.
std::vector<float> counting(std::int64_t first, std::int64_t count) {
    // Dividing by a power of two leaves the integer's digits untouched, so values stay exact as
    // long as the frame number fits a float's 24-bit mantissa. Comparisons with == therefore show
    // a shift by even one frame.
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        samples[static_cast<std::size_t>(i)] = static_cast<float>(first + i) / 65536.0f;
    }
    return samples;
}

// Both rings are fresh and are held by the returned connection alone. The tests on releasing rely
// on this when they count the owners of `eingang`.
std::shared_ptr<SprechAnschluss> speakingConnection() {
    return std::make_shared<SprechAnschluss>(std::make_shared<TonRing>(65536),
                                             std::make_shared<TonRing>(65536),
                                             VoiceOverMischer::Werte{});
}

class MicrophoneRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The writer is opened with its lifecycle mutex held, and the lock ends with this
            // block. The reader comes afterwards, as it attaches by name to the ring that open()
            // has just set up.
            const std::lock_guard lock(ring.lifecycle);
            ASSERT_EQ(ring.open(), 0);
        }
        ASSERT_EQ(reader.open(name.str()), 0);
    }

    // Counts the frames written since the ring was opened, not a fill level, so the difference
    // between two calls is what the render calls in between produced.
    std::uint64_t ringCount() const { return KameraMicReaderWriteCount(reader.state()); }
    // Positions are absolute: after three callbacks of 480 frames, (480, 960) gives the output of
    // the second and third. Ask for frames already written, since the vector starts out as zeros
    // that would pass for silence.
    std::vector<float> ringFrames(std::uint64_t first, std::uint64_t count) const {
        std::vector<float> frames(count);
        KameraMicReaderRead(reader.state(), first, frames.data(),
                            static_cast<std::uint32_t>(count));
        return frames;
    }

    // Declared before `ring`, whose initialiser reads it: members are built in the order of
    // declaration and destroyed in reverse.
    testing::TestRingName name;
    MicrophoneRingWriter ring{name.str()};
    MicrophoneRingReader reader;
    std::unique_ptr<ClipAudioTap> tap = std::make_unique<ClipAudioTap>();
};

TEST_F(MicrophoneRendererTest, CallbackWithoutFramesChangesNothingNotEvenThePeaks) {
    MicrophoneRenderer renderer(ring, tap.get(), nullptr, 48000, &fakeNow);
    tap->arm();
    // A negative level, so that the expected peak of 0.5 also proves that peaks are taken from the
    // absolute value.
    const std::vector<float> samples(480, -0.5f);
    renderer.render(samples.data(), 0, 1, nanoseconds(1.0));
    EXPECT_EQ(ringCount(), 0u);
    EXPECT_EQ(tap->written(), 0);

    renderer.render(samples.data(), 480, 1, nanoseconds(1.0));
    // These calls come after a real callback and before the peaks are taken: resetting the peaks
    // on an empty callback would show up as 0 below.
    for (const std::int64_t frames : {std::int64_t{0}, std::int64_t{-5}}) {
        renderer.render(samples.data(), frames, 1, nanoseconds(1.01));
    }
    EXPECT_EQ(ringCount(), 480u);
    EXPECT_EQ(tap->written(), 480);
    EXPECT_EQ(renderer.takeInputPeak(), 0.5f);
    EXPECT_EQ(renderer.takeOutputPeak(), 0.5f);
    // Taking clears them.
    EXPECT_EQ(renderer.takeInputPeak(), 0.0f);
    EXPECT_EQ(renderer.takeOutputPeak(), 0.0f);
}

TEST_F(MicrophoneRendererTest, OnlyTheFirstChannelOfInterleavedFramesIsUsed) {
    MicrophoneRenderer renderer(ring, nullptr, nullptr, 48000, &fakeNow);
    const std::vector<float> first = counting(0, 480);
    std::vector<float> interleaved;
    for (const float sample : first) {
        interleaved.push_back(sample);
        // Louder than anything in the first channel. Were it mixed in or measured, the peak would
        // be near 0.9 instead of 479 / 65536, about 0.007. The frame count passed on is 480
        // although the buffer holds 960 samples.
        interleaved.push_back(0.9f);
    }
    renderer.render(interleaved.data(), 480, 2, nanoseconds(1.0));
    ASSERT_EQ(ringCount(), 480u);
    EXPECT_EQ(ringFrames(0, 480), first);
    EXPECT_EQ(renderer.takeInputPeak(), first.back());
}

// A long callback goes through the resampler in chunks of at most 1024 frames, each written to
// the ring on its own: a renderer that handed the resampler more would lose the excess.
TEST_F(MicrophoneRendererTest, LongCallbackIsRenderedAsChunksOf1024_1024And452) {
    for (const double rate : {48000.0, 44100.0, 16000.0}) {
        SCOPED_TRACE(rate);
        // A ring for each rate, so that positions start at 0 again and the whole output can be
        // compared in one go.
        testing::TestRingName own;
        MicrophoneRingWriter ownRing(own.str());
        MicrophoneRingReader ownReader;
        {
            const std::lock_guard lock(ownRing.lifecycle);
            ASSERT_EQ(ownRing.open(), 0);
        }
        ASSERT_EQ(ownReader.open(own.str()), 0);

        MicrophoneRenderer renderer(ownRing, nullptr, nullptr, rate, &fakeNow);
        const std::vector<float> input = sine(2500, rate);
        renderer.render(input.data(), 2500, 1, nanoseconds(1.0));

        // One resampler for all three chunks, because it carries its position and last input from
        // one call to the next. A new one per chunk would give different samples at the seams.
        StreamResampler reference(1024, rate, 48000);
        std::vector<float> expected;
        std::int64_t offset = 0;
        for (const std::int64_t chunk : {1024, 1024, 452}) {
            // Room for the largest chunk: at 16 kHz, 1024 input frames become at most 3074 output
            // frames.
            std::vector<float> out(4000);
            const std::int64_t produced =
                reference.process(input.data() + offset, chunk, out.data());
            expected.insert(expected.end(), out.begin(), out.begin() + produced);
            offset += chunk;
        }
        ASSERT_EQ(KameraMicReaderWriteCount(ownReader.state()), expected.size());
        std::vector<float> got(expected.size());
        KameraMicReaderRead(ownReader.state(), 0, got.data(),
                            static_cast<std::uint32_t>(got.size()));
        EXPECT_EQ(got, expected);
        // With equal rates the resampler copies, so the output must also match the input itself
        // and not just the reference.
        if (rate == 48000) {
            EXPECT_EQ(got, input);
        }
    }
}

// Input that never arrived takes its place in time as silence: the frames after it land where
// they would have without the gap, behind the delay like everything else.
TEST_F(MicrophoneRendererTest, MissedInputIsSilenceInItsPlace) {
    MicrophoneRenderer renderer(ring, tap.get(), nullptr, 48000, &fakeNow);
    renderer.setDelay(10);
    tap->arm();
    // Both blocks start above 0, so no frame of theirs can be mistaken for the silence around
    // them.
    const std::vector<float> before = counting(1, 480);
    const std::vector<float> after = counting(1001, 480);
    renderer.render(before.data(), 480, 1, nanoseconds(1.0));
    renderer.renderSilence(2500, nanoseconds(1.01));
    // 2500 frames last 52.0833 ms, so the input resumes at 1.01 + 0.0520833 s. The stamps thus
    // describe one unbroken stretch of time.
    renderer.render(after.data(), 480, 1, nanoseconds(1.0620833));
    ASSERT_EQ(ringCount(), 480u + 2500u + 480u);
    EXPECT_EQ(tap->written(), 480 + 2500 + 480);
    // 10 ms: 480 frames of the line's silence first
    const std::vector<float> frames = ringFrames(0, ringCount());
    EXPECT_EQ(std::vector<float>(frames.begin() + 480, frames.begin() + 960), before);
    EXPECT_EQ(std::vector<float>(frames.begin() + 960, frames.begin() + 960 + 2500),
              std::vector<float>(2500, 0.0f));
    // the frames after the gap are still in the delay line; the next callback brings them
    renderer.render(before.data(), 480, 1, nanoseconds(1.0720833));
    // The last block entered as input frames 2980 to 3459. Behind a delay of 480 frames it leaves
    // as output frames 3460 to 3939, which is what the extra callback wrote.
    EXPECT_EQ(ringFrames(3460, 480), after);
}

TEST_F(MicrophoneRendererTest, FullChunkStaysWithinTheOutputBufferOfItsRate) {
    struct Case {
        double rate;
        std::uint64_t largest;
    };
    // ceil(1024 / step) + 2; at 48 kHz the resampler copies.
    for (const Case& c : {Case{48000, 1024}, Case{44100, 1117}, Case{16000, 3074}}) {
        // For 44.1 kHz the step is 44100 / 48000 = 0.91875, and 1024 / 0.91875 = 1114.6, rounded
        // up to 1115, plus 2 gives 1117. For 16 kHz it is 3 × 1024 + 2 = 3074. The bound has to
        // hold for each callback, since the resampler's leftover position makes the count vary
        // between them.
        SCOPED_TRACE(c.rate);
        MicrophoneRenderer renderer(ring, nullptr, nullptr, c.rate, &fakeNow);
        std::uint64_t total = 0;
        for (int callback = 0; callback < 60; ++callback) {
            const std::vector<float> input = sine(1024, c.rate, callback * 1024);
            // The three renderers write to the same ring one after the other, so output is
            // measured as the growth of its count.
            const std::uint64_t before = ringCount();
            renderer.render(input.data(), 1024, 1, 0);
            const std::uint64_t produced = ringCount() - before;
            EXPECT_LE(produced, c.largest);
            if (c.rate == 48000) {
                EXPECT_EQ(produced, 1024u);
            }
            total += produced;
        }
        // 60 × 1024 input frames carry this many 48 kHz frames, less the few the interpolator
        // still holds back (two input frames: 6 output frames from 16 kHz).
        EXPECT_NEAR(double(total), 60.0 * 1024 * 48000 / c.rate, 8);
    }
}

// One millisecond is 48 frames: 0.01 ms is 0.48 frames and rounds to 0, 0.0315 ms is 1.512 and
// rounds to 2. Finite values are limited to 0 to 200 ms, so 250 gives 9600. NaN and infinity give
// 0 instead, which means infinity does not end up at the upper limit.
TEST_F(MicrophoneRendererTest, DelayIsRoundedToFramesAndClamped) {
    struct Case {
        double milliseconds;
        int frames;
    };
    MicrophoneRenderer renderer(ring, nullptr, nullptr, 48000, &fakeNow);
    for (const Case& c :
         {Case{60, 2880}, Case{200, 9600}, Case{-1, 0}, Case{250, 9600}, Case{0.01, 0},
          Case{0.0315, 2}, Case{std::nan(""), 0}, Case{HUGE_VAL, 0}}) {
        SCOPED_TRACE(c.milliseconds);
        renderer.setDelay(c.milliseconds);
        EXPECT_EQ(renderer.delayFrames(), c.frames);
    }
}

TEST_F(MicrophoneRendererTest, RaisingTheDelayReplaysWhatWasRecordedBefore) {
    MicrophoneRenderer renderer(ring, nullptr, nullptr, 48000, &fakeNow);
    for (int callback = 0; callback < 10; ++callback) {
        const std::vector<float> input = counting(callback * 480, 480);
        renderer.render(input.data(), 480, 1, 0);
    }
    // With a delay of 0 the output equals the input, yet the delay line has to record all the
    // same; the next step depends on that history.
    EXPECT_EQ(ringFrames(0, 4800), counting(0, 4800));

    renderer.setDelay(60);
    const std::vector<float> input = counting(4800, 480);
    renderer.render(input.data(), 480, 1, 0);
    // The output jumps back by 2880 frames instead of playing silence.
    EXPECT_EQ(ringFrames(4800, 480), counting(4800 - 2880, 480));
}

TEST_F(MicrophoneRendererTest, ClipTapReceivesTheOutputAnchoredAtItsCaptureTime) {
    MicrophoneRenderer renderer(ring, tap.get(), nullptr, 48000, &fakeNow);
    renderer.setDelay(60);
    // All callbacks carry the same samples, so the tap is told apart by counts and times. The
    // unarmed callback still reaches the ring, which is why the tap's first frame matches ring
    // position 480 below.
    const std::vector<float> input = counting(0, 480);
    // Disarmed: nothing goes into the tap.
    renderer.render(input.data(), 480, 1, nanoseconds(4.99));
    EXPECT_EQ(tap->written(), 0);

    tap->arm();
    renderer.render(input.data(), 480, 1, nanoseconds(5.0));
    renderer.render(input.data(), 480, 1, nanoseconds(5.01));
    // Seamless callbacks share the first anchor; a gap of 40 ms opens a second one.
    EXPECT_EQ(tap->anchorCount(), 1);
    // The previous callback began at 5.01 s and lasted 10 ms, so input was due at 5.02 s.
    renderer.render(input.data(), 480, 1, nanoseconds(5.06));
    EXPECT_EQ(tap->anchorCount(), 2);

    std::vector<float> clip(9600);
    // A read stops at the next anchor even if more frames are waiting: 9600 are requested, but the
    // first call gives the 960 frames of the seamless pair and the second the remaining 480. Each
    // result can so carry a single time.
    const ReadResult first = tap->read(clip.data(), 9600);
    EXPECT_EQ(first.count, 960);
    // The samples coming out were captured earlier than the stamp says, by the delay and the
    // effect's latency. At 60 ms and no latency, the stamp 5.0 becomes 4.94.
    EXPECT_NEAR(first.time, 5.0 - 0.06 - renderer.latency(0), 1e-9);
    EXPECT_EQ(std::vector<float>(clip.begin(), clip.begin() + 960), ringFrames(480, 960));
    const ReadResult second = tap->read(clip.data(), 9600);
    EXPECT_EQ(second.count, 480);
    EXPECT_NEAR(second.time, 5.06 - 0.06, 1e-9);

    // Without a stamp the callback takes the current host time.
    tap->disarm();
    tap->arm();
    renderer.render(input.data(), 480, 1, 0);
    const ReadResult unstamped = tap->read(clip.data(), 9600);
    EXPECT_EQ(unstamped.count, 480);
    // The clock stands at 7 s, so the anchor is 6.94.
    EXPECT_NEAR(unstamped.time, double(fakeNowNs.load()) / 1e9 - 0.06, 1e-9);
}

TEST_F(MicrophoneRendererTest, LaterChunksOfACallbackAreAnchoredByTheirOffset) {
    MicrophoneRenderer renderer(ring, tap.get(), nullptr, 44100, &fakeNow);
    tap->arm();
    const std::vector<float> input = sine(2500, 44100);
    // The chunks start at input frames 0, 1024 and 2048, about 0, 23.2 and 46.4 ms after the
    // stamp. Using the bare stamp for each of them would look like a jump back in time and open
    // new anchors.
    renderer.render(input.data(), 2500, 1, nanoseconds(3.0));
    // The three chunks continue each other within a sample, so they share one anchor.
    EXPECT_EQ(tap->anchorCount(), 1);
    EXPECT_EQ(std::uint64_t(tap->written()), ringCount());
}

TEST_F(MicrophoneRendererTest, FullClipTapCountsEveryDroppedChunkUntilTheReaderCatchesUp) {
    MicrophoneRenderer renderer(ring, tap.get(), nullptr, 48000, &fakeNow);
    tap->arm();
    const std::vector<float> input(480, 0.25f);
    int callback = 0;
    auto renderNext = [&] {
        renderer.render(input.data(), 480, 1, nanoseconds(10.0 + callback++ * 0.01));
    };
    // 400 callbacks of 480 frames are 192000 frames, exactly the capacity. The stamps advance by
    // 10 ms each, so the material is seamless.
    for (int i = 0; i < 400; ++i) renderNext();
    ASSERT_EQ(tap->written(), ClipAudioTap::capacity);
    EXPECT_EQ(tap->droppedFrames(), 0);
    renderNext();
    renderNext();
    EXPECT_EQ(tap->droppedFrames(), 960);

    std::vector<float> clip(9600);
    ASSERT_EQ(tap->read(clip.data(), 9600).count, 9600);
    renderNext();
    // The read freed 9600 frames, so this chunk fits again. `written` is a running total that goes
    // past the capacity, and the count of dropped frames stays at 960 instead of being reset.
    EXPECT_EQ(tap->written(), ClipAudioTap::capacity + 480);
    EXPECT_EQ(tap->droppedFrames(), 960);
}

// The tap is armed by the clip control at any moment, also while a callback runs. The host time
// source is asked again while the callback mixes its second chunk, after the first reached the
// ring: that is when this one arms the tap.
ClipAudioTap* tapToArm = nullptr;
const KameraMicReader* ringToWatch = nullptr;
std::uint64_t nowArmingAfterTheFirstChunk() noexcept {
    // The clock takes no arguments, hence the two globals. Clearing the pointer after arming makes
    // this happen once and lets the test confirm that it happened at all.
    if (tapToArm != nullptr && KameraMicReaderWriteCount(ringToWatch) >= 1024) {
        tapToArm->arm();
        tapToArm = nullptr;
    }
    return fakeNowNs.load();
}

TEST_F(MicrophoneRendererTest, TapArmedBetweenTwoChunksOfOneCallbackGetsTheCallbacksTime) {
    MicrophoneRenderer renderer(ring, tap.get(), speakingConnection(), 48000,
                                &nowArmingAfterTheFirstChunk);
    // Set after construction and before the clock is primed, so the 60 ms count in the expected
    // anchor.
    renderer.setDelay(60);
    tapToArm = tap.get();
    ringToWatch = reader.state();
    const std::vector<float> input = counting(0, 2000);
    renderer.render(input.data(), 2000, 1, 0);
    ASSERT_EQ(tapToArm, nullptr) << "the tap was never armed";
    EXPECT_EQ(ringCount(), 2000u);

    std::vector<float> clip(9600);
    const ReadResult result = tap->read(clip.data(), 9600);
    // The tap misses the first chunk: 2000 - 1024 = 976 frames. Its anchor has to include the
    // offset of that chunk, 7 - 0.06 + 1024 / 48000, about 6.9613 s, although the tap was not
    // armed when the callback began.
    ASSERT_EQ(result.count, 976);
    EXPECT_NEAR(result.time, double(fakeNowNs.load()) / 1e9 - 0.06 + 1024 / 48000.0, 1e-9);
}

TEST_F(MicrophoneRendererTest, EffectIndexOutsideTheEffectsRendersTheOriginal) {
    MicrophoneRenderer renderer(ring, nullptr, nullptr, 48000, &fakeNow);
    std::uint64_t first = 0;
    // The setter keeps the number as given and effectIndex() returns it unchanged. Falling back to
    // the original happens when rendering and in latency(), so a caller must not take
    // effectIndex() for a valid array index.
    for (const int index : {0, -1, 4, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        renderer.setEffectIndex(index);
        EXPECT_EQ(renderer.effectIndex(), index);
        EXPECT_EQ(renderer.latency(index), renderer.latency(0));
        const std::vector<float> input = counting(std::int64_t(first), 480);
        renderer.render(input.data(), 480, 1, 0);
        EXPECT_EQ(ringFrames(first, 480), input);
        first += 480;
    }
}

// Each effect index runs its own voice: the latency the clip anchors use follows the selection,
// and only the original passes the samples through.
TEST_F(MicrophoneRendererTest, EachEffectRunsItsVoiceWithItsLatency) {
    MicrophoneRenderer renderer(ring, nullptr, nullptr, 48000, &fakeNow);
    // Indexed by effect and needs an entry for each index below effectCount. Index 3 has no
    // latency but still alters the samples, so a latency of 0 does not mean the original is
    // playing.
    const double latencies[] = {0, 0.015, 0.0125, 0};
    std::uint64_t first = 0;
    for (int index = 0; index < MicrophoneRenderer::effectCount; ++index) {
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(renderer.latency(index), latencies[index]);
        renderer.setEffectIndex(index);
        const std::vector<float> input = counting(std::int64_t(first), 480);
        renderer.render(input.data(), 480, 1, 0);
        EXPECT_EQ(ringFrames(first, 480) == input, index == 0);
        first += 480;
    }
}

// The main thread switches effects while the real-time thread renders: the index is an atomic,
// so the thread sanitizer build sees no race, and every callback runs one valid effect.
TEST_F(MicrophoneRendererTest, EffectSwitchesWhileAnotherThreadRenders) {
    MicrophoneRenderer renderer(ring, tap.get(), speakingConnection(), 48000, &fakeNow);
    tap->arm();
    std::atomic<bool> done{false};
    std::thread realTime([&] {
        const std::vector<float> input(480, 0.25f);
        for (int callback = 0; callback < 3000; ++callback) {
            renderer.render(input.data(), 480, 1, nanoseconds(20.0 + callback * 0.01));
        }
        done = true;
    });
    int switches = 0;
    while (!done) {
        // Runs through -1 to 4, so indices outside the effects are swapped in under load as well.
        renderer.setEffectIndex(switches % 6 - 1);
        renderer.setDelay(switches % 2 == 0 ? 0 : 20);
        (void)renderer.takeInputPeak();
        (void)renderer.takeOutputPeak();
        ++switches;
        std::this_thread::yield();
    }
    realTime.join();
    // Neither the effect nor the delay changes how many frames come out, so the total is fixed
    // however the two threads interleave.
    EXPECT_EQ(ringCount(), 3000u * 480u);
}

TEST_F(MicrophoneRendererTest, RenderAllocatesNothing) {
    const auto connection = speakingConnection();
    MicrophoneRenderer renderer(ring, tap.get(), connection, 44100, &fakeNow);
    renderer.setDelay(60);
    // Resampling, delay, an effect, the tap and the speaking connection are all active here, and
    // 2500 frames force three chunks, so one callback covers many paths. The first render runs
    // before the counter is read and is not part of the measurement.
    renderer.setEffectIndex(2);
    tap->arm();
    const std::vector<float> input = sine(2500, 44100);
    renderer.render(input.data(), 2500, 1, 0);
    const std::size_t before = tessora::testing::allocationsSoFar();
    for (int callback = 0; callback < 50; ++callback) {
        renderer.render(input.data(), 2500, 1, callback % 2 == 0 ? 0 : nanoseconds(1.0 + callback));
    }
    EXPECT_EQ(tessora::testing::allocationsSoFar(), before);
}

TEST_F(MicrophoneRendererTest, SpeakingDirectionHearsTheVoiceAndKnowsTheMixer) {
    const auto connection = speakingConnection();
    MicrophoneRenderer renderer(ring, nullptr, connection, 48000, &fakeNow);
    // The mixer is available as soon as the renderer has been constructed, before any callback has
    // run.
    EXPECT_NE(connection->letzter(), nullptr);
    const std::vector<float> input = sine(4800, 48000);
    for (int callback = 0; callback < 10; ++callback) {
        renderer.render(input.data() + callback * 480, 480, 1, 0);
    }
    // 100 ms at 16 kHz, give or take the resampler's edge.
    EXPECT_NEAR(double(connection->eingang->available()), 1600, 4);
    EXPECT_EQ(ringCount(), 4800u);
}

TEST_F(MicrophoneRendererTest, DisconnectKeepsTheOldPartForTwoSecondsThenReleasesIt) {
    test::qtTestApp();
    const auto connection = speakingConnection();
    const std::shared_ptr<TonRing>& eingang = connection->eingang;
    MicrophoneRenderer renderer(ring, nullptr, connection, 48000, &fakeNow);
    // The connection and the renderer's part hold the ring.
    ASSERT_EQ(eingang.use_count(), 2);
    const std::vector<float> input(480, 0.25f);
    renderer.render(input.data(), 480, 1, 0);

    QElapsedTimer elapsed;
    // Started before connect(), so the measured time cannot be shorter than the renderer's own
    // waiting time, and the check for 2000 ms at the end holds.
    elapsed.start();
    renderer.connect(nullptr);
    // A callback has now run with the new state, and still the old part must stay until the time
    // is up.
    renderer.render(input.data(), 480, 1, 0);
    EXPECT_EQ(eingang.use_count(), 2);
    const auto processEvents = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    // Events have to be processed while waiting, otherwise the timer that releases the part would
    // not fire.
    test::waitUntil([&] { return elapsed.elapsed() >= 1500; }, std::chrono::seconds(10),
                    processEvents);
    EXPECT_EQ(eingang.use_count(), 2) << "released before 2.0 s";

    ASSERT_TRUE(test::waitUntil([&] { return eingang.use_count() == 1; }, std::chrono::seconds(30),
                                processEvents));
    EXPECT_GE(elapsed.elapsed(), 2000);
}

TEST_F(MicrophoneRendererTest, StoppedCaptureReleasesReplacedPartsAtOnce) {
    // The release timer needs the main loop's thread.
    test::qtTestApp();
    const auto connection = speakingConnection();
    MicrophoneRenderer renderer(ring, nullptr, connection, 48000, &fakeNow);
    const auto replacement = speakingConnection();
    renderer.connect(replacement);
    EXPECT_NE(replacement->letzter(), nullptr);
    // No callback ran since the swap, so the old part is still kept.
    EXPECT_EQ(connection->eingang.use_count(), 2);
    // Once capture has stopped, no waiting time is needed: the replaced part goes immediately,
    // without events being processed, while the current one keeps its connection.
    renderer.stopped();
    EXPECT_EQ(connection->eingang.use_count(), 1);
    EXPECT_EQ(replacement->eingang.use_count(), 2);
}

}  // namespace
}  // namespace tessora
