// pw-grab: a small PipeWire video consumer for checking the virtual camera by hand and in tests.
//   pw-grab --target NAME [--size WxH] [--fps F] [--no-format] --frames N [--png FILE]
//           [--hold-after K]
// Without --size or --fps it takes any size or rate (as players and browsers ask); with
// --no-format it offers no format at all and takes what the producer gives. --hold-after keeps
// every buffer from the K-th frame on, as a stalled reader does, until SIGUSR1 gives them back.
// Prints one line per frame:
//   seq=<n> pts=<ns> discont=<0|1> bgra=<B>,<G>,<R>,<A> recv=<CLOCK_MONOTONIC ns>
// with the pixel at (10,10), and writes the last frame as PNG. Exits 0 after N frames, 1 when
// no frame came for 10 s (while it holds nothing) or the stream failed, 2 on a wrong command line.

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pipewire/pipewire.h>

#include "PngWriter.h"
#include "camera-extension/BgraVideoParams.h"

namespace {

constexpr std::uint64_t silenceLimitNs = 10'000'000'000;
constexpr int probeX = 10;
constexpr int probeY = 10;

struct Options {
    std::string target;
    std::optional<spa_rectangle> size;  // none: any
    std::optional<std::uint32_t> fps;   // none: any
    bool noFormat = false;
    long frames = 1;
    std::string png;
    std::optional<long> holdAfter;
};

// The defaults of an open size and rate: none of the camera's formats, so that only the order
// of the producer's list can decide.
constexpr spa_rectangle anySizeDefault{320, 240};
constexpr spa_rectangle anySizeMin{1, 1};
constexpr spa_rectangle anySizeMax{8192, 8192};
constexpr spa_fraction anyRateDefault{15, 1};
constexpr spa_fraction anyRateMin{0, 1};
constexpr spa_fraction anyRateMax{1000, 1};

struct Grab {
    Options options;
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    int width = 0;
    int height = 0;
    // Frames arrive on PipeWire's thread, the silence timer runs on the main loop's, and the
    // main thread reads the picture and the exit code once the loop has ended: exitCode is
    // stored after the picture and read before it.
    std::atomic<long> received{0};
    std::atomic<std::uint64_t> lastFrameAt{0};
    std::vector<std::uint8_t> last;
    std::size_t lastStride = 0;
    std::atomic<int> exitCode{1};
    // With --hold-after: the buffers kept back. Touched only on the main loop's thread, where
    // the stream's process and the SIGUSR1 handler both run.
    std::vector<pw_buffer*> held;
    bool holding = false;
};

std::uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

template <class T>
bool number(std::string_view text, T& value) {
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && rest == text.data() + text.size() && value > 0;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int at = 1; at < argc; ++at) {
        const std::string_view name = argv[at];
        if (name == "--no-format") {
            options.noFormat = true;
            continue;
        }
        if (at + 1 == argc) {
            return std::nullopt;
        }
        const std::string_view value = argv[++at];
        if (name == "--target") {
            options.target = value;
        } else if (name == "--size") {
            const auto x = value.find('x');
            spa_rectangle size{};
            if (x == std::string_view::npos || !number(value.substr(0, x), size.width) ||
                !number(value.substr(x + 1), size.height)) {
                return std::nullopt;
            }
            options.size = size;
        } else if (name == "--fps") {
            std::uint32_t fps = 0;
            if (!number(value, fps)) {
                return std::nullopt;
            }
            options.fps = fps;
        } else if (name == "--hold-after") {
            long frames = 0;
            if (!number(value, frames)) {
                return std::nullopt;
            }
            options.holdAfter = frames;
        } else if (name == "--frames") {
            if (!number(value, options.frames)) {
                return std::nullopt;
            }
        } else if (name == "--png") {
            options.png = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.target.empty() || (options.noFormat && (options.size || options.fps))) {
        return std::nullopt;
    }
    return options;
}

// BGRA or BGRx (the bytes this tool reads); the size and the rate fixed where given, else any.
const spa_pod* filterFormat(spa_pod_builder& builder, const Options& options) {
    if (options.size && options.fps) {
        return tessora::camera::bgraVideoFormat(builder, options.size->width,
                                                options.size->height, *options.fps);
    }
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA,
                                               SPA_VIDEO_FORMAT_BGRx),
                        0);
    if (options.size) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&*options.size), 0);
    } else {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&anySizeDefault, &anySizeMin,
                                                           &anySizeMax),
                            0);
    }
    if (options.fps) {
        const spa_fraction rate{*options.fps, 1};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    } else {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&anyRateDefault, &anyRateMin,
                                                          &anyRateMax),
                            0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* grab = static_cast<Grab*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    grab->width = static_cast<int>(info.size.width);
    grab->height = static_cast<int>(info.size.height);
    std::fprintf(stderr, "pw-grab: Format %dx%d@%u/%u\n", grab->width, grab->height,
                 info.framerate.num, info.framerate.denom);
    // Asked for, so the producer's header (pts, flags) reaches us.
    std::uint8_t storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[1] = {tessora::camera::headerMeta(builder)};
    pw_stream_update_params(grab->stream, params, 1);
}

void onProcess(void* data) {
    auto* grab = static_cast<Grab*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(grab->stream);
    if (buffer == nullptr) {
        return;
    }
    if (grab->received >= grab->options.frames) {
        // Quitting; buffers of the same cycle are still handed in.
        pw_stream_queue_buffer(grab->stream, buffer);
        return;
    }
    const spa_data& plane = buffer->buffer->datas[0];
    const std::uint32_t size = plane.chunk->size;
    const std::size_t stride =
        plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride)
                                : static_cast<std::size_t>(grab->width) * 4;
    const std::size_t needed = stride * static_cast<std::size_t>(grab->height);
    if (plane.data == nullptr || size == 0 || size < needed || grab->width <= probeX ||
        grab->height <= probeY) {
        pw_stream_queue_buffer(grab->stream, buffer);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
    const std::uint8_t* pixel = bytes + probeY * stride + probeX * 4;
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    const std::uint64_t received = nowNs();
    std::printf("seq=%llu pts=%lld discont=%d bgra=%u,%u,%u,%u recv=%llu\n",
                header != nullptr ? static_cast<unsigned long long>(header->seq) : 0ull,
                header != nullptr ? static_cast<long long>(header->pts) : -1ll,
                header != nullptr && (header->flags & SPA_META_HEADER_FLAG_DISCONT) != 0 ? 1 : 0,
                pixel[0], pixel[1], pixel[2], pixel[3],
                static_cast<unsigned long long>(received));
    grab->lastFrameAt = received;
    if (++grab->received >= grab->options.frames) {
        if (!grab->options.png.empty()) {
            grab->last.assign(bytes, bytes + needed);
            grab->lastStride = stride;
        }
        grab->exitCode.store(0, std::memory_order_release);
        pw_main_loop_quit(grab->loop);
    }
    if (grab->options.holdAfter && grab->received == *grab->options.holdAfter) {
        grab->holding = true;
    }
    if (grab->holding) {
        grab->held.push_back(buffer);
        return;
    }
    pw_stream_queue_buffer(grab->stream, buffer);
}

void onRelease(void* data, int) {
    auto* grab = static_cast<Grab*>(data);
    if (!grab->holding) {
        return;
    }
    grab->holding = false;
    for (pw_buffer* buffer : grab->held) {
        pw_stream_queue_buffer(grab->stream, buffer);
    }
    std::fprintf(stderr, "pw-grab: %zu Puffer zurückgegeben\n", grab->held.size());
    grab->held.clear();
    grab->lastFrameAt = nowNs();
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "pw-grab: Stream-Fehler: %s\n", error != nullptr ? error : "");
        pw_main_loop_quit(static_cast<Grab*>(data)->loop);
    }
}

void onTimeout(void* data, std::uint64_t) {
    auto* grab = static_cast<Grab*>(data);
    // A held stream is silent on purpose.
    if (!grab->holding && nowNs() - grab->lastFrameAt > silenceLimitNs) {
        std::fprintf(stderr, "pw-grab: seit 10 s kein Bild\n");
        pw_main_loop_quit(grab->loop);
    }
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Grab*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "Aufruf: pw-grab --target NAME [--size WxH] [--fps F] [--no-format] --frames N "
                     "[--png DATEI] [--hold-after K]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    pw_init(&argc, &argv);

    Grab grab;
    grab.options = *options;
    grab.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(grab.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &grab);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &grab);
    pw_loop_add_signal(loop, SIGUSR1, onRelease, &grab);
    spa_source* timer = pw_loop_add_timer(loop, onTimeout, &grab);
    timespec second{1, 0};
    pw_loop_update_timer(loop, timer, &second, &second, false);

    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    grab.stream = pw_stream_new_simple(
        loop, "pw-grab",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
                          options->target.c_str(), nullptr),
        &events, &grab);
    if (grab.stream == nullptr) {
        std::fprintf(stderr, "pw-grab: kein Stream\n");
        return 1;
    }
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[1] = {nullptr};
    if (!options->noFormat) {
        params[0] = filterFormat(builder, *options);
    }
    grab.lastFrameAt = nowNs();
    if (pw_stream_connect(grab.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                       PW_STREAM_FLAG_MAP_BUFFERS),
                          params, options->noFormat ? 0 : 1) < 0) {
        std::fprintf(stderr, "pw-grab: nicht verbunden\n");
        return 1;
    }
    pw_main_loop_run(grab.loop);

    if (grab.exitCode.load(std::memory_order_acquire) == 0 && !grab.options.png.empty() &&
        !tessora::tools::writeBgraPng(grab.options.png, grab.last.data(), grab.width, grab.height,
                                      grab.lastStride)) {
        std::fprintf(stderr, "pw-grab: %s nicht schreibbar\n", grab.options.png.c_str());
        grab.exitCode = 1;
    }
    pw_stream_destroy(grab.stream);
    pw_loop_destroy_source(loop, timer);
    pw_main_loop_destroy(grab.loop);
    pw_deinit();
    return grab.exitCode;
}
