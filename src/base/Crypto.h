#pragma once
// What all our cryptography shares: the error it reports, secure random bytes, constant-time
// comparison and hex text for digests and keys. Digest.h, Signing.h, KeyExchange.h and Aead.h
// hold the algorithms. Thread: any; nothing here keeps state. Failures are CryptoError or
// nullopt, except a failing random source, which aborts. Results belong to the caller.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tessora::base {

enum class CryptoError {
    invalidKey,      // a key of the wrong size or form
    invalidNonce,    // a nonce or IV of a length the cipher does not take
    invalidLength,   // a requested output or tag length out of range
    weakPeerKey,     // the peer's X25519 key is a low-order point: the secret would be zero
    libraryFailure,  // OpenSSL refused an operation that should work (memory, broken install)
    incorrectParameterSize,  // sealed data too short to hold its nonce and tag
    authenticationFailure,   // the tag does not match: altered data or another key
};

// German text for users and logs.
std::string describe(CryptoError error);

// Bytes from OpenSSL's CSPRNG. If it cannot deliver, the process aborts: every caller wants keys
// or nonces, and none of them has a safe way to go on without.
Bytes randomBytes(std::size_t count) noexcept;

// Compares in time that depends only on the lengths, for tags, digests and tokens. Views of
// different lengths are unequal; their contents are not looked at.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

// Lower-case hex, two digits a byte.
std::string toHex(ByteView bytes) noexcept;
// Exactly two hex digits per byte, either case; nothing else (no prefix, no whitespace).
std::optional<Bytes> fromHex(std::string_view text) noexcept;

// True for exactly 64 characters of 0-9 and a-f: the lower-case hex of a SHA-256 digest as
// catalogues, manifests and update tokens write it. Upper case counts as another form.
bool pruefsummeGueltig(std::string_view text) noexcept;

}  // namespace tessora::base
