#pragma once
// What both halves of the ring need: the per-user default name, the accepted object lengths and
// the header's atomic fields. Private to this folder.

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <unistd.h>

#include "microphone-ring/MicrophoneRing.h"

namespace tessora::micring {

inline constexpr char defaultNamePrefix[] = "/qtz.tessora.mic-";

// Holds the default name when the caller gave none; no allocation, so nothing can throw.
class RingName {
public:
    explicit RingName(const char* name) noexcept {
        if (name) {
            m_name = name;
            return;
        }
        std::memcpy(m_buffer, defaultNamePrefix, sizeof defaultNamePrefix - 1);
        char* end = m_buffer + sizeof m_buffer - 1;
        char* digits = m_buffer + sizeof defaultNamePrefix - 1;
        *std::to_chars(digits, end, static_cast<unsigned long>(geteuid())).ptr = '\0';
        m_name = m_buffer;
    }
    const char* get() const noexcept { return m_name; }

private:
    char m_buffer[48] = {};
    const char* m_name = nullptr;
};

// tmpfs reports the exact length, but a platform may round it up to whole pages.
inline bool acceptedLength(std::size_t length) noexcept {
    if (length == KameraMicObjectBytes) return true;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const auto pageBytes = static_cast<std::size_t>(page);
    return length == (KameraMicObjectBytes + pageBytes - 1) / pageBytes * pageBytes;
}

// The header's fields live in memory other threads and processes may store to, so every access
// is atomic; the reader's mapping is read-only and is only ever loaded from.
template <class T>
T load(const T& field, std::memory_order order = std::memory_order_relaxed) noexcept {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}
template <class T>
void store(T& field, std::type_identity_t<T> value, std::memory_order order = std::memory_order_relaxed) noexcept {
    std::atomic_ref<T>(field).store(value, order);
}

// The magic is loaded with acquire, so a matching magic shows the fields written before it.
inline bool ringMagic(const KameraMicSharedHeader& header) noexcept {
    return load(header.magic, std::memory_order_acquire) == KameraMicMagic;
}
inline bool ringLayout(const KameraMicSharedHeader& header) noexcept {
    return load(header.version) == KameraMicVersion &&
           load(header.sampleRate) == KameraMicSampleRate &&
           load(header.channels) == KameraMicChannels &&
           load(header.ringFrames) == KameraMicRingFrames;
}

}  // namespace tessora::micring
