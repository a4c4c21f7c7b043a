#pragma once
// Bytes that must not outlive their use in memory: scalars, passwords, session keys, re-entry
// secrets. The buffer is wiped with OPENSSL_cleanse when the value is destroyed, overwritten or
// moved from, so no copy lingers in freed heap. Thread: a plain value. Owns its bytes.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/Bytes.h"

namespace tessora::base {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(ByteView bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    // Takes the buffer over and wipes nothing: the source's storage becomes ours.
    explicit SecretBytes(Bytes&& bytes) noexcept : m_bytes(std::move(bytes)) {}
    SecretBytes(const SecretBytes& other) : m_bytes(other.m_bytes) {}
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
        other.wipe();
    }
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    ByteView view() const { return m_bytes; }
    operator ByteView() const { return m_bytes; }
    const std::uint8_t* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }

    // Constant time over equal lengths.
    bool operator==(const SecretBytes& other) const;

    // Zeroes and empties the buffer.
    void wipe() noexcept;

private:
    Bytes m_bytes;
};

}  // namespace tessora::base
