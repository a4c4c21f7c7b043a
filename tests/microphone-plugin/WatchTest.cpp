// The ring watch: attaching, presence from the heartbeat, a ring created anew, and open
// failures logged once per code. Log lines read "level category message".

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "DriverFixture.h"

namespace tessora::microphone::testing {
namespace {

using Lines = std::vector<std::string>;

// Expected lines, compared whole, so a changed level, category or wording fails the tests as well.
const std::string visible = "notice driver Gerät sichtbar (App meldet sich)";
const std::string hidden = "notice driver Gerät versteckt (App meldet sich nicht mehr)";
const std::string writerBack = "notice driver Schreiber meldet sich";
const std::string writerGone = "notice driver Schreiber schweigt";
const std::string recreated = "notice driver gemeinsamer Speicher neu angelegt — umgehängt";

class WatchTest : public DriverFixture {
protected:
    // Empties the log as it reads it, so each expectation covers only what was logged since the
    // previous call.
    Lines takeLines() {
        Lines lines = log.lines();
        log.clear();
        return lines;
    }

    std::string opened(const std::string& name) {
        return "notice driver gemeinsamer Speicher " + name + " geöffnet (48000 Rahmen Ring)";
    }
};

TEST_F(WatchTest, LiveRingIsPublishedAtInitializeAndTheTimerRunsEverySecond) {
    TestRing ring(testRingName("live"));
    // A beat that is already one second old still counts as fresh, so Initialize itself publishes
    // the device, before any watch run.
    ring.beat(continuousNow - secondNs);
    initialize(ring.name());
    EXPECT_TRUE(devicePublished());
    EXPECT_EQ(timerIntervalNs, secondNs);
    EXPECT_TRUE(timerAlive);
    EXPECT_EQ(takeLines(),
              (Lines{opened(ring.name()), visible,
                     "notice driver Tessora Mikrofon geladen (software.ombrelon.tessora."
                     "microphone, 48000 Hz, 1 Kanal, sichtbar)"}));
    // Initialize logs the ring and the device, but the writer's return is logged only by the first
    // watch run after it.
    tick();
    EXPECT_EQ(takeLines(), Lines{writerBack});
    EXPECT_NE(status().find("\"published\":true,\"ringAttached\":true,\"writerAlive\":true,"),
              std::string::npos);
}

TEST_F(WatchTest, MissingRingIsNotLoggedAndAttachedOnceItAppears) {
    const std::string name = testRingName("late");
    initialize(name);
    EXPECT_EQ(takeLines(), Lines{"notice driver Tessora Mikrofon geladen (software.ombrelon."
                                 "tessora.microphone, 48000 Hz, 1 Kanal, unsichtbar, bis die "
                                 "App sich meldet)"});
    EXPECT_EQ(status(),
              "{\"published\":false,\"ringAttached\":false,\"writerAlive\":false,\"ioRunning\":0,"
              "\"fillFrames\":0,\"targetFillFrames\":1440,\"underruns\":0,\"resyncs\":0,"
              "\"framesRead\":0,\"rateDeviationPpm\":0.0}");
    // Further runs without a ring stay silent too; a missing ring is the normal state before the
    // app starts and not an error.
    tick(3);
    EXPECT_TRUE(takeLines().empty());
    TestRing ring(name);
    // Dated one second ahead, to be current when the next tick has moved the clock on. That run
    // attaches and publishes; the writer's line follows one run later, as it does after
    // Initialize.
    ring.beat(continuousNow + secondNs);
    tick();
    EXPECT_EQ(takeLines(), (Lines{opened(name), visible}));
    tick();
    EXPECT_EQ(takeLines(), Lines{writerBack});
}

TEST_F(WatchTest, AppQuittingHidesTheDeviceAfterFiveSeconds) {
    TestRing ring(testRingName("quit"));
    ring.beat(continuousNow);
    initialize(ring.name());
    // A writer beating once a second, just before each watch run.
    for (int i = 0; i < 3; ++i) {
        ring.beat(continuousNow + secondNs);
        tick();
    }
    // Drops the lines of attaching and of the writer's return, leaving only those of the hiding to
    // compare.
    takeLines();
    // The loop's last beat was set one second ahead and the tick then caught up with it, so the
    // current time is the time of that beat.
    const std::uint64_t lastBeat = continuousNow;
    while (devicePublished()) {
        tick();
        // Ends the test if the device is never hidden; the loop would otherwise run forever.
        ASSERT_LE(continuousNow - lastBeat, 6 * secondNs);
    }
    // The loop stops at the first run that finds the device hidden, so equality shows both sides
    // of the limit: still published at 4 s, hidden at 5 s.
    EXPECT_EQ(continuousNow - lastBeat, 5 * secondNs);
    EXPECT_EQ(takeLines(), (Lines{hidden, writerGone}));
    EXPECT_EQ(changed.size(), 1u);
    // Both lines belong to the change, not to the state: later runs with the same old heartbeat
    // add nothing.
    tick(3);
    EXPECT_TRUE(takeLines().empty());
    EXPECT_FALSE(devicePublished());

    // The app starts again on the same ring.
    ring.beat(continuousNow + 1);
    // The ring stayed attached while the device was hidden, so one new beat brings back device and
    // writer in a single run, with no line about opening.
    tick();
    EXPECT_TRUE(devicePublished());
    EXPECT_EQ(takeLines(), (Lines{visible, writerBack}));
}

TEST_F(WatchTest, RingCreatedAnewIsSwappedInOnce) {
    const std::string name = testRingName("anew");
    auto ring = std::make_unique<TestRing>(name);
    ring->write(5000);
    ring->beat(continuousNow);
    initialize(name);
    tick();
    takeLines();
    // The application removes the ring and makes a new one (the old mapping stays readable).
    ASSERT_EQ(KameraMicUnlink(name.c_str()), 0);
    KameraMicWriter writer{};
    ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
    Lines lines;
    // Only the new ring is beaten from here on; the old one keeps its last heartbeat and ages with
    // every run. Eight runs leave time to notice that, to swap, and to show that no second swap
    // follows.
    for (int i = 0; i < 8; ++i) {
        std::atomic_ref<std::uint64_t>(writer.header->heartbeatNanos).store(continuousNow);
        tick();
        for (auto& line : takeLines()) lines.push_back(line);
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), recreated), 1) << ::testing::PrintToString(lines);
    const auto swap = std::find(lines.begin(), lines.end(), recreated);
    ASSERT_NE(swap, lines.end());
    // Compares everything from the swap to the end, so any extra line after it fails; lines before
    // the swap are only checked for not being another swap.
    EXPECT_EQ(Lines(swap, lines.end()), (Lines{recreated, visible, writerBack}));
    EXPECT_TRUE(devicePublished());
    KameraMicWriterClose(&writer);
}

TEST_F(WatchTest, EachOpenFailureCodeIsLoggedOnce) {
    const std::string name = testRingName("bad");
    const std::string path = "/dev/shm" + name;
    auto logged = [&](int code) {
        return "error driver gemeinsamer Speicher nicht lesbar: errno " + std::to_string(code);
    };
    {
        TestRing ring(name);
        ring.beat(continuousNow);
        // 0620 lets the group write. The ring is refused with code 1 although its heartbeat is
        // fresh, so the device stays hidden and nothing is attached.
        ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
        initialize(name);
        tick(5);
        Lines lines = takeLines();
        // Initialize and five runs all meet the same refusal, yet it is logged a single time.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), logged(1)), 1);
        EXPECT_FALSE(devicePublished());
        EXPECT_NE(status().find("\"ringAttached\":false"), std::string::npos);
    }
    // Too short for a header: 100, once; then the group-writable one again: 1 again.
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    // O_EXCL fails if the name still exists, so this also requires that the ring of the block
    // above is gone.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 32), 0);
    tick(3);
    // The object is still only 32 bytes long, but 0606 opens it to other users and the code
    // changes from 100 to 1: the permissions are judged before the size.
    ASSERT_EQ(::fchmod(fd, 0606), 0);
    tick(2);
    ::close(fd);
    ::shm_unlink(name.c_str());
    // Code 1 appears again although it was logged before the 100: a code is suppressed only while
    // it repeats, and a different one in between makes it news.
    EXPECT_EQ(takeLines(), (Lines{logged(100), logged(1)}));
}

TEST_F(WatchTest, StaleRingIsAttachedButStaysHidden) {
    TestRing ring(testRingName("stale"));
    // A minute is far beyond the 5 s limit. Attaching does not depend on the heartbeat, publishing
    // does, so a ring left behind by an app that has ended does not show the device.
    ring.beat(continuousNow - 60 * secondNs);
    initialize(ring.name());
    EXPECT_FALSE(devicePublished());
    tick(8);
    EXPECT_FALSE(devicePublished());
    EXPECT_NE(status().find("\"ringAttached\":true,\"writerAlive\":false"), std::string::npos);
}

TEST_F(WatchTest, TimerStopsWithTheDriver) {
    auto driver = std::make_unique<MicrophoneDriver>(MicrophoneClocks::system());
    bool alive = false;
    // No ring of this name is created here: the timer has to run without one, since its runs are
    // what find a ring later.
    MicrophoneHost host{
        .ringName = testRingName("timer"),
        .startRepeatingTimer = [&](std::uint64_t, std::function<void()> tick) {
            return std::unique_ptr<RepeatingTimer>(std::make_unique<ManualTimer>(tick, alive));
        },
        .propertiesChanged = {},
    };
    ASSERT_EQ(driver->Initialize(driver->reference(), std::move(host)), status::ok);
    EXPECT_TRUE(alive);
    // The timer was handed over as a unique_ptr, so destroying the driver must destroy it too;
    // otherwise its callback could run into a driver that no longer exists.
    driver.reset();
    EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace tessora::microphone::testing
