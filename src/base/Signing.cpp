#include "base/Signing.h"

#include <openssl/crypto.h>

#include "base/OpenSsl.h"

namespace tessora::base::ed25519 {

bool verify(ByteView publicKey, ByteView message, ByteView signature) noexcept {
    if (publicKey.size() != publicKeySize || signature.size() != signatureSize) return false;
    const openssl::Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                        publicKey.data(), publicKey.size()));
    const openssl::MdContext context(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself, hence no digest and the one-shot call.
    const bool valid =
        key && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                         openssl::dataOf(message), message.size()) == 1;
    if (!valid) openssl::dropErrors();
    return valid;
}

Expected<Bytes, CryptoError> publicKeyFromSeed(ByteView seed) noexcept {
    if (seed.size() != seedSize) return unexpected(CryptoError::invalidKey);
    auto publicKey = openssl::rawPublicKey(EVP_PKEY_ED25519, seed);
    if (!publicKey) return unexpected(CryptoError::libraryFailure);
    return std::move(*publicKey);
}

Expected<KeyPair, CryptoError> generateKeyPair() noexcept {
    Bytes seed = randomBytes(seedSize);
    auto publicKey = publicKeyFromSeed(seed);
    if (!publicKey) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return unexpected(publicKey.error());
    }
    return KeyPair{std::move(seed), std::move(*publicKey)};
}

Expected<Bytes, CryptoError> sign(ByteView seed, ByteView message) noexcept {
    if (seed.size() != seedSize) return unexpected(CryptoError::invalidKey);
    const openssl::Pkey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    const openssl::MdContext context(EVP_MD_CTX_new());
    Bytes signature(signatureSize);
    std::size_t length = signature.size();
    const bool signed_ =
        key && context &&
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(context.get(), signature.data(), &length, openssl::dataOf(message),
                       message.size()) == 1 &&
        length == signatureSize;
    if (!signed_) {
        openssl::dropErrors();
        return unexpected(CryptoError::libraryFailure);
    }
    return signature;
}

}  // namespace tessora::base::ed25519
