// The tracking values: the One-Euro filter's worked example and its restarts, the vector filter
// as separate scalar ones, and the schedule's tolerance, body interval and a clock going back.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "CharacterRender/tracking/OneEuroFilter.h"
#include "CharacterRender/tracking/OneEuroVectorFilter.h"
#include "CharacterRender/tracking/TrackSchedule.h"

namespace tessora {
namespace {

// Drives the smoothing filters and the tracking schedule with hand-picked times and compares both
// results and stored state. The filters keep the last value, its speed and its time between calls,
// so the order of samples within a test matters. The schedule separates asking from recording:
// faceDue answers whether a face is due, and markFace records one and tells whether the body is
// due too.
TEST(OneEuroFilterTest, TheWorkedExample) {
    OneEuroFilter f(1.0f, 0.6f, 1.0f);
    EXPECT_EQ(f.filter(0.0f, 0.0), 0.0f);
    // The raw speed is 1 / (1/30) = 30. At a cutoff of 1 the smoothing factor is about 0.173, so
    // dx becomes 5.195; the cutoff then rises to 1 + 0.6 · 5.195 = 4.117, whose factor 0.463 is
    // the output.
    const float y = f.filter(1.0f, 1.0 / 30);
    EXPECT_NEAR(f.dx, 5.195f, 0.002f);
    EXPECT_NEAR(y, 0.463f, 0.001f);
    EXPECT_EQ(f.time, 1.0 / 30);
}

// numpy float32 over the same steps (tests/fixtures/figure/one_euro_table.py), bit for bit
TEST(OneEuroFilterTest, TheReferenceTableBitForBit) {
    struct Row {
        double t;
        float v;
        std::uint32_t bits;
    };
    const auto bitsOf = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    OneEuroFilter f(1.0f, 0.6f, 1.0f);
    // One filter runs through the rows, so each result depends on those before it. The second
    // sample at 0.15 and the one at 0.12 do not advance the clock and come out unchanged; the row
    // after each starts from that value with speed zero.
    for (const Row& r : std::vector<Row>{{0, 0, 0x00000000},
                                         {1.0 / 30, 1, 0x3eed1161},
                                         {2.0 / 30, 1, 0x3f3e8883},
                                         {0.1, 1, 0x3f6102b6},
                                         {0.15, 2.5f, 0x4004bd92},
                                         {0.15, 2, bitsOf(2.0f)},
                                         {0.18, -1, 0x3bc35b00},
                                         {0.12, 0.5f, bitsOf(0.5f)},
                                         {0.4, 0.5f, bitsOf(0.5f)},
                                         {1.4, 3, 0x40359ea9}}) {
        SCOPED_TRACE(r.t);
        // Comparing bits leaves no tolerance: even a regrouped float formula may change the last
        // bit and fail here.
        EXPECT_EQ(bitsOf(f.filter(r.v, r.t)), r.bits);
    }
}

TEST(OneEuroFilterTest, ANonFiniteValueChangesNothing) {
    OneEuroFilter f(1.0f, 0.6f, 1.0f);
    EXPECT_TRUE(std::isnan(f.filter(std::nanf(""), 0.0)));  // empty: the value itself
    EXPECT_FALSE(f.x);
    f.filter(1.0f, 0.0);
    const float y = f.filter(2.0f, 0.1);
    const OneEuroFilter before = f;
    // A filter that has a value answers with its last output. The time stays at 0.1, so the next
    // good sample measures its step from there, not from 0.2.
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) EXPECT_EQ(f.filter(bad, 0.2), y);
    EXPECT_EQ(f.x, before.x);
    EXPECT_EQ(f.dx, before.dx);
    EXPECT_EQ(f.time, before.time);
}

TEST(OneEuroFilterTest, ASampleThatDoesNotAdvancePassesAndRestarts) {
    struct Case {
        const char* name;
        double secondTime;
    };
    // NaN compares false with every number, so the check for an advancing clock must treat it like
    // an earlier time.
    for (const Case& c : {Case{"same time", 1.0}, Case{"earlier", 0.5},
                          Case{"NaN", std::numeric_limits<double>::quiet_NaN()}}) {
        SCOPED_TRACE(c.name);
        OneEuroFilter f(1.0f, 0.6f, 1.0f);
        EXPECT_EQ(f.filter(2.0f, 1.0), 2.0f);
        f.filter(3.0f, 1.1);
        // Without a speed to begin with, the zero expected after the restart would prove nothing.
        ASSERT_NE(f.dx, 0.0f);
        EXPECT_EQ(f.filter(7.0f, c.secondTime), 7.0f);
        EXPECT_EQ(f.dx, 0.0f);
        EXPECT_EQ(f.x, 7.0f);
    }
    OneEuroFilter f(1.0f, 0.6f, 1.0f);
    f.filter(1.0f, 0.0);
    f.filter(2.0f, 0.1);
    // Clears the running state but keeps the settings, so the next sample passes unchanged
    // whatever its time.
    f.reset();
    EXPECT_FALSE(f.x);
    EXPECT_FALSE(f.time);
    EXPECT_EQ(f.dx, 0.0f);
    EXPECT_EQ(f.minCutoff, 1.0f);
    EXPECT_EQ(f.filter(9.0f, 5.0), 9.0f);
}

TEST(OneEuroFilterTest, TheVectorFilterIsOneScalarFilterPerComponent) {
    OneEuroVectorFilter v(3, 1.0f, 0.6f, 1.0f);
    std::vector<OneEuroFilter> scalars(3, OneEuroFilter(1.0f, 0.6f, 1.0f));
    for (int n = 0; n < 20; ++n) {
        const double t = n / 30.0;
        // The components move at different speeds, so a speed or cutoff shared between them would
        // show.
        const std::vector<float> values{std::sin(float(n)), float(n) * 0.1f, -float(n)};
        const std::vector<float> out = v.filter(values, t);
        ASSERT_EQ(out.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], scalars[i].filter(values[i], t));
    }
    EXPECT_TRUE(OneEuroVectorFilter(0, 1, 0, 1).filter(std::vector<float>{}, 0.0).empty());
}

TEST(OneEuroFilterDeathTest, WrongCountsStopTheProcess) {
    EXPECT_DEATH(OneEuroVectorFilter(-1, 1, 0, 1), "negative");
    // The block runs in a child process; two components are declared and three values handed in.
    EXPECT_DEATH(
        {
            OneEuroVectorFilter v(2, 1, 0, 1);
            v.filter(std::vector<float>{1, 2, 3}, 0.0);
        },
        "Länge");
}

TEST(TrackScheduleTest, FaceDueWithinTheTolerance) {
    TrackSchedule s(0.1, 0.2);
    EXPECT_TRUE(s.faceDue(5.0));  // first frame
    s.markFace(5.0);
    // Asking records nothing: had this call moved the mark to 5.096, the next time would count as
    // a clock going back and be due.
    EXPECT_TRUE(s.faceDue(5.096));   // 4 ms early
    EXPECT_FALSE(s.faceDue(5.094));  // 6 ms early
    EXPECT_TRUE(s.faceDue(4.0));     // the clock went back
    EXPECT_TRUE(TrackSchedule(0, 0.2).faceDue(5.0001));
    s.reset();
    // 1 ms after the last mark, so due just because reset forgot it.
    EXPECT_TRUE(s.faceDue(5.001));
}

TEST(TrackScheduleTest, TheBodyFollowsItsOwnIntervalAndForgetsOnAClockGoingBack) {
    TrackSchedule s(0, 0.2);
    const double T = 10.0;
    EXPECT_TRUE(s.markFace(T));
    EXPECT_FALSE(s.markFace(T + 0.1));
    // The refused call must not move lastBody; otherwise the next one would measure 0.096 instead
    // of 0.196 and not be due.
    EXPECT_EQ(s.lastBody, T);
    EXPECT_TRUE(s.markFace(T + 0.196));
    EXPECT_EQ(s.lastBody, T + 0.196);
    EXPECT_TRUE(s.markFace(T));  // before lastFace: lastBody forgotten
    EXPECT_TRUE(TrackSchedule(0, 0).markFace(T));
}

}  // namespace
}  // namespace tessora
