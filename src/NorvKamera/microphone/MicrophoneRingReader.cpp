/*
 * Opens and closes the microphone ring through the library's C calls; one flag, set only after a
 * successful open, makes a repeated open or close do nothing.
 */
#include "NorvKamera/microphone/MicrophoneRingReader.h"

namespace tessora {

MicrophoneRingReader::~MicrophoneRingReader() { close(); }

std::int32_t MicrophoneRingReader::open(const std::optional<std::string>& name) {
    if (m_isOpen) return 0;
    const int status = KameraMicReaderOpen(m_state.get(), name ? name->c_str() : nullptr);
    m_isOpen = status == 0;
    return status;
}

void MicrophoneRingReader::close() {
    if (!m_isOpen) return;
    KameraMicReaderClose(m_state.get());
    m_isOpen = false;
}

}  // namespace tessora
