/*
 * Connects a PipeWire capture stream on a thread loop of its own and passes usable buffers to the
 * handler. The constructor starts the loop last, once the stream is connected. From then on
 * onProcess takes a buffer out of the stream, wraps its mapped memory in a Frame without copying,
 * and gives it back.
 */
#include "VideoReader.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <array>

#include "base/HostClock.h"

namespace tessora::bench {

VideoReader::VideoReader(const Options& options, std::function<void(const Frame&)> onFrame)
    : m_onFrame(std::move(onFrame)) {
    // Static: the stream borrows its events table for as long as it lives.
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.process = onProcess;
        return table;
    }();
    m_loop = pw_thread_loop_new(options.name, nullptr);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_TARGET_OBJECT, options.target, PW_KEY_APP_NAME, options.name, nullptr);
    m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), options.name, props, &events,
                                    this);
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), buffer.size());
    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_BGRA;
    info.size = SPA_RECTANGLE(static_cast<std::uint32_t>(options.width),
                              static_cast<std::uint32_t>(options.height));
    info.framerate = SPA_FRACTION(static_cast<std::uint32_t>(options.fps), 1);
    // A single fixed format is offered, so the stream agrees on exactly this size and rate or on
    // none. The pod lies in the stack buffer above, which must outlive the connect call.
    const spa_pod* params[] = {spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1);
    pw_thread_loop_start(m_loop);
}

VideoReader::~VideoReader() {
    // Stopping joins the loop's thread, so no onProcess call is running when the stream, and then
    // its loop, are destroyed.
    pw_thread_loop_stop(m_loop);
    pw_stream_destroy(m_stream);
    pw_thread_loop_destroy(m_loop);
}

void VideoReader::onProcess(void* data) noexcept {
    auto* self = static_cast<VideoReader*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
    if (buffer == nullptr)
        return;
    const spa_data& in = buffer->buffer->datas[0];
    // Sixteen bytes are four BGRA pixels, the span that holds the frame number.
    if (in.data != nullptr && in.chunk->size >= 16) {
        self->m_onFrame(Frame{
            .pixels = static_cast<const std::uint8_t*>(in.data) + in.chunk->offset,
            .size = in.chunk->size,
            .stride = in.chunk->stride,
            .arrived = base::HostClock::monotonicSeconds(),
        });
    }
    // Skipped buffers go back too, or the stream would run out of them. The frame's pixels must
    // not be used after this.
    pw_stream_queue_buffer(self->m_stream, buffer);
}

}  // namespace tessora::bench
