// mic-ring-writer: plays the application's part at the microphone ring, for development and the
// plug-in's tests. Like the renderer it writes blocks of 480 frames every 10 ms on absolute
// CLOCK_MONOTONIC deadlines (late blocks are caught up, so the rate stays exact); like the
// heartbeat timer a thread of its own stamps the ring once a second. With --impulse-every it
// prints "impulse <frame> <CLOCK_MONOTONIC ns>" per impulse on stdout, for latency measurements.
// Exit 0 when done, 1 when the ring cannot be removed or opened, 2 on a usage error. The ring
// stays in place afterwards.

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ctime>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <unistd.h>

#include "RingWriterOptions.h"
#include "microphone-ring/MicrophoneRing.h"

namespace {

using tessora::tools::RingWriterOptions;

constexpr std::uint32_t blockFrames = 480;
constexpr std::int64_t blockNanos = 10'000'000;
constexpr auto heartbeatInterval = std::chrono::seconds(1);
// A block at the largest allowed rate still fits.
constexpr std::size_t maxBlockFrames = 1024;

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);  // so the signal handler may store it

extern "C" void requestStop(int) { stopRequested.store(true); }

std::int64_t monotonicNanos() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t nanos(double seconds) { return std::llround(seconds * 1e9); }

// False when a stop was asked for before the deadline.
bool sleepUntil(std::int64_t deadline) {
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (!stopRequested.load()) {
        const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (result != EINTR) return !stopRequested.load();
    }
    return false;
}

// Stamps the ring at once and then once a second until stopped. Thread: its own.
class HeartbeatThread {
public:
    explicit HeartbeatThread(KameraMicWriter& writer) : m_thread([this, &writer] { run(writer); }) {}
    ~HeartbeatThread() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    HeartbeatThread(const HeartbeatThread&) = delete;
    HeartbeatThread& operator=(const HeartbeatThread&) = delete;

private:
    void run(KameraMicWriter& writer) {
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            KameraMicWriterHeartbeat(&writer);
            next += heartbeatInterval;
            m_wake.wait_until(lock, next, [this] { return m_stop; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once the members above exist
};

// The frames of block after block: a continuous sine (or silence) and, on its schedule, a
// full-scale impulse as a block's last frame.
class BlockSource {
public:
    explicit BlockSource(const RingWriterOptions& options)
        : m_options(options),
          m_framesPerBlock(blockFrames * (1.0 + options.ppm * 1e-6)),
          m_phaseStep(options.toneHz ? 2.0 * std::numbers::pi * *options.toneHz / KameraMicSampleRate : 0.0) {}

    // Block `index`, starting `elapsed` ns after the start; returns its frame count.
    std::uint32_t fill(std::uint64_t index, std::int64_t elapsed, bool& impulse) {
        // Counted from the start, so the fractions of a frame add up rather than get lost.
        const auto due = static_cast<std::uint64_t>(std::floor(m_framesPerBlock * static_cast<double>(index + 1) + 1e-6));
        const auto count = static_cast<std::uint32_t>(due - m_produced);
        m_produced = due;
        for (std::uint32_t i = 0; i < count; ++i) {
            m_block[i] = m_options.toneHz ? static_cast<float>(m_options.amplitude * std::sin(m_phase)) : 0.0f;
            m_phase = std::fmod(m_phase + m_phaseStep, 2.0 * std::numbers::pi);
        }
        impulse = false;
        if (m_options.impulseEverySeconds && count > 0 && elapsed >= m_nextImpulse) {
            impulse = true;
            m_block[count - 1] = 1.0f;
            while (m_nextImpulse <= elapsed) m_nextImpulse += nanos(*m_options.impulseEverySeconds);
        }
        return count;
    }
    const float* frames() const { return m_block.data(); }

private:
    const RingWriterOptions& m_options;
    const double m_framesPerBlock;
    const double m_phaseStep;
    std::array<float, maxBlockFrames> m_block{};
    std::uint64_t m_produced = 0;
    double m_phase = 0;
    std::int64_t m_nextImpulse = 0;
};

std::string ringName(const RingWriterOptions& options) {
    return options.name ? *options.name : "/qtz.tessora.mic-" + std::to_string(geteuid());
}

std::string reason(int code) {
    switch (code) {
    case 1:
        return "gehört einem anderen Benutzer";
    case 17:
        return "lässt sich auch neu angelegt nicht verwenden";
    default:
        return "errno " + std::to_string(code) + " (" + std::strerror(code) + ")";
    }
}

int run(const RingWriterOptions& options) {
    const char* name = options.name ? options.name->c_str() : nullptr;
    if (options.unlinkFirst) {
        const int status = KameraMicUnlink(name);
        if (status != 0 && status != ENOENT) {
            std::fprintf(stderr, "mic-ring-writer: Ring »%s« lässt sich nicht entfernen: %s\n",
                         ringName(options).c_str(), reason(status).c_str());
            return 1;
        }
    }
    KameraMicWriter writer;
    if (const int status = KameraMicWriterOpen(&writer, name)) {
        std::fprintf(stderr, "mic-ring-writer: Ring »%s« nicht offen: %s\n", ringName(options).c_str(),
                     reason(status).c_str());
        return 1;
    }

    {
        std::optional<HeartbeatThread> heartbeat;
        if (options.heartbeat) heartbeat.emplace(writer);
        BlockSource source(options);
        const std::int64_t start = monotonicNanos();
        constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
        const std::int64_t end = options.seconds ? start + nanos(*options.seconds) : never;
        const std::int64_t writeEnd = options.writeSeconds ? nanos(*options.writeSeconds) : never;

        for (std::uint64_t index = 0;; ++index) {
            const std::int64_t elapsed = static_cast<std::int64_t>(index) * blockNanos;
            if (start + elapsed >= end) break;
            if (!sleepUntil(start + elapsed)) break;
            if (elapsed >= writeEnd) continue;  // only the heartbeat goes on
            bool impulse = false;
            const std::uint32_t count = source.fill(index, elapsed, impulse);
            const std::uint64_t lastFrame = KameraMicWriterWriteCount(&writer) + count - 1;
            const std::int64_t writtenAt = monotonicNanos();
            KameraMicWriterWrite(&writer, source.frames(), count);
            if (impulse) {
                std::printf("impulse %llu %lld\n", static_cast<unsigned long long>(lastFrame),
                            static_cast<long long>(writtenAt));
                std::fflush(stdout);
            }
        }
        if (end != never) sleepUntil(end);
    }
    KameraMicWriterClose(&writer);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = tessora::tools::parseRingWriterOptions(argc, argv);
    if (const auto* error = std::get_if<tessora::tools::OptionError>(&parsed)) {
        std::fprintf(stderr, "mic-ring-writer: %s\n%s", error->message.c_str(), tessora::tools::ringWriterUsage);
        return 2;
    }
    const auto& options = std::get<RingWriterOptions>(parsed);
    if (options.help) {
        std::fputs(tessora::tools::ringWriterUsage, stdout);
        return 0;
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return run(options);
}
