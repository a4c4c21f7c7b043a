/*
 * Computes SHA-2 digests through OpenSSL's EVP interface and derives keys with its HKDF. A Hasher
 * is ready for input once constructed, collects it through update(), and is reset by finish() for
 * the next message. An OpenSSL failure along the way is remembered in the object and surfaces only
 * at finish(), so callers need not check each update. The one-shot functions are a single pass
 * through a Hasher.
 */
#include "base/Digest.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "base/OpenSsl.h"

namespace tessora::base {
namespace {

const EVP_MD* mdOf(DigestAlgorithm algorithm) noexcept {
    return algorithm == DigestAlgorithm::sha256 ? EVP_sha256() : EVP_sha512();
}

}  // namespace

// Defined here because the header only forward-declares the context type and does not include
// OpenSSL.
template <DigestAlgorithm Algorithm>
void Hasher<Algorithm>::ContextFree::operator()(evp_md_ctx_st* context) const noexcept {
    EVP_MD_CTX_free(context);
}

template <DigestAlgorithm Algorithm>
Hasher<Algorithm>::Hasher() noexcept : m_context(EVP_MD_CTX_new()) {
    restart();
}

template <DigestAlgorithm Algorithm>
void Hasher<Algorithm>::restart() noexcept {
    // Without a context the init call is skipped and the hasher counts as failed. An existing
    // context is initialised again rather than reallocated.
    m_failed = !m_context || EVP_DigestInit_ex(m_context.get(), mdOf(Algorithm), nullptr) != 1;
    if (m_failed) openssl::dropErrors();
}

template <DigestAlgorithm Algorithm>
void Hasher<Algorithm>::update(ByteView bytes) noexcept {
    // Both checks are needed: moving takes the context away but leaves the source's m_failed as it
    // was.
    if (m_failed || !m_context || bytes.empty()) return;
    if (EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1) {
        m_failed = true;
        openssl::dropErrors();
    }
}

template <DigestAlgorithm Algorithm>
Expected<typename Hasher<Algorithm>::Digest, CryptoError> Hasher<Algorithm>::finish() noexcept {
    if (!m_context) return unexpected(CryptoError::libraryFailure);
    Digest digest{};
    unsigned int length = 0;
    // The && chain keeps a failed hasher from finalising, and the length must fill the whole
    // array.
    const bool finished = !m_failed &&
                          EVP_DigestFinal_ex(m_context.get(), digest.data(), &length) == 1 &&
                          length == digest.size();
    if (!finished) openssl::dropErrors();
    // Clears m_failed when it succeeds, so the outcome has to be held in `finished` beforehand.
    restart();
    if (!finished) return unexpected(CryptoError::libraryFailure);
    return digest;
}

// The member definitions are visible only in this source, so each algorithm in use needs its
// instantiation here, matching the extern declarations in the header.
template class Hasher<DigestAlgorithm::sha256>;
template class Hasher<DigestAlgorithm::sha512>;

Expected<Sha256::Digest, CryptoError> sha256(ByteView bytes) noexcept {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Expected<Sha512::Digest, CryptoError> sha512(ByteView bytes) noexcept {
    Sha512 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Expected<Bytes, CryptoError> hkdfSha256(ByteView inputKey, ByteView salt, ByteView info,
                                        std::size_t length) noexcept {
    // The upper limit is 255 * 32 = 8160 bytes.
    if (length == 0 || length > hkdfSha256MaxLength) return unexpected(CryptoError::invalidLength);

    // OpenSSL takes the parameters as non-const pointers but only reads them.
    auto octets = [](const char* name, ByteView bytes) {
        return OSSL_PARAM_construct_octet_string(
            name, const_cast<unsigned char*>(openssl::dataOf(bytes)), bytes.size());
    };
    char digestName[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. The entries point at digestName and the
    // callers' bytes, which must stay alive until the derivation is done.
    OSSL_PARAM params[5];
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[count++] = octets(OSSL_KDF_PARAM_KEY, inputKey);
    // Left out when empty: OpenSSL then uses the zero salt, which is what an empty one means.
    if (!salt.empty()) params[count++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty()) params[count++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[count] = OSSL_PARAM_construct_end();

    const openssl::Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch gives a null context too, so one check below covers both steps.
    const openssl::KdfContext context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    Bytes output(length);
    if (!context || EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1) {
        openssl::dropErrors();
        return unexpected(CryptoError::libraryFailure);
    }
    return output;
}

}  // namespace tessora::base
