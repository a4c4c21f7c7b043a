#pragma once
// An owned read-only view of the microphone ring; the application itself never opens one, the
// plug-in's tests and tools do. Thread: the one using it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "microphone-ring/MicrophoneRing.h"

namespace tessora {

class MicrophoneRingReader final {
public:
    MicrophoneRingReader() = default;
    // Unmaps when open.
    ~MicrophoneRingReader();
    MicrophoneRingReader(const MicrophoneRingReader&) = delete;
    MicrophoneRingReader& operator=(const MicrophoneRingReader&) = delete;
    MicrophoneRingReader(MicrophoneRingReader&&) = delete;
    MicrophoneRingReader& operator=(MicrophoneRingReader&&) = delete;

    // No name: "/qtz.tessora.mic-<uid>". 0 at once when already open, else the library's code.
    std::int32_t open(const std::optional<std::string>& name = std::nullopt);
    void close();
    bool isOpen() const { return m_isOpen; }

    const KameraMicReader* state() const { return m_state.get(); }

private:
    const std::unique_ptr<KameraMicReader> m_state = std::make_unique<KameraMicReader>();
    bool m_isOpen = false;
};

}  // namespace tessora
