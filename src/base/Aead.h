#pragma once
// Authenticated encryption: ChaCha20-Poly1305 (RFC 8439) for end-to-end encrypted sharing and
// AES-GCM for protected figure files. seal() returns ciphertext || tag; open() returns the
// plaintext only when tag, key, nonce and associated data all match, else nullopt.
// Thread: any; nothing keeps state. Never seal twice with one key and nonce: that reveals both
// plaintexts. Results belong to the caller.

#include <cstddef>
#include <optional>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"

namespace tessora::base::chacha20poly1305 {

inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;

Expected<Bytes, CryptoError> seal(ByteView key, ByteView nonce, ByteView plaintext,
                                  ByteView associatedData = {}) noexcept;
std::optional<Bytes> open(ByteView key, ByteView nonce, ByteView sealed,
                          ByteView associatedData = {}) noexcept;

}  // namespace tessora::base::chacha20poly1305

namespace tessora::base::aesgcm {

// Keys of 16, 24 or 32 bytes. A nonce of 12 bytes is the one to use; other lengths from 1 to
// maxNonceSize exist for the NIST vectors. Tags are 16 bytes unless stated; shorter ones
// (12 to 15, 8 or 4, as NIST allows) weaken the check and are for compatibility only. A short
// tag is a prefix of the long one, so the tag length must come from the format, never the input.
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t maxNonceSize = 128;
inline constexpr std::size_t tagSize = 16;

Expected<Bytes, CryptoError> seal(ByteView key, ByteView nonce, ByteView plaintext,
                                  ByteView associatedData = {},
                                  std::size_t tagLength = tagSize) noexcept;
std::optional<Bytes> open(ByteView key, ByteView nonce, ByteView sealed,
                          ByteView associatedData = {}, std::size_t tagLength = tagSize) noexcept;

}  // namespace tessora::base::aesgcm
