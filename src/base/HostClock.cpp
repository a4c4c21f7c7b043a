/*
 * Reads the system clocks as seconds in a double, and implements a clock that is set by hand. The
 * real clocks keep no state here; ManualClock keeps three values under one mutex, so each change
 * to several of them is seen as one step.
 */
#include "base/HostClock.h"

#include <cassert>
#include <chrono>
#include <ctime>

namespace tessora::base {

std::string HostClock::localTimeText(const char* strftimeFormat) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, strftimeFormat, &local);
    // strftime returns 0 when the text and its terminator do not fit in 64 bytes; the result is
    // then an empty string, and the buffer is not read.
    return std::string(text, length);
}

namespace {

double readClock(clockid_t id) {
    timespec now{};
    // Only fails for an unknown clock id, and both ids exist since Linux 2.6.39.
    [[maybe_unused]] const int result = clock_gettime(id, &now);
    assert(result == 0);
    // For example, 5 s and 250,000,000 ns give 5.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double HostClock::monotonicSeconds() { return readClock(CLOCK_MONOTONIC); }

double HostClock::bootSeconds() { return readClock(CLOCK_BOOTTIME); }

double HostClock::wallTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(Start start)
    : m_monotonic(start.monotonic), m_boot(start.boot), m_wall(start.wall) {}

double ManualClock::monotonicSeconds() const {
    std::lock_guard lock(sperre);
    return m_monotonic;
}

double ManualClock::bootSeconds() const {
    std::lock_guard lock(sperre);
    return m_boot;
}

double ManualClock::wallTime() const {
    std::lock_guard lock(sperre);
    return m_wall;
}

void ManualClock::advance(double seconds) {
    assert(seconds >= 0);  // monotonic time never goes back
    std::lock_guard lock(sperre);
    m_monotonic += seconds;
    m_boot += seconds;
    m_wall += seconds;
}

// From the default start, sleep(30) leaves monotonic at 100 and moves boot to 130.
void ManualClock::sleep(double seconds) {
    assert(seconds >= 0);
    std::lock_guard lock(sperre);
    m_boot += seconds;
    m_wall += seconds;
}

void ManualClock::setWallTime(double secondsSince1970) {
    std::lock_guard lock(sperre);
    m_wall = secondsSince1970;
}

}  // namespace tessora::base
