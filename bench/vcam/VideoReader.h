#pragma once
// A PipeWire video stream of our own reading the virtual camera's node in BGRA at one size and
// rate, as a meeting program would. The benchmarks look at each frame through the handler.
// Thread: made and destroyed on the caller's; the handler runs on the stream loop's thread for
// every mapped buffer, so it only reads the pixels and stores atomics. pw_init must have run.

#include <cstddef>
#include <cstdint>
#include <functional>

struct pw_stream;
struct pw_thread_loop;

namespace tessora::bench {

class VideoReader {
public:
    struct Options {
        const char* target = "tessora-camera";
        const char* name = "bench-reader";  // the stream's and the application's name
        int width = 1280;
        int height = 720;
        int fps = 30;
    };
    struct Frame {
        const std::uint8_t* pixels = nullptr;  // BGRA rows
        std::size_t size = 0;
        std::int32_t stride = 0;  // bytes per row
        double arrived = 0;       // monotonic seconds
    };

    VideoReader(const Options& options, std::function<void(const Frame&)> onFrame);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

private:
    static void onProcess(void* data) noexcept;

    std::function<void(const Frame&)> m_onFrame;
    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
};

}  // namespace tessora::bench
