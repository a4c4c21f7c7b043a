#pragma once
// Owns one read-only mapping of the microphone ring (the reader half of the ring library): the
// open checks owner, mode, length and header; the mapping is undone when the owner goes.
// Thread: opened and closed by the ring watch; read by the input under its IO lock. Moving
// leaves the source closed.

#include <cstdint>
#include <string>

#include "microphone-ring/MicrophoneRing.h"

namespace tessora::microphone {

class RingMapping final {
public:
    RingMapping() = default;
    ~RingMapping() { close(); }
    RingMapping(RingMapping&& other) noexcept;
    RingMapping& operator=(RingMapping&& other) noexcept;
    RingMapping(const RingMapping&) = delete;
    RingMapping& operator=(const RingMapping&) = delete;

    // 0, or the reader's code: 1 wrong owner or mode, 100 wrong header or length, else errno.
    // An empty name opens the user's own ring.
    int open(const std::string& name);
    void close();

    bool isOpen() const { return m_reader.header != nullptr; }
    // Tells two mappings apart.
    const void* address() const { return m_reader.header; }

    std::uint64_t writeCount() const { return KameraMicReaderWriteCount(&m_reader); }
    std::uint64_t heartbeat() const { return KameraMicReaderHeartbeat(&m_reader); }
    void read(std::uint64_t firstFrame, float* destination, std::uint32_t frames) const {
        KameraMicReaderRead(&m_reader, firstFrame, destination, frames);
    }

private:
    KameraMicReader m_reader{};
};

}  // namespace tessora::microphone
