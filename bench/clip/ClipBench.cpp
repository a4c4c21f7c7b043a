// What a clip costs beside the pipeline, run as taskset -c 0,1 build/bench/clip_bench.
//   BM_PacedClip/W/H: 300 BGRA frames appended at exactly 30 fps, with 48 kHz sound written into
//     a tap in 480-sample blocks, through a real recorder into a temporary file. Counters: CPU ms
//     per frame of the clip queue (conversion), of the writer queue (encode and mux), of the
//     encoder's own threads, of the whole process, and the frames dropped. Target: 0 dropped at
//     1280x720 and 1920x1080 on two cores, so a clip keeps up beside the pipeline.
//   BM_UnpacedWriter/W/H: the writer fed as fast as it takes frames; sustained frames a second.
//     Target: at least 40 at 1920x1080.
//   BM_TapWrite: ClipAudioTap::write of 480 samples. Target: at most 1000 ns.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/camera/ClipFiles.h"
#include "NorvKamera/camera/ClipRecorder.h"
#include "NorvKamera/camera/FfmpegClipWriter.h"
#include "base/HostClock.h"
#include "base/PixelBuffer.h"

namespace {

using namespace tessora;
namespace fs = std::filesystem;

constexpr int fps = 30;
constexpr int frameCount = 300;

// CPU time of one thread of this process, read through the kernel's per-thread clock.
double threadCpuSeconds(pid_t tid) {
    const clockid_t clock = (~static_cast<clockid_t>(tid) << 3) | 4 | 2;
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return 0;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU seconds by thread name ("clip", "writer", the rest as "other"; the driver not counted).
std::map<std::string, double> cpuByThread() {
    std::map<std::string, double> seconds;
    const pid_t self = ::gettid();
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return seconds;
    while (const dirent* entry = ::readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self) continue;
        std::ifstream comm("/proc/self/task/" + std::string(entry->d_name) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "clip" && name != "writer") name = "other";
        seconds[name] += threadCpuSeconds(tid);
    }
    ::closedir(tasks);
    return seconds;
}

void sleepUntil(double monotonicSeconds) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(monotonicSeconds);
    until.tv_nsec = static_cast<long>((monotonicSeconds - double(until.tv_sec)) * 1e9);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// A picture like a camera's: smooth shading, a lit square that moves with `seed` and a little
// grain, so the encoder has motion and detail to code but not the pure noise no camera sends.
base::PixelBuffer picture(int width, int height, int seed) {
    base::PixelBuffer buffer = std::move(*base::PixelBuffer::create(base::PixelFormat::bgra, width, height));
    const int side = height / 4;
    const int left = (seed * width / 16) % (width - side);
    const int top = height / 3;
    unsigned grain = 12345u + unsigned(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer.data(0) + static_cast<std::size_t>(y) * buffer.stride(0);
        for (int x = 0; x < width; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const bool square = x >= left && x < left + side && y >= top && y < top + side;
            const int shade = square ? 220 : 40 + 120 * x / width + 60 * y / height;
            const int level = std::min(255, shade + int(grain >> 29));
            row[4 * x] = std::uint8_t(level);
            row[4 * x + 1] = std::uint8_t(level * 3 / 4);
            row[4 * x + 2] = std::uint8_t(level / 2 + 40);
            row[4 * x + 3] = 255;
        }
    }
    return buffer;
}

// Eight of them, so the encoder sees motion.
std::vector<base::PixelBuffer> somePictures(int width, int height) {
    std::vector<base::PixelBuffer> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(picture(width, height, i));
    return pictures;
}

struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("clip-bench-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void BM_PacedClip(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<base::PixelBuffer> pictures = somePictures(width, height);
    for (auto _ : state) {
        TempFolder folder;
        ClipAudioTap tap;
        auto recorder = ClipRecorder::create(folder.path / "bench.mp4", width, height, fps, &tap, false);
        tap.arm();
        recorder->startAudio();
        const std::map<std::string, double> before = cpuByThread();
        const double processBefore = processCpuSeconds();
        const double origin = base::HostClock::monotonicSeconds() + 0.1;

        std::atomic<bool> stop{false};
        std::thread producer([&] {
            std::vector<float> block(480, 0.01f);
            for (std::int64_t index = 0; !stop.load(); index += 480) {
                const double captured = origin + double(index) / 48000;
                sleepUntil(captured + 0.01);
                tap.write(block.data(), 480, captured);
            }
        });
        for (int frame = 0; frame < frameCount; ++frame) {
            const double time = origin + double(frame) / fps;
            sleepUntil(time);
            recorder->append(pictures[static_cast<std::size_t>(frame) % pictures.size()], false, time);
        }
        sleepUntil(base::HostClock::monotonicSeconds() + 0.1);
        // Before finishing: the encoder's threads end with it.
        const std::map<std::string, double> after = cpuByThread();
        tap.disarm();
        stop.store(true);
        producer.join();
        std::promise<ClipRecorder::Outcome> done;
        recorder->finish([&done](ClipRecorder::Outcome outcome) { done.set_value(std::move(outcome)); });
        const ClipRecorder::Outcome outcome = done.get_future().get();
        const double processAfter = processCpuSeconds();
        recorder.reset();

        const auto* result = std::get_if<ClipRecorder::Result>(&outcome);
        if (result == nullptr) {
            state.SkipWithError("the clip failed");
            return;
        }
        const auto perFrame = [&](const char* name) {
            const auto at = [](const std::map<std::string, double>& m, const char* key) {
                const auto found = m.find(key);
                return found == m.end() ? 0.0 : found->second;
            };
            return (at(after, name) - at(before, name)) * 1000 / frameCount;
        };
        state.counters["clip_ms_per_frame"] = perFrame("clip");
        state.counters["writer_ms_per_frame"] = perFrame("writer");
        state.counters["encoder_threads_ms_per_frame"] = perFrame("other");
        state.counters["process_ms_per_frame"] = (processAfter - processBefore) * 1000 / frameCount;
        state.counters["frames"] = double(result->frames);
        state.counters["dropped"] = double(result->droppedFrames);
    }
}
BENCHMARK(BM_PacedClip)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_UnpacedWriter(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<base::PixelBuffer> pictures = somePictures(width, height);
    for (auto _ : state) {
        TempFolder folder;
        const auto file = clipfiles::createHidden(folder.path);
        FfmpegClipWriter writer(*file, ClipEncoderSettings::forFormat(width, height, fps), false);
        writer.setMetadata(clipMetadata(false));
        writer.start(0);
        const auto began = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frameCount; ++frame) {
            while (!writer.videoReady()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            writer.appendVideo(pictures[static_cast<std::size_t>(frame) % pictures.size()],
                               std::int64_t(frame) * 90000 / fps);
        }
        writer.markInputsFinished();
        std::promise<void> done;
        writer.finish(std::int64_t(frameCount) * 90000 / fps, [&done] { done.set_value(); });
        done.get_future().wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.counters["frames_per_second"] = frameCount / seconds;
    }
}
BENCHMARK(BM_UnpacedWriter)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TapWrite(benchmark::State& state) {
    ClipAudioTap tap;
    tap.arm();
    std::vector<float> block(480, 0.1f);
    std::vector<float> drain(9600);
    std::int64_t index = 0;
    for (auto _ : state) {
        tap.write(block.data(), 480, 10.0 + double(index) / 48000);
        index += 480;
        // The ring holds 400 blocks; empty it outside the measurement before it fills.
        if (index % (480 * 399) == 0) {
            state.PauseTiming();
            while (tap.read(drain.data(), 9600).count > 0) {
            }
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(tap.droppedFrames());
    state.counters["dropped"] = double(tap.droppedFrames());
}
BENCHMARK(BM_TapWrite);

}  // namespace

BENCHMARK_MAIN();
