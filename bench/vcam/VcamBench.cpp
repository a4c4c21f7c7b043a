// The virtual camera end to end: the camera extension runs as our child, the real sink feeds it,
// and a PipeWire video stream of our own reads the "tessora-camera" node. Each frame carries its
// number in its first four pixels, so the reader can stamp when each one arrived.
//   BM_EnqueueToReceive: 1280x720 at 30 fps; median and p99 latency in ms and the bytes copied
//     from app to extension per frame (0 for frames from the sink's slots). Target: median at
//     most 33.3 ms, one frame at 30 fps.
//   BM_Stream1080p30: 900 frames of 1920x1080 at 30 fps; frames sent, received, dropped at the
//     sink and placeholder frames seen; the extension's own failed and placeholder counts are in
//     its statistics line, which it logs among our output. Target: 900 received,
//     0 dropped, printed as a ZIEL line at the end. The sink's refusals are counted by cause
//     (the previous frame still in flight, no free slot, late pacing, sink stopped) with the
//     frames they hit and when the frame before reached the reader.
// Needs the extension and PipeWire: run it as tests/session/run build/bench/vcam_bench. Without
// them it says which is missing and measures nothing.

#include <benchmark/benchmark.h>

#include <pipewire/pipewire.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "VideoReader.h"
#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "base/HostClock.h"
#include "base/Process.h"

namespace {

using namespace std::chrono_literals;
using namespace tessora;

constexpr const char* nodeName = "tessora-camera";
constexpr std::size_t maxFrames = 4096;
// The extension needs a moment to listen, the reader to be linked and the format to settle.
constexpr double startSeconds = 10;

std::string extensionPath() {
    if (const char* path = std::getenv("TESSORA_CAMERA_EXTENSION"))
        return path;
    return std::string(TESSORA_BINARY_DIR) + "/src/camera-extension/camera-extension";
}

std::string selfPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// The frame number as four grey pixels, one byte each, so the reader finds it in a BGRA copy.
void stamp(const base::PixelBuffer& buffer, std::uint32_t number) {
    std::uint8_t* pixel = buffer.data();
    for (int i = 0; i < 4; ++i, pixel += 4) {
        const auto byte = static_cast<std::uint8_t>(number >> (8 * i));
        pixel[0] = pixel[1] = pixel[2] = byte;
        pixel[3] = 255;
    }
}

std::optional<std::uint32_t> readStamp(const std::uint8_t* pixel) {
    std::uint32_t number = 0;
    for (int i = 0; i < 4; ++i, pixel += 4) {
        // the placeholder is not grey, so it never reads as a number
        if (pixel[0] != pixel[1] || pixel[1] != pixel[2])
            return std::nullopt;
        number |= std::uint32_t(pixel[0]) << (8 * i);
    }
    return number;
}

// Notes when each numbered frame arrived at a reader of the camera node.
// Thread: set up and torn down on the caller's; the counts are written on the reader's thread.
class FrameReader {
public:
    FrameReader(int width, int height, int fps)
        : m_reader({.target = nodeName, .name = "vcam_bench", .width = width, .height = height,
                    .fps = fps},
                   [this](const bench::VideoReader::Frame& frame) { note(frame); }) {}

    // Monotonic seconds each number arrived, 0 where it never did.
    double arrival(std::uint32_t number) const {
        return number < maxFrames ? m_arrivals[number].load(std::memory_order_acquire) : 0;
    }
    std::uint64_t placeholders() const { return m_placeholders.load(); }
    std::uint64_t frames() const { return m_frames.load(); }

private:
    void note(const bench::VideoReader::Frame& frame) {
        ++m_frames;
        const auto number = readStamp(frame.pixels);
        if (!number)
            ++m_placeholders;
        else if (*number < maxFrames && m_arrivals[*number].load() == 0)
            m_arrivals[*number].store(frame.arrived, std::memory_order_release);
    }

    std::array<std::atomic<double>, maxFrames> m_arrivals{};
    std::atomic<std::uint64_t> m_frames = 0;
    std::atomic<std::uint64_t> m_placeholders = 0;
    // Last: it stops delivering before the counts go.
    bench::VideoReader m_reader;
};

// The extension as our child, in a socket directory of its own, admitting this program.
struct Extension {
    base::ChildProcess process;
    std::string socketDirectory;

    static std::optional<Extension> start(std::string& problem) {
        const std::string path = extensionPath();
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (::access(path.c_str(), X_OK) != 0) {
            problem = "camera-extension fehlt (" + path +
                      "): die Messung braucht die Erweiterung und PipeWire, aufzurufen als "
                      "tests/session/run build/bench/vcam_bench";
            return std::nullopt;
        }
        if (runtime == nullptr || runtime[0] != '/') {
            problem = "kein XDG_RUNTIME_DIR: aufzurufen als tests/session/run build/bench/vcam_bench";
            return std::nullopt;
        }
        Extension extension;
        extension.socketDirectory = std::string(runtime) + "/tessora-vcam-bench";
        static constexpr std::array<std::string_view, 15> allowed = {
            "PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_*", "TZ", "TMPDIR", "XDG_*",
            "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_*", "WIREPLUMBER_*", "SPA_*", "DISPLAY",
            "WAYLAND_DISPLAY"};
        // Its log lines, its statistics line among them, appear among ours.
        auto spawned = base::ChildProcess::spawn({
            .executable = path,
            .arguments = {"--socket-dir", extension.socketDirectory, "--app-path", selfPath(),
                          "--loopback", "none"},
            .environment = base::copyEnvironment(allowed),
            .stdoutMode = base::StreamMode::null,
            .stderrMode = base::StreamMode::inherit,
        });
        if (!spawned) {
            problem = "camera-extension startet nicht: " + base::describe(spawned.error());
            return std::nullopt;
        }
        extension.process = std::move(*spawned);
        return extension;
    }

};

std::shared_ptr<VirtualCameraSink> findSink(const Extension& extension, int width, int height) {
    VirtualCameraSink::Options options;
    options.socketDirectory = extension.socketDirectory;
    options.frameWidth = width;
    options.frameHeight = height;
    const double giveUp = base::HostClock::monotonicSeconds() + startSeconds;
    while (base::HostClock::monotonicSeconds() < giveUp) {
        if (auto sink = VirtualCameraSink::find(virtualCameraDeviceID, options))
            return sink;
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

// The stream has settled once the extension announces the reader's format and the reader sees
// its first picture: the extension announces a format when the reader's stream agrees on it,
// a few buffers' negotiation before that stream runs, and app frames sent meanwhile have
// nowhere to go yet (its placeholder then is the first picture that comes through).
bool waitForFormat(const VirtualCameraSink& sink, const FrameReader& reader,
                   const std::string& format) {
    const double giveUp = base::HostClock::monotonicSeconds() + startSeconds;
    while (base::HostClock::monotonicSeconds() < giveUp) {
        if (sink.stringProperty(VirtualCameraSink::formatProperty) == format &&
            sink.demand().value_or(0) > 0 && reader.placeholders() > 0)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Why the sink turned a frame away, judged from the feeder's side: the slots were all taken (the
// frame came from outside the pool), or the sink still held the previous frame, which the
// extension had not released yet. Late pacing (a frame due long before it was sent) is counted
// apart, since a late frame is followed at once by the next.
struct Drops {
    std::uint32_t noFreeSlot = 0;
    std::uint32_t previousInFlight = 0;
    std::uint32_t afterLatePacing = 0;
    std::uint32_t notRunning = 0;
    std::vector<std::uint32_t> numbers;
    std::vector<double> gapsMs;  // since the last frame the sink took
};

struct Run {
    std::uint32_t sent = 0;
    std::uint32_t dropped = 0;
    std::vector<double> enqueuedAt;
    Drops drops;
    std::vector<double> enqueueMs;  // how long each taken frame's enqueue call lasted
    double latestPacingMs = 0;      // the largest delay of a frame after its due time
};

// Numbered frames from the sink's own slots, paced at fps.
Run feed(VirtualCameraSink& sink, int width, int height, int fps, std::uint32_t frames) {
    Run run;
    run.enqueuedAt.assign(frames, 0);
    const base::SystemClock clock;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / fps));
    auto next = std::chrono::steady_clock::now();
    double lastTaken = 0;
    for (std::uint32_t number = 0; number < frames; ++number) {
        const double lateMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - next).count();
        run.latestPacingMs = std::max(run.latestPacingMs, lateMs);
        base::PixelBuffer buffer;
        bool fromPool = false;
        if (auto pool = sink.framePool(); pool && pool->width() == width && pool->height() == height) {
            if (auto taken = pool->take()) {
                buffer = std::move(*taken);
                fromPool = true;
            }
        }
        if (buffer.isEmpty()) {
            auto made = base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
            if (made)
                buffer = std::move(*made);
        }
        stamp(buffer, number);
        auto sample = VirtualCameraSink::sampleBuffer(buffer, fps, clock);
        const double now = base::HostClock::monotonicSeconds();
        run.enqueuedAt[number] = now;
        if (sample && sink.enqueue(std::move(*sample))) {
            ++run.sent;
            run.enqueueMs.push_back((base::HostClock::monotonicSeconds() - now) * 1000);
            lastTaken = now;
        } else {
            ++run.dropped;
            Drops& drops = run.drops;
            drops.numbers.push_back(number);
            drops.gapsMs.push_back(lastTaken > 0 ? (now - lastTaken) * 1000 : 0);
            if (!sink.isRunning())
                ++drops.notRunning;
            else if (!fromPool && number > 0)
                ++drops.noFreeSlot;
            else if (lateMs > 1000.0 / fps / 2)
                ++drops.afterLatePacing;
            else
                ++drops.previousInFlight;
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    // the last frames still travel
    std::this_thread::sleep_for(500ms);
    return run;
}

struct Setup {
    std::optional<Extension> extension;
    std::shared_ptr<VirtualCameraSink> sink;
    std::unique_ptr<FrameReader> reader;
};

std::optional<Setup> setUp(benchmark::State& state, int width, int height, int fps) {
    std::string problem;
    Setup setup;
    setup.extension = Extension::start(problem);
    if (!setup.extension) {
        std::fprintf(stderr, "vcam_bench: %s\n", problem.c_str());
        state.SkipWithError(problem.c_str());
        return std::nullopt;
    }
    setup.sink = findSink(*setup.extension, width, height);
    if (!setup.sink) {
        state.SkipWithError("keine virtuelle Kamera: die Erweiterung antwortet nicht");
        return std::nullopt;
    }
    if (const int status = setup.sink->start(); status != 0) {
        const std::string text = "Senke startet nicht: " + std::to_string(status);
        state.SkipWithError(text.c_str());
        return std::nullopt;
    }
    setup.reader = std::make_unique<FrameReader>(width, height, fps);
    const std::string format =
        std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps);
    if (!waitForFormat(*setup.sink, *setup.reader, format)) {
        const std::string text = "kein Leser im Format " + format + " (PipeWire erreichbar?)";
        state.SkipWithError(text.c_str());
        return std::nullopt;
    }
    return setup;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The 1080p30 runs' figures, printed beside their goal once Google Benchmark is done.
struct StreamResult {
    std::uint32_t received = 0;
    std::uint32_t dropped = 0;
    std::uint32_t frames = 0;
};
std::vector<StreamResult> streamResults;

// The sink's refusals by cause, which frames they hit and how long after the last taken frame,
// and when that frame reached the reader (its relay through the extension).
void printDrops(const Run& run, const FrameReader& reader) {
    const Drops& drops = run.drops;
    std::printf("  verworfen: %u Slot des vorigen Bildes noch belegt, %u kein Slot frei, %u nach "
                "verspätetem Takt, %u Senke steht; spätester Takt %.1f ms, enqueue p99 %.2f ms\n",
                drops.previousInFlight, drops.noFreeSlot, drops.afterLatePacing, drops.notRunning,
                run.latestPacingMs, percentile(run.enqueueMs, 0.99));
    if (!run.enqueueMs.empty())
        std::printf("  erstes angenommenes Bild: enqueue %.1f ms\n",
                    run.enqueueMs.front());
    for (std::size_t i = 0; i < drops.numbers.size(); ++i) {
        std::uint32_t taken = drops.numbers[i];
        while (taken > 0 && run.enqueuedAt[taken] > 0 &&
               std::find(drops.numbers.begin(), drops.numbers.end(), taken) != drops.numbers.end())
            --taken;
        const double arrived = reader.arrival(taken);
        std::printf("    Bild %u verworfen, %.1f ms nach dem letzten angenommenen (Bild %u, beim "
                    "Leser nach %.1f ms)\n",
                    drops.numbers[i], drops.gapsMs[i], taken,
                    arrived > 0 ? (arrived - run.enqueuedAt[taken]) * 1000 : -1.0);
    }
}

void BM_EnqueueToReceive(benchmark::State& state) {
    constexpr int width = 1280, height = 720, fps = 30;
    constexpr std::uint32_t frames = 300;
    for (auto _ : state) {
        auto setup = setUp(state, width, height, fps);
        if (!setup)
            return;
        const Run run = feed(*setup->sink, width, height, fps, frames);
        std::vector<double> latencies;
        for (std::uint32_t number = 0; number < frames; ++number) {
            const double arrived = setup->reader->arrival(number);
            if (arrived > 0 && run.enqueuedAt[number] > 0)
                latencies.push_back((arrived - run.enqueuedAt[number]) * 1000);
        }
        const auto counters = setup->sink->counters();
        const double copiedPerFrame =
            counters.framesSent > 0 ? double(counters.bytesCopied) / double(counters.framesSent) : 0;
        state.counters["median_ms"] = percentile(latencies, 0.5);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["received"] = double(latencies.size());
        state.counters["bytes_copied_per_frame"] = copiedPerFrame;
        std::printf("1280x720@30: Latenz Median %.1f ms, p99 %.1f ms (Ziel: Median ≤ 33.3 ms); "
                    "%zu von %u empfangen; %.0f Bytes kopiert je Bild\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size(),
                    run.sent, copiedPerFrame);
        setup->sink->stop();
    }
}

void BM_Stream1080p30(benchmark::State& state) {
    constexpr int width = 1920, height = 1080, fps = 30;
    constexpr std::uint32_t frames = 900;
    for (auto _ : state) {
        auto setup = setUp(state, width, height, fps);
        if (!setup)
            return;
        // the placeholders of the settling time are not the run's
        const std::uint64_t settled = setup->reader->placeholders();
        const Run run = feed(*setup->sink, width, height, fps, frames);
        const std::uint64_t placeholders = setup->reader->placeholders() - settled;
        std::uint32_t received = 0;
        for (std::uint32_t number = 0; number < frames; ++number)
            received += setup->reader->arrival(number) > 0 ? 1 : 0;
        state.counters["sent"] = run.sent;
        state.counters["received"] = received;
        state.counters["droppedAtSink"] = run.dropped;
        state.counters["placeholders"] = double(placeholders);
        std::printf("1920x1080@30: %u gesendet, %u empfangen, droppedAtSink %u, %llu Platzhalter "
                    "gesehen (Ziel: 900 empfangen, 0 verworfen)\n",
                    run.sent, received, run.dropped,
                    static_cast<unsigned long long>(placeholders));
        printDrops(run, *setup->reader);
        // Frames the sink took that never reached the reader: lost in the extension or on the way.
        std::string lost;
        for (std::uint32_t number = 0; number < frames; ++number) {
            const bool dropped = std::find(run.drops.numbers.begin(), run.drops.numbers.end(),
                                           number) != run.drops.numbers.end();
            if (!dropped && setup->reader->arrival(number) == 0)
                lost += " " + std::to_string(number);
        }
        if (!lost.empty())
            std::printf("  angenommen, doch nie beim Leser:%s\n", lost.c_str());
        streamResults.push_back({received, run.dropped, frames});
        std::printf("  die Fehl- und Platzhalterzählung der Erweiterung steht in ihrer "
                    "Statistikzeile (ihr Log, oben)\n");
        setup->sink->stop();
    }
}

BENCHMARK(BM_EnqueueToReceive)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Stream1080p30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    pw_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const StreamResult& result : streamResults)
        std::printf("ZIEL Virtuelle Kamera 1920x1080@30, empfangene Bilder: %u von %u, %u an der "
                    "Senke verworfen (Ziel = %u von %u) %s\n",
                    result.received, result.frames, result.dropped, result.frames, result.frames,
                    result.received == result.frames && result.dropped == 0 ? "erreicht"
                                                                            : "verfehlt");
    pw_deinit();
    return 0;
}
