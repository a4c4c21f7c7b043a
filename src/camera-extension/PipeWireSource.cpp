/*
 * Offers a list of raw video formats as a PipeWire source stream and pushes frames into buffers of
 * the negotiated one. Once create() has connected the stream, its events set the state:
 * stateChanged() opens and closes the m_streaming gate and reports the node id, formatChanged()
 * stores the agreed size and answers with the buffers it needs. send() reads that state, fills one
 * dequeued buffer by copying or scaling, and triggers a graph cycle. These fields are shared
 * without a lock, so events and send() must run on the same thread.
 */
#include "camera-extension/PipeWireSource.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "base/Log.h"
#include "camera-extension/BgraVideoParams.h"
#include "camera-extension/KameraDevice.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};

// The range offered for the buffer count. Even at the minimum of 2, one buffer can be filled while
// the consumer holds the other.
struct BufferCount {
    static constexpr int preferred = 4;
    static constexpr int minimum = 2;
    static constexpr int maximum = 8;
};

}  // namespace

struct PipeWireSource::Listener {
    PipeWireSource* owner = nullptr;
    spa_hook hook{};
    pw_stream_events events{};
};

PipeWireSource::PipeWireSource(std::span<const StreamFormatSpec> formats, Events events)
    : m_formats(formats.begin(), formats.end()), m_events(std::move(events)) {}

base::Expected<std::unique_ptr<PipeWireSource>, PipeWireError> PipeWireSource::create(
    pw_core* core, std::span<const StreamFormatSpec> formats, Events events) {
    std::unique_ptr<PipeWireSource> self(new PipeWireSource(formats, std::move(events)));
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_NODE_NAME, "tessora-camera", PW_KEY_NODE_DESCRIPTION, DeviceIdentity::name,
        PW_KEY_NODE_NICK, DeviceIdentity::sourceStreamName,
        "tessora.device.uid", DeviceIdentity::uid, "tessora.device.model", DeviceIdentity::model,
        "tessora.manufacturer", DeviceIdentity::manufacturer, nullptr);
    // pw_stream_new takes the properties, also when it fails.
    self->m_stream = pw_stream_new(core, "tessora-camera", props);
    if (self->m_stream == nullptr) {
        return base::unexpected(PipeWireError::noStream);
    }
    auto listener = std::make_unique<Listener>();
    listener->owner = self.get();
    listener->events.version = PW_VERSION_STREAM_EVENTS;
    listener->events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                        const char* error) noexcept {
        if (state == PW_STREAM_STATE_ERROR) {
            log.error("Quelle: Stream-Fehler %{public}s", error != nullptr ? error : "");
        }
        static_cast<Listener*>(data)->owner->stateChanged(state);
    };
    listener->events.param_changed = [](void* data, std::uint32_t id,
                                        const spa_pod* param) noexcept {
        // A null param means the format was cleared; the last agreed size is then kept until a new
        // format arrives.
        if (id == SPA_PARAM_Format && param != nullptr) {
            static_cast<Listener*>(data)->owner->formatChanged(param);
        }
    };
    pw_stream_add_listener(self->m_stream, &listener->hook, &listener->events, listener.get());
    // Stored before the connect below, which can itself report a state change; stateChanged()
    // needs m_stream set by then.
    self->m_listener = std::move(listener);

    // All format pods lie in this one block and params points into it, so it must not be resized
    // and has to live until pw_stream_connect() returns. It has 1024 bytes per format, for example
    // 3072 for three.
    std::vector<std::uint8_t> storage(1024 * self->m_formats.size());
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(),
                                                   static_cast<std::uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    for (const StreamFormatSpec& format : self->m_formats) {
        params.push_back(bgraVideoFormat(builder, static_cast<std::uint32_t>(format.width),
                                         static_cast<std::uint32_t>(format.height),
                                         static_cast<std::uint32_t>(format.fps)));
    }
    // As a driver the stream sets the pace itself, through the trigger at the end of send().
    // MAP_BUFFERS has the buffer memory mapped, so send() can write through datas[0].data.
    const int connected = pw_stream_connect(
        self->m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
        params.data(), static_cast<std::uint32_t>(params.size()));
    if (connected < 0) {
        log.error("Quelle nicht verbindbar: %{public}s", spa_strerror(connected));
        return base::unexpected(PipeWireError::noStream);
    }
    return self;
}

PipeWireSource::~PipeWireSource() {
    // The hook goes first, since destroying the stream can change its state and would call
    // stateChanged() on an object being torn down.
    if (m_listener) {
        spa_hook_remove(&m_listener->hook);
    }
    if (m_stream != nullptr) {
        pw_stream_destroy(m_stream);
    }
}

void PipeWireSource::stateChanged(int state) {
    // Paused counts as not streaming too, so a consumer that halts makes send() return at its
    // first test.
    m_streaming = state == PW_STREAM_STATE_STREAMING;
    if (!m_streaming) {
        m_shortage.stopped();
    }
    // The id is invalid until the daemon has made the node. onNode is called for the first valid
    // id and after that only if the id changes, not at each state change.
    const std::uint32_t node = pw_stream_get_node_id(m_stream);
    if (node != SPA_ID_INVALID && node != m_nodeId) {
        m_nodeId = node;
        if (m_events.onNode) {
            m_events.onNode(node);
        }
    }
}

void PipeWireSource::formatChanged(const spa_pod* param) {
    spa_video_info_raw info{};
    // An unreadable format or an empty size leaves the earlier size and buffers as they are.
    if (spa_format_video_raw_parse(param, &info) < 0 || info.size.width == 0 ||
        info.size.height == 0) {
        return;
    }
    m_width = static_cast<int>(info.size.width);
    m_height = static_cast<int>(info.size.height);
    // Four bytes per pixel and no row padding: 1280 x 720 gives a stride of 5120 and a buffer of
    // 3,686,400 bytes. send() computes the same values.
    const std::int64_t stride = static_cast<std::int64_t>(m_width) * 4;

    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(BufferCount::preferred, BufferCount::minimum,
                                 BufferCount::maximum),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(stride * m_height)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(stride)),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = headerMeta(builder);
    // Sent before the rate is looked at, so buffers are set up even when the format matches no
    // entry below.
    pw_stream_update_params(m_stream, params, 2);

    if (info.framerate.denom == 0) {
        return;
    }
    for (std::size_t index = 0; index < m_formats.size(); ++index) {
        const StreamFormatSpec& format = m_formats[index];
        // The rate is a fraction and is compared by multiplying, not dividing: 30 fps matches 30/1
        // and 60/2 but not 30000/1001, as 30 * 1001 is 30030.
        if (format.width == m_width && format.height == m_height &&
            format.fps * info.framerate.denom == info.framerate.num) {
            if (m_events.onFormat) {
                m_events.onFormat(static_cast<int>(index));
            }
            return;
        }
    }
    // Not one of ours: the device keeps its index.
}

SendOutcome PipeWireSource::send(const BgraFrame& frame, const StreamFormatSpec& active,
                                 std::uint64_t ptsNs, bool discontinuity) {
    if (!m_streaming) {
        return SendOutcome::notStreaming;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream);
    // No buffer is free at the moment. The frame is dropped, not waited for, since blocking here
    // would hold up the whole device loop.
    if (buffer == nullptr) {
        m_shortage.dropped(ptsNs, EAGAIN);
        return SendOutcome::noBuffer;
    }
    // The negotiated size wins over active because the buffers were requested for it; active
    // serves only while no format has been parsed.
    const int width = m_width > 0 ? m_width : static_cast<int>(active.width);
    const int height = m_height > 0 ? m_height : static_cast<int>(active.height);
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    spa_data& data = buffer->buffer->datas[0];
    auto* target = static_cast<std::byte*>(data.data);

    bool filled = false;
    if (target != nullptr && data.maxsize >= size && frame.data != nullptr) {
        if (frame.width == width && frame.height == height && frame.stride >= stride) {
            if (frame.stride == stride) {
                std::memcpy(target, frame.data, size);
            } else {
                // The frame's rows are padded. With width 1280 and a frame stride of 5184, row 2
                // is read at offset 10368 and written at 10240, which leaves out the 64 spare
                // bytes per row.
                for (int row = 0; row < height; ++row) {
                    std::memcpy(target + static_cast<std::size_t>(row) * stride,
                                frame.data + static_cast<std::size_t>(row) * frame.stride,
                                static_cast<std::size_t>(stride));
                }
            }
            filled = true;
        } else {
            // Taken when the size differs from the negotiated one, or when the frame's stride is
            // too short for a full row.
            filled = m_scaler.scale(frame, target, stride, width, height);
        }
    }
    if (!filled) {
        // The buffer goes back empty; consumers skip a chunk of size 0.
        data.chunk->offset = 0;
        data.chunk->size = 0;
        data.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
        // A dequeued buffer must be queued again after a failure as well, or the stream would run
        // out of buffers.
        pw_stream_queue_buffer(m_stream, buffer);
        // A missing or too small target is put down to the buffer; otherwise the frame had no data
        // or the scaler did not succeed.
        return target == nullptr || data.maxsize < size ? SendOutcome::noBuffer
                                                        : SendOutcome::conversionFailed;
    }
    data.chunk->offset = 0;
    data.chunk->size = static_cast<std::uint32_t>(size);
    data.chunk->stride = stride;
    data.chunk->flags = 0;
    // The header is optional: a buffer without this metadata is still sent, only without
    // timestamp, sequence number and discontinuity mark.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = static_cast<std::int64_t>(ptsNs);
        header->flags = discontinuity ? SPA_META_HEADER_FLAG_DISCONT : 0;
        header->seq = m_sequence;
        header->dts_offset = 0;
    }
    // Counts only filled buffers, so a dropped frame leaves no gap in seq; a break shows through
    // the discontinuity flag.
    ++m_sequence;
    pw_stream_queue_buffer(m_stream, buffer);
    // Has to follow the queueing, so that the cycle started here finds the new buffer.
    pw_stream_trigger_process(m_stream);
    m_shortage.sent(ptsNs);
    return SendOutcome::sent;
}

}  // namespace tessora::camera
