// The clock and the input: locking 1440 frames behind the writer, the trimmed periods and the
// loop they close with a fast writer, stalls, underruns, resyncs, and reads that ignore a header
// someone changed after the open.

#include <optional>

#include "DriverFixture.h"
#include "microphone-plugin/MissedCycles.h"

namespace tessora::microphone::testing {
namespace {

constexpr std::uint32_t n = 480;  // frames a cycle
constexpr std::uint64_t cycleNs = 10'000'000ull;
constexpr double ticksPerFrame = 1e9 / 48000.0;

class InputTest : public DriverFixture {
protected:
    // A ring whose writer has already written `written` frames, attached and running.
    void startWith(std::uint64_t written) {
        ring.write(written);
        ring.beat(continuousNow);
        initialize(ring.name());
        ASSERT_EQ(driver.StartIO(ref(), object::device), status::ok);
    }

    // One 10 ms step: the writer adds `frames`, then a cycle reads n at the running sample time.
    std::vector<float> step(std::uint64_t frames = n) {
        if (frames > 0) ring.write(frames);
        hostNow += cycleNs;
        auto buffer = cycle(sampleTime, n);
        sampleTime += n;
        return buffer;
    }

    // Steps until the first frames arrive; answers the first frame index delivered.
    std::uint64_t stepUntilLocked() {
        for (int i = 0; i < 20; ++i) {
            const auto buffer = step();
            if (buffer != silence(n)) return std::uint64_t(buffer[0]);
        }
        ADD_FAILURE() << "never locked";
        return 0;
    }

    std::int64_t fill() {
        const std::string text = status();
        const auto at = text.find("\"fillFrames\":") + 13;
        return std::stoll(text.substr(at, text.find(',', at) - at));
    }

    std::pair<double, std::uint64_t> zeroTimeStamp() {
        double sample = -1;
        std::uint64_t host = 0;
        std::uint64_t seed = 0;
        EXPECT_EQ(driver.GetZeroTimeStamp(ref(), object::device, &sample, &host, &seed),
                  status::ok);
        EXPECT_EQ(seed, 1u);
        return {sample, host};
    }

    TestRing ring{testRingName("input")};
    double sampleTime = 0;
};

TEST_F(InputTest, FirstReadLocksOnceTheWriterIsFarEnoughAhead) {
    const std::uint64_t start = 10000;
    startWith(start);
    // The writer's count is unchanged since the reset: silent, not locked.
    EXPECT_EQ(cycle(0, n), silence(n));
    std::uint64_t writtenWhenLocked = 0;
    for (int i = 0; i < 10; ++i) {
        const auto buffer = step();
        if (ring.writeCount() < start + n + 1440) {
            EXPECT_EQ(buffer, silence(n)) << "at " << ring.writeCount();
            continue;
        }
        writtenWhenLocked = ring.writeCount();
        // The n frames that end 1440 frames before the writer.
        EXPECT_EQ(buffer, framesFrom(writtenWhenLocked - 1440 - n, n));
        break;
    }
    EXPECT_EQ(writtenWhenLocked, start + n + 1440);
    EXPECT_EQ(fill(), 1440);
    // Then reading follows the sample time exactly.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(step(), framesFrom(start + i * n, n));
        EXPECT_EQ(fill(), 1440);
    }
}

TEST_F(InputTest, SteadyFillKeepsNominalPeriodsAndDoubleFillShortensTheNext) {
    startWith(0);
    const auto [startSample, anchor] = zeroTimeStamp();
    EXPECT_EQ(startSample, 0);
    stepUntilLocked();
    const std::uint64_t period = std::uint64_t(4800 * ticksPerFrame);

    // At the target fill every period lasts 4800 nominal frames.
    for (int k = 1; k <= 3; ++k) {
        while (hostNow < anchor + k * period + 1) step();
        const auto [sample, host] = zeroTimeStamp();
        EXPECT_EQ(sample, 4800.0 * k);
        EXPECT_NEAR(double(host), double(anchor) + k * 4800 * ticksPerFrame, 1);
    }
    EXPECT_EQ(fill(), 1440);
    EXPECT_NE(status().find("\"rateDeviationPpm\":0.0}"), std::string::npos) << status();

    // The writer gets 1440 frames ahead: the fill doubles and the next period is 0.1 % shorter.
    ring.write(1440);
    step();
    EXPECT_EQ(fill(), 2880);
    const auto [sample3, host3] = zeroTimeStamp();
    hostNow = host3 + period + 1;  // just past the end of the nominal period that is running
    const auto [sample4, host4] = zeroTimeStamp();
    EXPECT_EQ(sample4, sample3 + 4800);
    EXPECT_NEAR(double(host4 - host3), 4800 * ticksPerFrame, 1);
    hostNow = host4 + std::uint64_t(4800 * ticksPerFrame * 0.999) + 1;
    const auto [sample5, host5] = zeroTimeStamp();
    EXPECT_EQ(sample5, sample4 + 4800);
    EXPECT_NEAR(double(host5 - host4), 4800 * ticksPerFrame * 0.999, 1);

    // The status for this state, byte for byte.
    const std::uint64_t framesRead = std::uint64_t(sampleTime) - 1440;  // silent until locked
    EXPECT_EQ(status(),
              "{\"published\":true,\"ringAttached\":true,\"writerAlive\":false,\"ioRunning\":1,"
              "\"fillFrames\":2880,\"targetFillFrames\":1440,\"underruns\":0,\"resyncs\":0,"
              "\"framesRead\":" +
                  std::to_string(framesRead) + ",\"rateDeviationPpm\":1001.0}");
    EXPECT_NEAR(driver.rateFactor(), 1 / 0.999, 1e-9);
}

TEST_F(InputTest, TrimStopsAtItsLimitBeyondTwiceTheTarget) {
    startWith(0);
    zeroTimeStamp();
    stepUntilLocked();
    ring.write(3000);  // fill 4440: beyond the limit, short of a resync
    step();
    EXPECT_EQ(fill(), 4440);
    hostNow += 2 * 100'000'000ull;
    zeroTimeStamp();
    EXPECT_NEAR(driver.rateFactor(), 1 / 0.999, 1e-9);
}

// The closed loop of a writer 900 ppm fast, as the node runs it: every 10 ms the writer adds
// its frames, the node reads the zero time stamp and asks for a quantum at the device clock's
// rate (480 × rateFactor frames, as its resampler takes them). The proportional trim settles
// near 1440 + 1.44 × 900 with a time constant of about 30 s; uncorrected the fill would be near
// 3060 after 40 s, with the wrong sign near 3900.
TEST_F(InputTest, FastWriterSettlesNearItsExpectedFill) {
    constexpr double writerFramesPerCycle = n * (1 + 900e-6);
    startWith(0);
    double writerDue = 0;
    double readerDue = 0;
    std::uint64_t asked = 0;
    std::optional<std::uint64_t> nextFrame;  // once locked, where the next read must go on
    std::vector<std::int64_t> fillEachSecond;
    for (int cycles = 1; cycles <= 300 * 100; ++cycles) {
        writerDue += writerFramesPerCycle;
        ring.write(std::uint64_t(writerDue) - ring.writeCount());
        hostNow += cycleNs;
        zeroTimeStamp();
        readerDue += n * driver.rateFactor();
        const auto frames = std::uint32_t(std::uint64_t(readerDue) - asked);
        asked += frames;
        const auto buffer = cycle(sampleTime, frames);
        sampleTime += frames;
        if (nextFrame) {
            ASSERT_EQ(buffer, framesFrom(*nextFrame, frames)) << "a gap or a repeat at " << cycles;
            *nextFrame += frames;
        } else if (buffer != silence(frames)) {
            nextFrame = std::uint64_t(buffer.front()) + frames;
        }
        if (cycles % 100 == 0) fillEachSecond.push_back(fill());
    }
    ASSERT_TRUE(nextFrame) << "never locked";
    // The window the figure was once measured in, 36 to 40 s after the start.
    double early = 0;
    for (std::size_t second = 36; second <= 40; ++second) {
        early += double(fillEachSecond[second - 1]);
    }
    early /= 5;
    EXPECT_GE(early, 2150);
    EXPECT_LE(early, 2650);
    // Ten time constants on, the fill rests where the trim makes up the writer's lead.
    for (std::size_t second = 290; second <= 300; ++second) {
        EXPECT_NEAR(double(fillEachSecond[second - 1]), 1440 + 1.44 * 900, 10) << second << " s";
    }
    EXPECT_NE(status().find("\"underruns\":0,\"resyncs\":0,"), std::string::npos) << status();
}

TEST_F(InputTest, SilentPeriodsAdvanceTheSampleTimeByWholePeriods) {
    initialize(testRingName("none"));
    ASSERT_EQ(driver.StartIO(ref(), object::device), status::ok);
    const std::uint64_t start = hostNow;
    EXPECT_EQ(cycle(0, n), silence(n));
    hostNow = start + 350'000'000ull;  // 3.5 periods
    const auto [sample, host] = zeroTimeStamp();
    EXPECT_EQ(sample, 3 * 4800.0);
    EXPECT_NEAR(double(host), double(start) + 3 * 4800 * ticksPerFrame, 1);
    // A second client joins the running clock instead of restarting it.
    ASSERT_EQ(driver.StartIO(ref(), object::device), status::ok);
    EXPECT_EQ(zeroTimeStamp().first, 3 * 4800.0);
    // So does a restart while one is still running.
    ASSERT_EQ(driver.StopIO(ref(), object::device), status::ok);
    ASSERT_EQ(driver.StartIO(ref(), object::device), status::ok);
    EXPECT_EQ(zeroTimeStamp().first, 3 * 4800.0);
}

TEST_F(InputTest, StalledWriterTurnsSilentAndRelocksBehindTheLastFrameDelivered) {
    startWith(0);
    stepUntilLocked();
    for (int i = 0; i < 5; ++i) step();
    const std::uint64_t delivered = std::uint64_t(step().back()) + 1;  // end of the last read

    // The writer keeps its heartbeat but writes nothing: reading eats the fill, underruns
    // once, and after 0.5 s of an unchanged count is silent with a fill of 0.
    for (int i = 0; i < 3; ++i) EXPECT_NE(step(0), silence(n));
    for (int i = 0; i < 45; ++i) EXPECT_EQ(step(0), silence(n));
    EXPECT_EQ(fill(), -480);  // the underrun's deficit, 0.48 s after the last new count
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(0), silence(n));
    EXPECT_EQ(fill(), 0);  // stalled
    EXPECT_NE(status().find("\"underruns\":1,"), std::string::npos) << status();

    // Writing resumes: reading locks again 1440 + n behind, never before what it delivered.
    const std::uint64_t resumed = ring.writeCount();
    std::uint64_t first = 0;
    for (int i = 0; i < 20 && first == 0; ++i) {
        const auto buffer = step();
        if (buffer != silence(n)) {
            first = std::uint64_t(buffer[0]);
            EXPECT_EQ(first, ring.writeCount() - 1440 - n);
            EXPECT_EQ(buffer, framesFrom(first, n));
        }
    }
    EXPECT_GE(first, delivered);
    EXPECT_GE(first, resumed - 1440 - n);
    EXPECT_EQ(fill(), 1440);
}

TEST_F(InputTest, UnderrunLeavesTheDeficitAndCounts) {
    startWith(0);
    stepUntilLocked();
    const std::int64_t expected[] = {960, 480, 0, -480};
    for (const std::int64_t fillAfter : expected) {
        const auto buffer = step(0);
        EXPECT_EQ(fill(), fillAfter);
        EXPECT_EQ(buffer == silence(n), fillAfter < 0);
    }
    EXPECT_NE(status().find("\"underruns\":1,\"resyncs\":0,"), std::string::npos) << status();
}

TEST_F(InputTest, WriterJumpingAheadResyncsOnceAndReadsOn1440Behind) {
    startWith(0);
    stepUntilLocked();
    ring.write(6000);
    const auto jumped = step();
    EXPECT_EQ(jumped, framesFrom(ring.writeCount() - 1440 - n, n));
    EXPECT_EQ(fill(), 1440);
    const auto next = step();
    EXPECT_EQ(next, framesFrom(std::uint64_t(jumped.back()) + 1, n));
    EXPECT_EQ(fill(), 1440);
    EXPECT_NE(status().find("\"underruns\":0,\"resyncs\":1,"), std::string::npos) << status();
}

// The node's bookkeeping of graph cycles it missed, on its own: gaps count, a jump of the
// clock counts as at most the target fill, and catching up never goes past the fill's excess.
TEST(MissedCyclesTest, CountsGapsAndCatchesUpOnlyTheFillsExcess) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> cycles;  // position, duration
        std::uint64_t missed;
        std::int64_t fill;
        std::uint64_t taken;
    };
    const Case cases[] = {
        {"back to back", {{1000, 256}, {1256, 256}, {1512, 256}}, 0, 2000, 0},
        {"one cycle skipped", {{1000, 256}, {1512, 256}}, 256, 2000, 256},
        {"two skipped, little excess", {{1000, 256}, {1768, 256}}, 512, 1540, 100},
        {"skipped, fill at its target", {{1000, 256}, {1512, 256}}, 256, 1440, 0},
        {"skipped, writer behind too", {{1000, 256}, {1512, 256}}, 256, 900, 0},
        {"another driver's clock", {{1000, 256}, {900000, 256}}, 1440, 1440 + 5000, 1440},
        {"first cycle only", {{700000, 256}}, 0, 3000, 0},
    };
    for (const Case& c : cases) {
        MissedCycles missed;
        for (const auto& [at, duration] : c.cycles) missed.cycle(at, duration);
        EXPECT_EQ(missed.pending(), c.missed) << c.what;
        EXPECT_EQ(missed.catchUp(c.fill), c.taken) << c.what;
        EXPECT_EQ(missed.pending(), c.missed - c.taken) << c.what;
        missed.reset();
        EXPECT_EQ(missed.pending(), 0u) << c.what;
    }
}

// A cycle the graph skips while the writer goes on leaves the ring a cycle fuller; moving the
// sample time on by the missed frames reads 1440 behind again at once, as a device clock that
// kept running would, instead of for the tens of seconds the clock trim needs.
TEST_F(InputTest, MissedCycleIsCaughtUpAtOnceAndNeverOvertakesAHeldUpWriter) {
    startWith(0);
    stepUntilLocked();
    MissedCycles missed;
    std::uint64_t position = 1'000'000;
    const auto graphStep = [&](bool read, std::uint64_t written) {
        ring.write(written);
        hostNow += cycleNs;
        std::vector<float> buffer;
        if (read) {
            missed.cycle(position, n);
            buffer = cycle(sampleTime, n);
            sampleTime += n;
            sampleTime += double(missed.catchUp(fill()));
        }
        position += n;
        return buffer;
    };
    graphStep(true, n);
    ASSERT_EQ(fill(), 1440);

    graphStep(false, n);  // skipped under load; the writer went on
    const auto after = graphStep(true, n);
    EXPECT_EQ(fill(), 1440 + std::int64_t(n)) << "this read still lags";
    EXPECT_EQ(graphStep(true, n), framesFrom(std::uint64_t(after.back()) + 1 + n, n));
    EXPECT_EQ(fill(), 1440) << "the next one is back at the target";
    EXPECT_EQ(missed.pending(), 0u);

    graphStep(false, 0);  // the writer was held up by the same load
    graphStep(true, n);
    EXPECT_EQ(fill(), 1440);
    EXPECT_EQ(missed.pending(), std::uint64_t(n)) << "nothing to catch up at the target";
    graphStep(true, 2 * n);  // the writer makes up its block; now the excess is taken
    EXPECT_EQ(missed.pending(), 0u);
    graphStep(true, n);
    EXPECT_EQ(fill(), 1440);
    EXPECT_NE(status().find("\"underruns\":0,\"resyncs\":0,"), std::string::npos) << status();
}

// Guards against trusting the shared header after the open: another process can rewrite it.
TEST_F(InputTest, ReadsKeepTheValidatedRingSizeWhenTheHeaderIsRewritten) {
    startWith(0);
    stepUntilLocked();
    for (const std::uint32_t ringFrames : {0u, 1u, 1u << 30}) {
        SCOPED_TRACE(ringFrames);
        ring.header().ringFrames = ringFrames;
        const auto buffer = step();
        EXPECT_EQ(buffer, framesFrom(ring.writeCount() - 1440 - n, n));
    }
}

TEST_F(InputTest, WithoutARingReadsAreSilent) {
    initialize(testRingName("absent"));
    ASSERT_EQ(driver.StartIO(ref(), object::device), status::ok);
    EXPECT_EQ(cycle(0, n), silence(n));
    EXPECT_EQ(fill(), 0);
}

TEST_F(InputTest, OnlyTheReadInputOperationIsDone) {
    startWith(4000);
    bool willDo = false;
    bool inPlace = false;
    EXPECT_EQ(driver.WillDoIOOperation(ref(), object::device, code::readInput, &willDo, &inPlace),
              status::ok);
    EXPECT_TRUE(willDo);
    EXPECT_TRUE(inPlace);
    EXPECT_EQ(driver.WillDoIOOperation(ref(), object::device, fourCharCode("writ"), &willDo,
                                       nullptr),
              status::ok);
    EXPECT_FALSE(willDo);
    EXPECT_EQ(driver.WillDoIOOperation(ref(), object::device, code::readInput, nullptr, nullptr),
              status::ok);
    EXPECT_EQ(driver.WillDoIOOperation(ref(), object::stream, code::readInput, &willDo, &inPlace),
              status::badObject);

    std::vector<float> buffer(n, -1.0f);
    const IOCycleInfo info{};
    EXPECT_EQ(driver.DoIOOperation(ref(), object::device, object::stream, fourCharCode("writ"), n,
                                   &info, buffer.data(), nullptr),
              status::ok);
    EXPECT_EQ(driver.DoIOOperation(ref(), object::device, object::stream, code::readInput, n,
                                   nullptr, buffer.data(), nullptr),
              status::ok);
    EXPECT_EQ(buffer, std::vector<float>(n, -1.0f));
    EXPECT_EQ(driver.DoIOOperation(ref(), object::device, object::device, code::readInput, n,
                                   &info, buffer.data(), nullptr),
              status::badObject);
    EXPECT_EQ(driver.BeginIOOperation(ref(), object::device, code::readInput, n, &info),
              status::ok);
    EXPECT_EQ(driver.EndIOOperation(ref(), object::device, code::readInput, n, &info), status::ok);
    EXPECT_EQ(driver.EndIOOperation(ref(), object::plugIn, code::readInput, n, &info),
              status::badObject);
    double sample = 0;
    std::uint64_t host = 0;
    EXPECT_EQ(driver.GetZeroTimeStamp(ref(), object::device, &sample, &host, nullptr),
              status::illegalOperation);
}

}  // namespace
}  // namespace tessora::microphone::testing
