/*
 * Drives the ring library's writer handle, with one flag telling whether it is open. close(),
 * heartbeat() and the destructor lock `lifecycle` themselves, while open() relies on the caller's
 * lock.
 */
#include "NorvKamera/microphone/MicrophoneRingWriter.h"

#include <utility>

namespace tessora {

MicrophoneRingWriter::MicrophoneRingWriter(std::optional<std::string> name) : m_name(std::move(name)) {}

MicrophoneRingWriter::~MicrophoneRingWriter() {
    std::lock_guard lock(lifecycle);
    closeLocked();
}

std::int32_t MicrophoneRingWriter::open() {
    if (m_opened) return 0;
    const int status = KameraMicWriterOpen(m_state.get(), m_name ? m_name->c_str() : nullptr);
    m_opened = status == 0;
    return status;
}

void MicrophoneRingWriter::close() {
    std::lock_guard lock(lifecycle);
    closeLocked();
}

void MicrophoneRingWriter::heartbeat() {
    std::lock_guard lock(lifecycle);
    if (m_opened) KameraMicWriterHeartbeat(m_state.get());
}

// The mutex is not recursive, so this shared body leaves the locking to its callers.
void MicrophoneRingWriter::closeLocked() {
    if (!m_opened) return;
    KameraMicWriterClose(m_state.get());
    m_opened = false;
}

}  // namespace tessora
