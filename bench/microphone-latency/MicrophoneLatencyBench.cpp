// Writer-to-node latency of the virtual microphone: a private PipeWire session with the module,
// the ring writer sending an impulse every 0.5 s (it prints when it wrote each), and a capture
// stream of our own that stamps each impulse's arrival on CLOCK_MONOTONIC, 60 s at each
// forced quantum. Prints mean, p99 and max latency in ms and the node's underruns and resyncs,
// and where the latency goes: the parts of each impulse's latency (see Parts), the read distance
// over the run, the ring's fill and the clock trim from the node's status every few seconds, the
// graph cycles our capture saw skipped and the graph clock's rate. Targets: 0 underruns,
// 0 resyncs, p99 within 30 ms + half the writer's 10 ms block + one quantum + 5 ms; they close
// the output as ZIEL lines.

#include <benchmark/benchmark.h>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateSession.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using tessora::microphone::testing::PrivateSession;
using tessora::microphone::testing::microphoneUid;

constexpr auto runTime = 60s;
constexpr auto statusEvery = 6s;
constexpr std::size_t maxArrivals = 1024;
// An impulse is one full-scale sample; the resampler spreads it but keeps most of its height.
constexpr float impulseThreshold = 0.3f;
constexpr std::uint64_t refractoryNs = 250'000'000ull;

std::uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000ull + std::uint64_t(now.tv_nsec);
}

// A capture stream on the microphone node that notes when each impulse arrives.
// Thread: set up and torn down on the caller's; process on its own loop's thread.
class ImpulseCapture {
public:
    ImpulseCapture() {
        m_loop = pw_thread_loop_new("impulse-capture", nullptr);
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Communication", PW_KEY_TARGET_OBJECT, microphoneUid, nullptr);
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = &ImpulseCapture::onProcess;
        events.io_changed = &ImpulseCapture::onIoChanged;
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "impulse-capture", props,
                                        &events, this);
        std::array<std::uint8_t, 1024> buffer{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer.data(), buffer.size());
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = 48000;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                          PW_STREAM_FLAG_RT_PROCESS),
                          params, 1);
        pw_thread_loop_start(m_loop);
    }
    ~ImpulseCapture() { stop(); }
    // Stops the stream's thread; the counts stay readable.
    void stop() {
        if (m_loop == nullptr) return;
        pw_thread_loop_stop(m_loop);
        pw_stream_destroy(m_stream);
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }
    ImpulseCapture(const ImpulseCapture&) = delete;
    ImpulseCapture& operator=(const ImpulseCapture&) = delete;

    // When an impulse arrived, when its graph cycle began and where in the cycle's block it was.
    struct Arrival {
        std::uint64_t at = 0;
        std::uint64_t cycleAt = 0;
        std::uint32_t index = 0;
        std::uint32_t frames = 0;
    };
    std::vector<Arrival> arrivals() const {
        return {m_arrivals.begin(), m_arrivals.begin() + m_count.load(std::memory_order_acquire)};
    }

    // Graph cycles that began later than one quantum after the one before, and the frames the
    // graph's clock moved past in them: a cycle the graph skipped under load.
    std::uint64_t skippedCycles() const { return m_skippedCycles.load(std::memory_order_relaxed); }
    std::uint64_t skippedFrames() const { return m_skippedFrames.load(std::memory_order_relaxed); }
    // How far the graph's clock ran from 48000 frames per second of CLOCK_MONOTONIC, in ppm.
    // Read after the stream stopped.
    double graphRatePpm() const {
        const double frames = double(m_lastClock.first - m_firstClock.first);
        const double seconds = double(m_lastClock.second - m_firstClock.second) / 1e9;
        return seconds > 0 ? (frames / seconds / 48000 - 1) * 1e6 : NAN;
    }

private:
    static void onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) {
        if (id != SPA_IO_Position) return;
        static_cast<ImpulseCapture*>(data)->m_position =
            size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
    }

    static void onProcess(void* data) {
        auto* self = static_cast<ImpulseCapture*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (buffer == nullptr) return;
        const std::uint64_t now = monotonicNs();
        pw_time time{};
        pw_stream_get_time_n(self->m_stream, &time, sizeof time);
        const spa_data& in = buffer->buffer->datas[0];
        const auto* samples = static_cast<const float*>(in.data);
        const std::uint32_t frames = in.chunk->size / sizeof(float);
        for (std::uint32_t i = 0; samples != nullptr && i < frames; ++i) {
            if (samples[i] < impulseThreshold || now - self->m_last < refractoryNs) continue;
            const std::size_t at = self->m_count.load(std::memory_order_relaxed);
            if (at < maxArrivals) {
                self->m_arrivals[at] = {now, std::uint64_t(std::max<std::int64_t>(time.now, 0)), i,
                                        frames};
                self->m_count.store(at + 1, std::memory_order_release);
            }
            self->m_last = now;
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
        if (const spa_io_position* position = self->m_position) {
            const std::uint64_t at = position->clock.position;
            if (self->m_clockPosition != 0 && at > self->m_clockPosition + self->m_clockDuration) {
                self->m_skippedCycles.fetch_add(1, std::memory_order_relaxed);
                self->m_skippedFrames.fetch_add(at - self->m_clockPosition - self->m_clockDuration,
                                                std::memory_order_relaxed);
            }
            self->m_clockPosition = at;
            self->m_clockDuration = position->clock.duration;
            if (self->m_firstClock.first == 0) self->m_firstClock = {at, position->clock.nsec};
            self->m_lastClock = {at, position->clock.nsec};
        }
    }

    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    pw_stream_events events{};
    std::array<Arrival, maxArrivals> m_arrivals{};
    std::atomic<std::size_t> m_count{0};
    std::uint64_t m_last = 0;
    spa_io_position* m_position = nullptr;  // the process thread's only
    std::uint64_t m_clockPosition = 0;
    std::uint64_t m_clockDuration = 0;
    std::pair<std::uint64_t, std::uint64_t> m_firstClock{0, 0}, m_lastClock{0, 0};  // position, ns
    std::atomic<std::uint64_t> m_skippedCycles{0};
    std::atomic<std::uint64_t> m_skippedFrames{0};
};

// An impulse as the writer reported it: its ring frame and when it was written.
struct Written {
    std::uint64_t frame = 0;
    std::uint64_t at = 0;
};

// Each impulse's latency in ms and the parts it is made of, in arrival order:
//   quantumShare: the frames of the same cycle's block after the impulse; the node hands a
//     whole quantum at once, so an impulse waits up to one quantum for its cycle;
//   distance: from the write until the cycle whose block ends past the impulse, less that
//     share: the read distance behind the writer's count, which includes the writer's block
//     written ahead of time;
//   wake: from the cycle's start until our capture stream ran (scheduling);
//   writerLate: how late the writer wrote the impulse's block after its deadline.
struct Parts {
    std::vector<double> total, quantumShare, distance, wake, writerLate;
};

Parts split(const std::vector<ImpulseCapture::Arrival>& arrivals,
            const std::vector<Written>& written) {
    // The writer's blocks are due every 10 ms from its start; its earliest block gives the start.
    constexpr double blockNs = 10e6, blockFrames = 480;
    double start = INFINITY;
    for (const Written& impulse : written)
        start = std::min(start, double(impulse.at) - (double(impulse.frame + 1) / blockFrames - 1) * blockNs);
    Parts parts;
    for (const ImpulseCapture::Arrival& arrival : arrivals) {
        // Each arrival belongs to the latest impulse written before it.
        const auto next = std::upper_bound(written.begin(), written.end(), arrival.at,
                                           [](std::uint64_t at, const Written& w) { return at < w.at; });
        if (next == written.begin()) continue;
        const Written& impulse = *(next - 1);
        const double share = double(arrival.frames - 1 - arrival.index) / 48.0;
        const bool timed = arrival.cycleAt > impulse.at && arrival.cycleAt <= arrival.at;
        parts.total.push_back(double(arrival.at - impulse.at) / 1e6);
        parts.quantumShare.push_back(share);
        parts.distance.push_back(timed ? double(arrival.cycleAt - impulse.at) / 1e6 - share : NAN);
        parts.wake.push_back(timed ? double(arrival.at - arrival.cycleAt) / 1e6 : NAN);
        parts.writerLate.push_back(
            (double(impulse.at) - start - (double(impulse.frame + 1) / blockFrames - 1) * blockNs) / 1e6);
    }
    return parts;
}

struct Spread {
    double mean = NAN, p50 = NAN, p99 = NAN, max = NAN;
};

// p99 as the benchmark always took it: the value at index 0.99 n of the sorted list.
Spread spread(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
                 values.end());
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double value : values) sum += value;
    const auto n = values.size();
    return {sum / double(n), values[n / 2], values[std::min(n - 1, std::size_t(0.99 * double(n)))],
            values.back()};
}

void printParts(long quantum, const Parts& parts) {
    std::printf("Quantum %ld: Latenz und ihre Teile in ms (Mittel, Median, p99, Max)\n", quantum);
    const auto line = [](const char* name, const std::vector<double>& values) {
        const Spread s = spread(values);
        std::printf("  %-34s %6.2f %6.2f %6.2f %6.2f\n", name, s.mean, s.p50, s.p99, s.max);
    };
    line("gesamt", parts.total);
    line("Anteil des Quantums", parts.quantumShare);
    line("Leseabstand samt Vorlauf", parts.distance);
    line("Wecken des Lesers", parts.wake);
    line("Verspätung des Schreibers", parts.writerLate);
    // The read distance over the run: the clock trim moves it only slowly.
    const std::size_t third = parts.distance.size() / 3;
    if (third > 0) {
        const auto part = [&](std::size_t from, std::size_t to) {
            return spread({parts.distance.begin() + long(from), parts.distance.begin() + long(to)}).mean;
        };
        std::printf("  Leseabstand im 1./2./3. Drittel: %.2f / %.2f / %.2f\n", part(0, third),
                    part(third, 2 * third), part(2 * third, parts.distance.size()));
    }
}

struct Result {
    long quantum = 0;
    double p99 = NAN, target = NAN, underruns = NAN, resyncs = NAN;
};
std::vector<Result> results;

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    return text;
}

void WriterToNodeLatency(benchmark::State& state) {
    const auto quantum = state.range(0);
    for (auto _ : state) {
        PrivateSession session;
        if (const std::string error = session.start(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The capture stream of this process joins the session.
        for (const std::string& line : session.environment()) {
            const auto equals = line.find('=');
            ::setenv(line.substr(0, equals).c_str(), line.c_str() + equals + 1, 1);
        }
        session.run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                     std::to_string(quantum)});
        auto writer = session.startWriter(
            {"--impulse-every", "0.5", "--seconds", std::to_string(runTime.count() + 4)}, true);
        if (!tessora::test::waitUntil([&] { return session.nodeListed(); }, 10s,
                                      tessora::test::Sleep{100ms})) {
            state.SkipWithError("the microphone node did not appear");
            return;
        }
        std::vector<ImpulseCapture::Arrival> arrivals;
        // The ring's fill and the clock's trim as the node's status shows them, every few
        // seconds: a fill that stays at its target while the read distance grows points past
        // the ring, to the node's adapter.
        std::vector<std::pair<double, double>> fills;
        std::pair<std::uint64_t, std::uint64_t> skipped;
        double graphPpm = NAN;
        {
            ImpulseCapture capture;
            const auto end = std::chrono::steady_clock::now() + runTime;
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_until(
                    std::min(end, std::chrono::steady_clock::now() + statusEvery));
                if (const auto now = session.status())
                    fills.emplace_back((*now)["fillFrames"].get<double>(),
                                       (*now)["rateDeviationPpm"].get<double>());
            }
            arrivals = capture.arrivals();
            skipped = {capture.skippedCycles(), capture.skippedFrames()};
            capture.stop();
            graphPpm = capture.graphRatePpm();
        }
        const auto status = session.status();
        writer.terminate();
        writer.wait();
        std::istringstream lines(readAll(writer.stdoutFd()));
        std::vector<Written> written;
        std::string word;
        unsigned long long frame = 0, at = 0;
        while (lines >> word >> frame >> at) written.push_back({frame, at});

        const Parts parts = split(arrivals, written);
        const Spread total = spread(parts.total);
        // The node keeps 30 ms behind the writer's count, and that count moves a whole 10 ms
        // block at a time: the impulse is a block's newest frame, so between two writes it
        // stands on average half a block further back than the count says. Then up to one
        // quantum until its cycle, and 5 ms for waking the capture.
        const double target = 30 + 10.0 / 2 + 1000.0 * double(quantum) / 48000 + 5;
        state.counters["impulses"] = double(parts.total.size());
        state.counters["mean_ms"] = total.mean;
        state.counters["p99_ms"] = total.p99;
        state.counters["max_ms"] = total.max;
        state.counters["target_p99_ms"] = target;
        const double underruns = status ? (*status)["underruns"].get<double>() : NAN;
        const double resyncs = status ? (*status)["resyncs"].get<double>() : NAN;
        state.counters["underruns"] = underruns;
        state.counters["resyncs"] = resyncs;
        printParts(quantum, parts);
        std::printf("  Füllstand des Rings (Rahmen) / Abweichung des Takts (ppm) alle %lld s:",
                    static_cast<long long>(statusEvery.count()));
        for (const auto& [fill, ppm] : fills) std::printf(" %.0f/%.0f", fill, ppm);
        std::printf("\n  übersprungene Zyklen des Graphen: %llu (%llu Rahmen); Takt des Graphen %+.0f ppm",
                    static_cast<unsigned long long>(skipped.first),
                    static_cast<unsigned long long>(skipped.second), graphPpm);
        std::printf("\n");
        results.push_back({quantum, total.p99, target, underruns, resyncs});
    }
}
BENCHMARK(WriterToNodeLatency)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    pw_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The figures next to their goals, for the table of scripts/bench.
    for (const Result& result : results) {
        const bool clean = result.underruns == 0 && result.resyncs == 0;
        std::printf("ZIEL Mikrofon Schreiber → Knoten p99, Quantum %ld: %.1f ms (Ziel ≤ %.1f ms) %s\n",
                    result.quantum, result.p99, result.target,
                    result.p99 <= result.target ? "erreicht" : "verfehlt");
        std::printf("ZIEL Mikrofon Unterläufe und Neusynchronisierungen, Quantum %ld: %.0f Ereignisse "
                    "(Ziel = 0 Ereignisse) %s\n",
                    result.quantum, result.underruns + result.resyncs, clean ? "erreicht" : "verfehlt");
    }
    pw_deinit();
    return 0;
}
