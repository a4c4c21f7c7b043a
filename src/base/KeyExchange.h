#pragma once
// X25519 (RFC 7748) for end-to-end encrypted sharing. The raw shared secret is never a key by
// itself: run it through hkdfSha256 (Digest.h) together with both public keys.
// Thread: any; nothing keeps state. Failures are CryptoError: invalidKey for wrong sizes,
// weakPeerKey when the peer's point has low order. Results (private keys too) belong to the caller.

#include <cstddef>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"

namespace tessora::base::x25519 {

inline constexpr std::size_t keySize = 32;

struct KeyPair {
    Bytes privateKey;
    Bytes publicKey;
};

Expected<KeyPair, CryptoError> generateKeyPair() noexcept;
Expected<Bytes, CryptoError> publicKeyFromPrivate(ByteView privateKey) noexcept;

// A low-order peer point makes the secret all zero whatever our key is, so an attacker would
// know it; that case is refused as weakPeerKey.
Expected<Bytes, CryptoError> sharedSecret(ByteView privateKey, ByteView peerPublicKey) noexcept;

}  // namespace tessora::base::x25519
