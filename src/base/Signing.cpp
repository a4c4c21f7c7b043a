/*
 * Wraps OpenSSL's EVP interface for Ed25519: it checks and makes signatures, derives a public key
 * from a 32-byte seed and moves a seed to and from a PEM file. The functions share no state, and
 * those given raw keys, seeds or signatures check their sizes before OpenSSL sees them. A new key
 * pair is random bytes taken as the seed and passed through the same derivation that callers can
 * use directly. Failure comes back as false, nullopt or a CryptoError.
 */
#include "base/Signing.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include "base/OpenSsl.h"
#include "base/UniqueFd.h"

namespace tessora::base::ed25519 {

bool verify(ByteView publicKey, ByteView message, ByteView signature) noexcept {
    if (publicKey.size() != publicKeySize || signature.size() != signatureSize) return false;
    const openssl::Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                        publicKey.data(), publicKey.size()));
    // Either allocation may yield null; the && chain below then stops before any call that would
    // use it, and the answer is false.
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
    // On success the seed moves to the caller unwiped; on failure it is cleansed here, since
    // nobody else will hold it.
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
    // In and out: the room in the buffer on entry, the bytes written on return. Anything but 64
    // afterwards counts as failure.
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

namespace {

// unique_ptr calls this only for a non-null file. The result of fclose is lost here, which is
// enough for reading; writePrivateKeyPem() closes by hand to see it.
struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

}  // namespace

std::optional<Bytes> readPrivateKeyPem(const std::string& file) noexcept {
    const File reading(std::fopen(file.c_str(), "re"));
    if (!reading) return std::nullopt;
    const openssl::Pkey key(PEM_read_PrivateKey(reading.get(), nullptr, nullptr, nullptr));
    if (!key) {
        openssl::dropErrors();
        return std::nullopt;
    }
    Bytes seed(seedSize);
    std::size_t length = seed.size();
    // PEM parsing accepts other key types too, such as RSA, so the type is tested before the raw
    // bytes are asked for.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 || length != seedSize) {
        OPENSSL_cleanse(seed.data(), seed.size());
        openssl::dropErrors();
        return std::nullopt;
    }
    return seed;
}

bool writePrivateKeyPem(const std::string& file, ByteView seed) noexcept {
    if (seed.size() != seedSize) return false;
    const openssl::Pkey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    // Owner only from the first byte on: the private half never lies open.
    const UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The mode given to open() counts only when the file is created; fchmod also narrows one that
    // already existed, say from 0644 to 0600, before key bytes go in.
    if (!key || !fd || ::fchmod(fd.get(), 0600) != 0) {
        openssl::dropErrors();
        return false;
    }
    // The stream closes the descriptor it was made from, so it gets a duplicate and fd keeps its
    // own.
    const int copy = ::dup(fd.get());
    File writing(copy >= 0 ? ::fdopen(copy, "w") : nullptr);
    if (!writing) {
        // A failed fdopen has not taken the descriptor over, so it is still ours to close.
        if (copy >= 0) ::close(copy);
        return false;
    }
    const bool written =
        PEM_write_PrivateKey(writing.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Buffered bytes may reach the file only in fclose, so a full disk can first show here.
    // release() keeps the deleter from closing the stream a second time.
    const bool closed = std::fclose(writing.release()) == 0;
    if (!written) openssl::dropErrors();
    return written && closed;
}

}  // namespace tessora::base::ed25519
