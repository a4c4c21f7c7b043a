#pragma once
// RAII owners and small helpers for the OpenSSL calls of our crypto files (Crypto, Digest,
// Signing, KeyExchange, Aead). Private to src/base; nothing outside includes OpenSSL.
// Thread: any. Owners free with the matching *_free; a moved-from owner holds nullptr.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "base/Bytes.h"

namespace tessora::base::openssl {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// A failed call leaves its reasons on the thread's error queue. We report our own error, so the
// queue is emptied rather than left to confuse the next, unrelated OpenSSL user on this thread.
inline void dropErrors() noexcept { ERR_clear_error(); }

// OpenSSL counts many lengths in int; longer inputs go in pieces of this size.
inline constexpr std::size_t maxPiece = std::size_t(1) << 30;

inline int pieceLength(std::size_t remaining) noexcept {
    return static_cast<int>(std::min(remaining, maxPiece));
}

// Some calls refuse a null pointer even with length zero, and an empty span may carry one.
inline const unsigned char* dataOf(ByteView bytes) noexcept {
    static const unsigned char none = 0;
    return bytes.empty() ? &none : bytes.data();
}

// The raw public key that belongs to a raw private key of type EVP_PKEY_ED25519 or
// EVP_PKEY_X25519; both are 32 bytes.
inline std::optional<Bytes> rawPublicKey(int type, ByteView privateKey) noexcept {
    const Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, dataOf(privateKey),
                                                privateKey.size()));
    Bytes publicKey(32);
    std::size_t length = publicKey.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 ||
        length != publicKey.size()) {
        dropErrors();
        return std::nullopt;
    }
    return publicKey;
}

}  // namespace tessora::base::openssl
