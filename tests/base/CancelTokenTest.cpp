/*
 * Checks that copies of a CancelToken share one state and that callbacks registered with
 * whenCancelled run once, or not at all when their registration is gone. A callback runs on the
 * thread that calls cancel(), or at once if the token is already cancelled. The registration
 * object owns the callback's place: dropping or resetting it unregisters, and moving it hands the
 * place on.
 */
#include "base/CancelToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessora::base {
namespace {

using namespace std::chrono_literals;

TEST(CancelTokenTest, CopiesShareOneState) {
    CancelToken token;
    const CancelToken copy = token;
    EXPECT_FALSE(copy.isCancelled());
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_FALSE(CancelToken().isCancelled()) << "a new token starts uncancelled";
}

TEST(CancelTokenTest, CallbackRunsOnceOnTheCancellingThread) {
    CancelToken token;
    int calls = 0;
    std::thread::id ranOn;
    auto registration = token.whenCancelled([&] {
        ++calls;
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, 0);
    std::thread canceller([copy = token]() mutable { copy.cancel(); });
    // Read before join(), because a joined thread no longer has an id.
    const auto cancellerId = canceller.get_id();
    canceller.join();
    token.cancel();
    // join() orders the canceller's writes before these reads, so the plain int and thread id need
    // no lock.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, cancellerId);
}

TEST(CancelTokenTest, CallbackForACancelledTokenRunsAtOnce) {
    CancelToken token;
    token.cancel();
    int calls = 0;
    auto registration = token.whenCancelled([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    token.cancel();
    EXPECT_EQ(calls, 1);
}

TEST(CancelTokenTest, DroppedRegistrationNeverRuns) {
    CancelToken token;
    int dropped = 0;
    int reset = 0;
    int moved = 0;
    { auto registration = token.whenCancelled([&] { ++dropped; }); }
    // Unlike the scoped registration above, this one stays in scope and is given up by reset()
    // alone.
    auto toReset = token.whenCancelled([&] { ++reset; });
    toReset.reset();
    EXPECT_FALSE(toReset.isRegistered());
    auto original = token.whenCancelled([&] { ++moved; });
    CancelRegistration kept = std::move(original);
    EXPECT_FALSE(original.isRegistered());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_TRUE(kept.isRegistered());

    token.cancel();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(reset, 0);
    EXPECT_EQ(moved, 1) << "a moved registration stays registered";
}

// Guards everything a callback captures: unregistering while the callback runs on another thread
// must wait for it to return.
TEST(CancelTokenTest, UnregisteringWaitsForACallbackInFlight) {
    CancelToken token;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    auto registration = token.whenCancelled([&] {
        started = true;
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    std::thread canceller([copy = token]() mutable { copy.cancel(); });
    while (!started) std::this_thread::yield();
    registration.reset();
    EXPECT_TRUE(finished.load());
    canceller.join();
}

TEST(CancelTokenTest, CallbackMayDropItsOwnRegistration) {
    CancelToken token;
    bool ran = false;
    // Declared before the callback is registered because the lambda refers to it. Resetting from
    // inside must not wait for the running callback, or the thread would wait for itself.
    CancelRegistration registration;
    registration = token.whenCancelled([&] {
        ran = true;
        registration.reset();  // last thing it does: its captures die here
    });
    token.cancel();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(registration.isRegistered());
}

}  // namespace
}  // namespace tessora::base
