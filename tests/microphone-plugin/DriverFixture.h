#pragma once
// A driver on manual clocks and a manual watch timer, reading real shared-memory rings with
// test names that the fixture's writer (the ring library's writer half) fills.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "microphone-plugin/MicrophoneDriver.h"
#include "microphone-plugin/TextObject.h"
#include "microphone-ring/MicrophoneRing.h"

namespace tessora::microphone::testing {

constexpr std::uint64_t secondNs = 1'000'000'000ull;
// Host ticks of one 4800-frame period at the nominal rate: 100 ms.
constexpr std::uint64_t periodNs = 100'000'000ull;

// A ring with a test name, open for writing; removed again when the test ends. Frame i carries
// the value i, so a test sees which frames it was given.
class TestRing {
public:
    explicit TestRing(std::string name) : m_name(std::move(name)) {
        KameraMicUnlink(m_name.c_str());
        EXPECT_EQ(KameraMicWriterOpen(&m_writer, m_name.c_str()), 0);
    }
    ~TestRing() {
        KameraMicWriterClose(&m_writer);
        KameraMicUnlink(m_name.c_str());
    }
    TestRing(const TestRing&) = delete;
    TestRing& operator=(const TestRing&) = delete;

    const std::string& name() const { return m_name; }
    std::uint64_t writeCount() const { return KameraMicWriterWriteCount(&m_writer); }

    // Appends `frames` frames numbered on from the write count.
    void write(std::uint64_t frames) {
        std::vector<float> block(frames);
        const std::uint64_t first = writeCount();
        for (std::uint64_t i = 0; i < frames; ++i) block[i] = float(first + i);
        KameraMicWriterWrite(&m_writer, block.data(), std::uint32_t(frames));
    }
    // The heartbeat as the manual continuous clock reads.
    void beat(std::uint64_t nanos) {
        std::atomic_ref<std::uint64_t>(m_writer.header->heartbeatNanos).store(nanos);
    }
    KameraMicSharedHeader& header() { return *m_writer.header; }

private:
    std::string m_name;
    KameraMicWriter m_writer{};
};

// A unique test ring name for this process.
inline std::string testRingName(const char* tag) {
    static int counter = 0;
    return "/qtz.tessora.mic-unit-" + std::to_string(::getpid()) + "-" + tag + "-" +
           std::to_string(++counter);
}

class ManualTimer final : public RepeatingTimer {
public:
    ManualTimer(std::function<void()> tick, bool& alive) : tick(std::move(tick)), m_alive(alive) {
        m_alive = true;
    }
    ~ManualTimer() override { m_alive = false; }
    std::function<void()> tick;

private:
    bool& m_alive;
};

class DriverFixture : public ::testing::Test {
protected:
    DriverFixture()
        : driver(MicrophoneClocks{
              .hostNow = [this] { return hostNow; },
              .hostTicksPerSecond = 1e9,
              .continuousNowNs = [this] { return continuousNow; },
          }) {}

    // Initialize against `ringName`; the timer is started but not yet fired.
    void initialize(const std::string& ringName) {
        MicrophoneHost host{
            .ringName = ringName,
            .startRepeatingTimer =
                [this](std::uint64_t intervalNs, std::function<void()> tick) {
                    timerIntervalNs = intervalNs;
                    auto timer = std::make_unique<ManualTimer>(std::move(tick), timerAlive);
                    this->timer = timer.get();
                    return std::unique_ptr<RepeatingTimer>(std::move(timer));
                },
            .propertiesChanged =
                [this](ObjectId object, std::span<const PropertyAddress> addresses) {
                    changed.push_back({object, {addresses.begin(), addresses.end()}});
                },
        };
        ASSERT_EQ(driver.Initialize(ref(), std::move(host)), status::ok);
    }

    // One watch run a second later on the heartbeat's clock.
    void tick(std::uint64_t seconds = 1) {
        for (std::uint64_t i = 0; i < seconds; ++i) {
            continuousNow += secondNs;
            ASSERT_NE(timer, nullptr);
            timer->tick();
        }
    }

    DriverRef ref() { return driver.reference(); }

    std::uint32_t sizeOf(ObjectId object, PropertyAddress address) {
        std::uint32_t size = 0xdead;
        EXPECT_EQ(driver.GetPropertyDataSize(ref(), object, &address, 0, nullptr, &size),
                  status::ok);
        return size;
    }

    template <class T>
    T read(ObjectId object, PropertyAddress address) {
        T value{};
        std::uint32_t size = 0;
        EXPECT_EQ(driver.GetPropertyData(ref(), object, &address, 0, nullptr, sizeof(T), &size,
                                         &value),
                  status::ok);
        EXPECT_EQ(size, sizeof(T));
        return value;
    }

    std::string readText(ObjectId object, std::uint32_t selector) {
        const OwnedText text(read<TextRef>(object, {selector}));
        return text ? std::string(text->text()) : std::string("<null>");
    }

    std::string status() { return readText(object::device, selector::statusText); }

    bool devicePublished() { return sizeOf(object::plugIn, {selector::deviceList}) == 4; }

    // One read cycle of `frames` frames at sample time `t`.
    std::vector<float> cycle(double t, std::uint32_t frames) {
        std::vector<float> buffer(frames, -1.0f);
        const IOCycleInfo info{.outputTime = {.sampleTime = t}};
        EXPECT_EQ(driver.DoIOOperation(ref(), object::device, object::stream, code::readInput,
                                       frames, &info, buffer.data(), nullptr),
                  status::ok);
        return buffer;
    }

    std::uint64_t hostNow = 10 * secondNs;
    std::uint64_t continuousNow = 1000 * secondNs;
    base::LogCapture log;
    MicrophoneDriver driver;
    ManualTimer* timer = nullptr;
    bool timerAlive = false;
    std::uint64_t timerIntervalNs = 0;
    struct Change {
        ObjectId object;
        std::vector<PropertyAddress> addresses;
    };
    std::vector<Change> changed;
};

// The frames a read should have delivered: first, first + 1, ...
inline std::vector<float> framesFrom(std::uint64_t first, std::uint32_t count) {
    std::vector<float> frames(count);
    for (std::uint32_t i = 0; i < count; ++i) frames[i] = float(first + i);
    return frames;
}

inline std::vector<float> silence(std::uint32_t count) { return std::vector<float>(count, 0.0f); }

}  // namespace tessora::microphone::testing
