#pragma once
// The application's end of the microphone ring: one writer, created by the pipeline without a
// name (the user's own ring) and kept for its whole life.
// Thread: main and queue "software.ombrelon.tessora.heartbeat", serialised by `lifecycle`; the
// renderer's real-time thread writes through state() without any lock, and the pipeline stops
// the capture before it closes the ring.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "microphone-ring/MicrophoneRing.h"

namespace tessora {

class MicrophoneRingWriter final {
public:
    // The ring's rate; the renderer and the voice-over mixer take their output rate from it.
    static constexpr double sampleRate = KameraMicSampleRate;

    // No name: "/qtz.tessora.mic-<uid>".
    explicit MicrophoneRingWriter(std::optional<std::string> name = std::nullopt);
    ~MicrophoneRingWriter();
    MicrophoneRingWriter(const MicrophoneRingWriter&) = delete;
    MicrophoneRingWriter& operator=(const MicrophoneRingWriter&) = delete;
    MicrophoneRingWriter(MicrophoneRingWriter&&) = delete;
    MicrophoneRingWriter& operator=(MicrophoneRingWriter&&) = delete;

    // Guards open, close, heartbeat and `opened`.
    std::mutex lifecycle;

    // The caller holds `lifecycle`. 0 at once when already open, else the ring library's code.
    std::int32_t open();
    // The caller holds `lifecycle`.
    bool opened() const { return m_opened; }
    // Take `lifecycle` themselves; nothing happens while closed. The object stays.
    void close();
    void heartbeat();

    // The handle the renderer writes through.
    KameraMicWriter* state() { return m_state.get(); }

private:
    void closeLocked();

    const std::optional<std::string> m_name;
    const std::unique_ptr<KameraMicWriter> m_state = std::make_unique<KameraMicWriter>();
    bool m_opened = false;
};

}  // namespace tessora
