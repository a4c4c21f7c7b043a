#pragma once
// The PipeWire Video/Source node "tessora-camera": a driving output stream that offers the four
// formats in index order (BGRA, BGRx as the same bytes), maps the negotiated one to its index,
// and sends each frame into a dequeued buffer: one memcpy at the negotiated size, libswscale for
// any other size, stamped with the host time and the discontinuity flag. A reader that keeps the
// buffers makes frames drop, logged per episode (BufferShortage).
// Thread: the device loop (PipeWireLoop). create() fails with PipeWireError::noStream.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/Expected.h"
#include "camera-extension/BufferShortage.h"
#include "camera-extension/FrameScaler.h"
#include "camera-extension/PipeWireLoop.h"
#include "camera-extension/SourceOutput.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

struct pw_stream;
struct spa_pod;

namespace tessora::camera {

class PipeWireSource final : public SourceOutput {
public:
    struct Events {
        // A consumer negotiated the format at this index of the offered list.
        std::function<void(int index)> onFormat;
        // Our node's global id, once the daemon made it; the registry matches links with it.
        std::function<void(std::uint32_t nodeId)> onNode;
    };

    static base::Expected<std::unique_ptr<PipeWireSource>, PipeWireError> create(
        pw_core* core, std::span<const StreamFormatSpec> formats, Events events);
    ~PipeWireSource() override;
    PipeWireSource(const PipeWireSource&) = delete;
    PipeWireSource& operator=(const PipeWireSource&) = delete;

    bool streaming() const override { return m_streaming; }
    SendOutcome send(const BgraFrame& frame, const StreamFormatSpec& active, std::uint64_t ptsNs,
                     bool discontinuity) override;

private:
    struct Listener;

    PipeWireSource(std::span<const StreamFormatSpec> formats, Events events);
    void stateChanged(int state);
    void formatChanged(const spa_pod* param);

    std::vector<StreamFormatSpec> m_formats;
    Events m_events;
    pw_stream* m_stream = nullptr;
    std::unique_ptr<Listener> m_listener;
    bool m_streaming = false;
    std::uint32_t m_nodeId = 0xffffffff;
    int m_width = 0;  // the negotiated size, 0 before negotiation
    int m_height = 0;
    std::uint64_t m_sequence = 0;
    FrameScaler m_scaler{FrameScaler::Target::bgra};
    BufferShortage m_shortage;
};

}  // namespace tessora::camera
