// Motion's portal value and the UI clock's timelines, on the fixed clock.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "UiTestHost.h"
#include "platform/ui/Motion.h"
#include "platform/ui/UiClock.h"


namespace tessora::platform {
namespace {

// Checks how Motion turns the desktop's animation answer into its reduceMotion flag, and how a
// fixed UiClock drives the timelines handed out by ticks(). A fixed clock starts at a given
// instant and moves only through advance() or setNow(); advance() makes each timeline emit tick
// for every whole second since that timeline's own start. The clock tests share the instant
// `start`, build their own clock and compare elapsed() with now(). The last test reads a timeline
// from QML, where the host's clock does the counting.
struct EnableAnimationsCase {
    const char* name;
    std::optional<QVariant> value;
    bool reduceMotion;
};

class MotionPortal : public ::testing::TestWithParam<EnableAnimationsCase> {};

// Motion begins with animations on and must keep them on in each case: the portal value moves
// reduceMotion and nothing else. The unsigned 0 and the text "false" would both convert to a
// boolean false, so the type has to be checked before the value.
TEST_P(MotionPortal, ReducesMotionOnlyForBooleanFalse) {
    test::uiHost();
    Motion motion(true);
    motion.applyEnableAnimations(GetParam().value);
    EXPECT_EQ(motion.reduceMotion(), GetParam().reduceMotion);
    EXPECT_TRUE(motion.animations());
}

INSTANTIATE_TEST_SUITE_P(
    Values, MotionPortal,
    ::testing::Values(EnableAnimationsCase{"off", QVariant(false), true},
                      EnableAnimationsCase{"on", QVariant(true), false},
                      // a portal answer of another type counts as no portal
                      EnableAnimationsCase{"wrongType", QVariant(0u), false},
                      EnableAnimationsCase{"text", QVariant(QStringLiteral("false")), false},
                      EnableAnimationsCase{"noPortal", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first setAnimations(false) repeats the constructed state and the second QVariant(false)
// repeats the first, so of two calls on each property one counts as a change.
TEST(Motion, NotifiesOnlyRealChanges) {
    test::uiHost();
    Motion motion(false);
    QSignalSpy animations(&motion, &Motion::animationsChanged);
    QSignalSpy reduce(&motion, &Motion::reduceMotionChanged);
    motion.setAnimations(false);
    motion.setAnimations(true);
    motion.applyEnableAnimations(QVariant(false));
    motion.applyEnableAnimations(QVariant(false));
    EXPECT_EQ(animations.count(), 1);
    EXPECT_EQ(reduce.count(), 1);
}

// The offset in the string makes this one definite instant, whatever zone the machine runs in.
const QDateTime start = QDateTime::fromString(QStringLiteral("2026-05-04T14:37:00+02:00"),
                                              Qt::ISODate);

TEST(UiClock, AdvanceFiresEachDueTickWithNowAtItsSecond) {
    auto clock = UiClock::fixed(start);
    auto* timeline = clock->ticks(start);
    std::vector<std::pair<int, qint64>> seen;
    // The slot reads the clock while tick is being emitted. For advance(8) the third call must
    // record (3, 3), so now() has to be moved to each due second in turn and not straight to the
    // end.
    QObject::connect(timeline, &UiClockTicks::tick, [&] {
        seen.emplace_back(timeline->elapsed(), start.secsTo(clock->now()));
    });
    clock->advance(8);
    ASSERT_EQ(seen.size(), 8u);
    // Seconds start at 1 because a timeline emits nothing for its own starting instant.
    for (int second = 1; second <= 8; ++second) {
        EXPECT_EQ(seen[second - 1], std::make_pair(second, qint64(second)));
    }
    EXPECT_EQ(clock->now(), start.addSecs(8));
}

TEST(UiClock, FractionsAddUpToWholeSeconds) {
    auto clock = UiClock::fixed(start);
    auto* timeline = clock->ticks(start);
    QSignalSpy ticks(timeline, &UiClockTicks::tick);
    // 0.6 s reaches no whole second, and the next 0.6 s makes 1.2 s, which passes one. The
    // fraction has to be carried between calls, and now() keeps it too: 1200 ms, not 1000.
    clock->advance(0.6);
    EXPECT_EQ(ticks.count(), 0);
    clock->advance(0.6);
    EXPECT_EQ(ticks.count(), 1);
    EXPECT_EQ(timeline->elapsed(), 1);
    EXPECT_EQ(clock->now(), start.addMSecs(1200));
}

TEST(UiClock, TimelinesCountFromTheirOwnStartAndInterleaveInTimeOrder) {
    auto clock = UiClock::fixed(start);
    auto* first = clock->ticks(start);
    clock->advance(0.5);
    // The second timeline starts half a second in, so its ticks are due at 1.5 and 2.5 s and those
    // of the first at 1 and 2 s. Advancing from 0.5 by 2 ends exactly on 2.5, and a tick due at
    // the very end still fires, which gives b2.
    auto* second = clock->ticks(clock->now());
    std::vector<std::string> order;
    QObject::connect(first, &UiClockTicks::tick, [&] { order.push_back("a" + std::to_string(first->elapsed())); });
    QObject::connect(second, &UiClockTicks::tick, [&] { order.push_back("b" + std::to_string(second->elapsed())); });
    clock->advance(2);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

TEST(UiClock, TimelineStartingLaterWaitsAtZero) {
    auto clock = UiClock::fixed(start);
    // The start lies 3 s ahead. At 3.5 s only half a second has passed since it, so elapsed is 0;
    // at 4.5 s the tick due at 4 s has fired once.
    auto* timeline = clock->ticks(start.addSecs(3));
    QSignalSpy ticks(timeline, &UiClockTicks::tick);
    clock->advance(3.5);
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_EQ(timeline->elapsed(), 0);
    clock->advance(1);
    EXPECT_EQ(ticks.count(), 1);
}

TEST(UiClock, TimelineDiesWithItsOwner) {
    auto clock = UiClock::fixed(start);
    auto owner = std::make_unique<QObject>();
    QPointer<UiClockTicks> timeline = clock->ticks(start, owner.get());
    EXPECT_EQ(timeline->parent(), owner.get());
    // The timeline is a QObject child of the owner passed to ticks(), so it goes with the owner
    // although the clock lives on; the QPointer then reads null.
    owner.reset();
    EXPECT_TRUE(timeline.isNull());
    clock->advance(2);  // the clock forgets it without touching it
}

TEST(UiClock, SetNowMovesWithoutTicks) {
    auto clock = UiClock::fixed(start);
    auto* timeline = clock->ticks(start);
    QSignalSpy ticks(timeline, &UiClockTicks::tick);
    QSignalSpy now(clock.get(), &UiClock::nowChanged);
    // A jump of 60 s would be sixty ticks through advance(); setNow() announces the new time once
    // and emits none.
    clock->setNow(start.addSecs(60));
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_EQ(now.count(), 1);
    EXPECT_EQ(clock->now(), start.addSecs(60));
}

TEST(UiClock, NegativeAndRealAdvanceDoNothing) {
    auto fixed = UiClock::fixed(start);
    fixed->advance(-3);
    EXPECT_EQ(fixed->now(), start);
    auto real = UiClock::real();
    EXPECT_FALSE(real->isFixed());
    const QDateTime before = real->now();
    real->advance(3600);
    // What remains to the target is about 3600 s if the call was ignored and about 0 if it was
    // obeyed. The limit of 3000 leaves ten minutes for the real time that passes between the two
    // readings.
    EXPECT_GT(real->now().secsTo(before.addSecs(3600)), 3000);  // not an hour on
}

TEST(UiClock, QmlTimelineFollowsTheHostClock) {
    auto& host = test::uiHost();
    // With no start given, the timeline counts from the clock's current time, hence 0 at first.
    // The binding on elapsed follows its change signal, so the window reads 3 after
    // host.advance(3).
    auto window = test::loadWindow(R"(
        import QtQuick
        import Tessora.Platform
        Window {
            width: 100; height: 100
            readonly property var timeline: UiClock.ticks(this)
            property int seconds: timeline.elapsed
        })");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->property("seconds").toInt(), 0);
    host.advance(3);
    EXPECT_EQ(window->property("seconds").toInt(), 3);
    EXPECT_EQ(test::qmlErrors(), "");
}

}  // namespace
}  // namespace tessora::platform
