// Writer-to-node latency of the virtual microphone: a private PipeWire session with the module,
// the ring writer sending an impulse every 0.5 s (it prints when it wrote each), and a capture
// stream of our own that stamps each impulse's arrival on CLOCK_MONOTONIC, 60 s at each
// forced quantum. Prints mean, p99 and max latency in ms and the node's underruns and resyncs.
// Targets: 0 underruns, 0 resyncs, p99 within 30 ms + one quantum + 5 ms.

#include <benchmark/benchmark.h>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
    ~ImpulseCapture() {
        pw_thread_loop_stop(m_loop);
        pw_stream_destroy(m_stream);
        pw_thread_loop_destroy(m_loop);
    }
    ImpulseCapture(const ImpulseCapture&) = delete;
    ImpulseCapture& operator=(const ImpulseCapture&) = delete;

    std::vector<std::uint64_t> arrivals() const {
        return {m_arrivals.begin(), m_arrivals.begin() + m_count.load(std::memory_order_acquire)};
    }

private:
    static void onProcess(void* data) {
        auto* self = static_cast<ImpulseCapture*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (buffer == nullptr) return;
        const std::uint64_t now = monotonicNs();
        const spa_data& in = buffer->buffer->datas[0];
        const auto* samples = static_cast<const float*>(in.data);
        const std::uint32_t frames = in.chunk->size / sizeof(float);
        for (std::uint32_t i = 0; samples != nullptr && i < frames; ++i) {
            if (samples[i] < impulseThreshold || now - self->m_last < refractoryNs) continue;
            const std::size_t at = self->m_count.load(std::memory_order_relaxed);
            if (at < maxArrivals) {
                self->m_arrivals[at] = now;
                self->m_count.store(at + 1, std::memory_order_release);
            }
            self->m_last = now;
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    pw_stream_events events{};
    std::array<std::uint64_t, maxArrivals> m_arrivals{};
    std::atomic<std::size_t> m_count{0};
    std::uint64_t m_last = 0;
};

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
        std::vector<std::uint64_t> arrivals;
        {
            ImpulseCapture capture;
            std::this_thread::sleep_for(runTime);
            arrivals = capture.arrivals();
        }
        const auto status = session.status();
        writer.terminate();
        writer.wait();
        std::istringstream lines(readAll(writer.stdoutFd()));
        std::vector<std::uint64_t> written;
        std::string word;
        unsigned long long frame = 0, at = 0;
        while (lines >> word >> frame >> at) written.push_back(at);

        // Each arrival belongs to the latest impulse written before it.
        std::vector<double> latencies;
        for (const std::uint64_t arrival : arrivals) {
            const auto next = std::upper_bound(written.begin(), written.end(), arrival);
            if (next == written.begin()) continue;
            latencies.push_back(double(arrival - *(next - 1)) / 1e6);
        }
        std::sort(latencies.begin(), latencies.end());
        double sum = 0;
        for (const double latency : latencies) sum += latency;
        const auto n = latencies.size();
        state.counters["impulses"] = double(n);
        state.counters["mean_ms"] = n ? sum / double(n) : NAN;
        state.counters["p99_ms"] =
            n ? latencies[std::min(n - 1, std::size_t(0.99 * double(n)))] : NAN;
        state.counters["max_ms"] = n ? latencies.back() : NAN;
        state.counters["target_p99_ms"] = 30 + 1000.0 * double(quantum) / 48000 + 5;
        state.counters["underruns"] = status ? (*status)["underruns"].get<double>() : NAN;
        state.counters["resyncs"] = status ? (*status)["resyncs"].get<double>() : NAN;
    }
}
BENCHMARK(WriterToNodeLatency)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    pw_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pw_deinit();
    return 0;
}
