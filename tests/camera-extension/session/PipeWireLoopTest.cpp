// The device loop on a real pw_main_loop (it connects to the session's daemon).

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <pthread.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/UniqueFd.h"
#include "camera-extension/PipeWireLoop.h"

namespace tessora::camera {
namespace {

// The loop's clock and timers count in nanoseconds, so 5 * ms is 5'000'000.
constexpr std::uint64_t ms = 1'000'000;

// A failed create is reported here with its error but does not stop the test, so each caller
// asserts the returned pointer before using it.
std::unique_ptr<PipeWireLoop> makeLoop() {
    auto loop = PipeWireLoop::create();
    EXPECT_TRUE(loop) << (loop ? "" : describe(loop.error()));
    return loop ? std::move(*loop) : nullptr;
}

// The loop blocks SIGTERM and SIGINT for its signalfd; the other tests get them back.
class PipeWireLoopTest : public ::testing::Test {
protected:
    // With a null new set the call changes nothing and only stores the current mask, which
    // TearDown puts back.
    void SetUp() override { pthread_sigmask(SIG_SETMASK, nullptr, &m_mask); }
    void TearDown() override { pthread_sigmask(SIG_SETMASK, &m_mask, nullptr); }

private:
    sigset_t m_mask{};
};

TEST_F(PipeWireLoopTest, TimersFireOnceOrRepeatAndACancelledOneNeverFiresAgain) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    int once = 0;
    int repeating = 0;
    int neighbour = 0;
    loop->addTimer(0, 0, [&] { ++once; });
    DeviceLoop::Handle repeat = 0;
    DeviceLoop::Handle other = loop->addTimer(5 * ms, 5 * ms, [&] { ++neighbour; });
    // The handle exists only once addTimer has returned, so the callback captures the variable by
    // reference and reads it later, during run().
    repeat = loop->addTimer(2 * ms, 2 * ms, [&] {
        // The fifth firing cancels itself and its neighbour from inside a callback.
        if (++repeating == 5) {
            loop->cancelTimer(repeat);
            loop->cancelTimer(other);
        }
    });
    const std::uint64_t started = loop->nowNs();
    // The fifth firing is due at 10 ms. Running on to 200 ms leaves room for about 95 more if the
    // cancel had no effect.
    loop->addTimer(200 * ms, 0, [&] { loop->quit(); });
    loop->run();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeating, 5);
    EXPECT_LE(neighbour, 5);
    EXPECT_GE(loop->nowNs() - started, 200 * ms);
}

TEST_F(PipeWireLoopTest, ADescriptorReportsWhatIsReadableUntilRemoved) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    base::UniqueFd readEnd(ends[0]);
    base::UniqueFd writeEnd(ends[1]);
    std::vector<std::uint32_t> seen;
    DeviceLoop::Handle io = 0;
    io = loop->addIo(readEnd.get(), [&](std::uint32_t events) {
        seen.push_back(events);
        char byte = 0;
        // The pipe is non-blocking, so the read fails once it is empty. A blocking one would hang
        // here, as the write end stays open.
        while (::read(readEnd.get(), &byte, 1) == 1) {
        }
        loop->removeIo(io);
        ASSERT_EQ(::write(writeEnd.get(), "y", 1), 1);  // not reported any more
        loop->addTimer(50 * ms, 0, [&] { loop->quit(); });
    });
    ASSERT_NE(io, 0u);
    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
    loop->run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0] & POLLIN, 0u);
}

TEST_F(PipeWireLoopTest, SigtermEndsTheLoop) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    // raise() signals the calling thread, which is the one inside run().
    loop->addTimer(10 * ms, 0, [] { ::raise(SIGTERM); });
    loop->run();  // returns instead of dying
    SUCCEED();
}

}  // namespace
}  // namespace tessora::camera
