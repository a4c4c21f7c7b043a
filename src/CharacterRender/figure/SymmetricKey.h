#pragma once
// An AES key handed in by whoever opens or seals a protected file: 16, 24 or 32 bytes kept in
// SecretBytes, wiped when dropped. Move-only, never printed, logged or stored; no key is built
// into the program.
// Thread: a plain value.

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"
#include "base/SecretBytes.h"

namespace tessora {

class SymmetricKey {
public:
    // invalidKey for any other length.
    static base::Expected<SymmetricKey, base::CryptoError> make(base::ByteView bytes);

    SymmetricKey(SymmetricKey&&) noexcept = default;
    SymmetricKey& operator=(SymmetricKey&&) noexcept = default;
    SymmetricKey(const SymmetricKey&) = delete;
    SymmetricKey& operator=(const SymmetricKey&) = delete;

    base::ByteView bytes() const { return m_bytes.view(); }

private:
    explicit SymmetricKey(base::SecretBytes bytes) : m_bytes(std::move(bytes)) {}
    base::SecretBytes m_bytes;
};

}  // namespace tessora
