/*
 * Makes X25519 key pairs and derives the secret two parties share, with OpenSSL doing the curve
 * arithmetic. A new pair is a run of random bytes and the public key computed from them. For the
 * secret, each side combines its own private key with the other's public key, and both arrive at
 * the same bytes.
 */
#include "base/KeyExchange.h"

#include <openssl/crypto.h>

#include "base/OpenSsl.h"

namespace tessora::base::x25519 {

Expected<Bytes, CryptoError> publicKeyFromPrivate(ByteView privateKey) noexcept {
    if (privateKey.size() != keySize) return unexpected(CryptoError::invalidKey);
    auto publicKey = openssl::rawPublicKey(EVP_PKEY_X25519, privateKey);
    if (!publicKey) return unexpected(CryptoError::libraryFailure);
    return std::move(*publicKey);
}

Expected<KeyPair, CryptoError> generateKeyPair() noexcept {
    // X25519 clamps the scalar itself, so any 32 bytes serve as a private key and no draw has to
    // be repeated.
    Bytes privateKey = randomBytes(keySize);
    auto publicKey = publicKeyFromPrivate(privateKey);
    if (!publicKey) {
        // A plain fill could be optimised away just before the memory is freed; OPENSSL_cleanse is
        // not.
        OPENSSL_cleanse(privateKey.data(), privateKey.size());
        return unexpected(publicKey.error());
    }
    return KeyPair{std::move(privateKey), std::move(*publicKey)};
}

Expected<Bytes, CryptoError> sharedSecret(ByteView privateKey, ByteView peerPublicKey) noexcept {
    // The calls below read keySize bytes from each pointer whatever the view's length, so this
    // test must come first.
    if (privateKey.size() != keySize || peerPublicKey.size() != keySize) {
        return unexpected(CryptoError::invalidKey);
    }
    const openssl::Pkey own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), keySize));
    const openssl::Pkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), keySize));
    const openssl::PkeyContext context(own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr);
    // `own` needs no test here: without it `context` is null too.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
        openssl::dropErrors();
        return unexpected(CryptoError::libraryFailure);
    }

    Bytes secret(keySize);
    std::size_t length = secret.size();
    // `length` goes in as the room available and comes back as the bytes written.
    const bool derived = EVP_PKEY_derive(context.get(), secret.data(), &length) == 1;
    // With both keys accepted, OpenSSL's derive fails only on the all-zero result of a low-order
    // point. The check of our own keeps that promise should a provider not make it.
    static const std::uint8_t zeros[keySize] = {};
    if (!derived || length != keySize || CRYPTO_memcmp(secret.data(), zeros, keySize) == 0) {
        openssl::dropErrors();
        OPENSSL_cleanse(secret.data(), secret.size());
        return unexpected(CryptoError::weakPeerKey);
    }
    return secret;
}

}  // namespace tessora::base::x25519
