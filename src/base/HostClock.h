#pragma once
// The host's clocks as seconds in a double: monotonic for every media time (V4L2 and PipeWire
// stamp with CLOCK_MONOTONIC), boot time where a system sleep must count, wall time for dates.
// Components that read time take a Clock& so tests can hand them a ManualClock.
// Thread: any. Reading a clock cannot fail on Linux; there is nothing to own.

#include <mutex>
#include <string>

namespace tessora::base {

struct HostClock final {
    HostClock() = delete;

    // CLOCK_MONOTONIC: never goes back, stands still while the machine sleeps.
    static double monotonicSeconds();
    // CLOCK_BOOTTIME: like monotonic, but keeps counting through a system sleep.
    static double bootSeconds();
    // Seconds since 1970-01-01 UTC; may jump when the user or NTP sets the clock.
    static double wallTime();
    // The current wall time in the local time zone, formatted by strftime (file-name stamps,
    // trash records).
    static std::string localTimeText(const char* strftimeFormat);
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual double monotonicSeconds() const = 0;
    virtual double bootSeconds() const = 0;
    virtual double wallTime() const = 0;
};

// The real clocks; what every component gets outside tests.
class SystemClock final : public Clock {
public:
    double monotonicSeconds() const override { return HostClock::monotonicSeconds(); }
    double bootSeconds() const override { return HostClock::bootSeconds(); }
    double wallTime() const override { return HostClock::wallTime(); }
};

// Time that moves only when a test says so. Thread: any (a test may advance it while a queue
// reads it).
class ManualClock final : public Clock {
public:
    // Not zero, so code that treats 0 as "never happened" cannot pass by accident.
    struct Start {
        double monotonic = 100.0;
        double boot = 100.0;
        double wall = 1'700'000'000.0;
    };

    ManualClock() : ManualClock(Start{}) {}
    explicit ManualClock(Start start);

    double monotonicSeconds() const override;
    double bootSeconds() const override;
    double wallTime() const override;

    // The machine is awake for `seconds` (>= 0): all three clocks move.
    void advance(double seconds);
    // The machine sleeps for `seconds` (>= 0): boot and wall time move, monotonic stands still.
    void sleep(double seconds);
    // The wall clock is set, forwards or back; the other two are untouched.
    void setWallTime(double secondsSince1970);

private:
    mutable std::mutex sperre;
    double m_monotonic;
    double m_boot;
    double m_wall;
};

}  // namespace tessora::base
