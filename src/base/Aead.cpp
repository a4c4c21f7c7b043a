/*
 * Runs both ciphers through one OpenSSL sequence. The public functions check sizes and choose the
 * cipher; sealWith() and openWith() then set up a context with start(), feed associated data
 * before the text, and finish with the tag. The shared helpers check neither key nor nonce size,
 * so a new entry point has to do so first. A result is handed out only when the whole chain
 * succeeded.
 */
#include "base/Aead.h"

#include <openssl/crypto.h>

#include "base/OpenSsl.h"

namespace tessora::base {
namespace {

// Passes `input` through the cipher in pieces OpenSSL's int lengths can count. A null `output`
// feeds associated data.
bool feed(EVP_CIPHER_CTX* context, bool encrypt, std::uint8_t* output, ByteView input) noexcept {
    // Empty input makes no OpenSSL call and counts as success, so empty associated data or text
    // needs no special case.
    for (std::size_t done = 0; done < input.size();) {
        const int piece = openssl::pieceLength(input.size() - done);
        int written = 0;
        std::uint8_t* out = output ? output + done : nullptr;
        const int ok = encrypt
                           ? EVP_EncryptUpdate(context, out, &written, input.data() + done, piece)
                           : EVP_DecryptUpdate(context, out, &written, input.data() + done, piece);
        // These ciphers give out as many bytes as they take in, which is why `done` can index
        // input and output alike. Associated data produces no output, so there only the return
        // code counts.
        if (ok != 1 || (output && written != piece)) return false;
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

// Gives a context ready for feed(), or null on failure, which both callers test. OpenSSL gets the
// key as a bare pointer and reads as many bytes as the cipher needs, so the key must already have
// the right length.
openssl::CipherContext start(const EVP_CIPHER* cipher, bool encrypt, ByteView key,
                             ByteView nonce) noexcept {
    openssl::CipherContext context(EVP_CIPHER_CTX_new());
    const int mode = encrypt ? 1 : 0;
    // The nonce length has to be set between choosing the cipher and giving key and nonce.
    if (!context ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN,
                            static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), mode) != 1) {
        return nullptr;
    }
    return context;
}

Expected<Bytes, CryptoError> sealWith(const EVP_CIPHER* cipher, ByteView key, ByteView nonce,
                                      ByteView plaintext, ByteView associatedData,
                                      std::size_t tagLength) noexcept {
    const openssl::CipherContext context = start(cipher, true, key, nonce);
    // Room for text and tag together: 100 bytes with a 16-byte tag make 116, the tag starting at
    // offset 100.
    Bytes sealed(plaintext.size() + tagLength);
    int finalLength = 0;
    // The order matters: associated data goes in before the text, and the tag exists only after
    // the final call. That call must add no bytes, since the space behind the ciphertext belongs
    // to the tag.
    if (!context || !feed(context.get(), true, nullptr, associatedData) ||
        !feed(context.get(), true, sealed.data(), plaintext) ||
        EVP_EncryptFinal_ex(context.get(), sealed.data() + plaintext.size(), &finalLength) != 1 ||
        finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagLength),
                            sealed.data() + plaintext.size()) != 1) {
        openssl::dropErrors();
        // The buffer may be partly filled; OPENSSL_cleanse is not optimised away as a plain memset
        // before freeing could be.
        OPENSSL_cleanse(sealed.data(), sealed.size());
        return unexpected(CryptoError::libraryFailure);
    }
    return sealed;
}

std::optional<Bytes> openWith(const EVP_CIPHER* cipher, ByteView key, ByteView nonce,
                              ByteView sealed, ByteView associatedData,
                              std::size_t tagLength) noexcept {
    // Keeps the unsigned subtraction below from wrapping, as 10 - 16 would. Input of exactly
    // tagLength bytes goes on: it is a tag over empty text.
    if (sealed.size() < tagLength) return std::nullopt;
    const ByteView ciphertext = sealed.first(sealed.size() - tagLength);
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + ciphertext.size());

    const openssl::CipherContext context = start(cipher, false, key, nonce);
    Bytes plaintext(ciphertext.size());
    int finalLength = 0;
    // The expected tag is set before the final call, which does the comparison; until that returns
    // 1 the decrypted bytes are unverified.
    if (!context ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagLength),
                            tag) != 1 ||
        !feed(context.get(), false, nullptr, associatedData) ||
        !feed(context.get(), false, plaintext.data(), ciphertext) ||
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + plaintext.size(),
                            &finalLength) != 1 ||
        finalLength != 0) {
        // Unauthenticated plaintext must not linger where a later bug could hand it out.
        openssl::dropErrors();
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace

namespace chacha20poly1305 {

Expected<Bytes, CryptoError> seal(ByteView key, ByteView nonce, ByteView plaintext,
                                  ByteView associatedData) noexcept {
    if (key.size() != keySize) return unexpected(CryptoError::invalidKey);
    if (nonce.size() != nonceSize) return unexpected(CryptoError::invalidNonce);
    return sealWith(EVP_chacha20_poly1305(), key, nonce, plaintext, associatedData, tagSize);
}

std::optional<Bytes> open(ByteView key, ByteView nonce, ByteView sealed,
                          ByteView associatedData) noexcept {
    // Wrong sizes give the same nullopt as a failed tag check, so callers cannot tell them apart.
    if (key.size() != keySize || nonce.size() != nonceSize) return std::nullopt;
    return openWith(EVP_chacha20_poly1305(), key, nonce, sealed, associatedData, tagSize);
}

}  // namespace chacha20poly1305

namespace aesgcm {
namespace {

// Key length alone picks the AES variant; null stands for any other length, and both seal() and
// open() test for it.
const EVP_CIPHER* cipherFor(ByteView key) noexcept {
    switch (key.size()) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        return nullptr;
    }
}

bool allowedTagLength(std::size_t length) noexcept {
    // With tagSize 16 this admits 4, 8 and 12 to 16. Zero is refused, so there is a tag to
    // compare.
    return length == 4 || length == 8 || (length >= 12 && length <= tagSize);
}

bool allowedNonceLength(std::size_t length) noexcept {
    return length >= 1 && length <= maxNonceSize;
}

}  // namespace

Expected<Bytes, CryptoError> seal(ByteView key, ByteView nonce, ByteView plaintext,
                                  ByteView associatedData, std::size_t tagLength) noexcept {
    const EVP_CIPHER* cipher = cipherFor(key);
    // With several bad arguments the first check decides the error: key, then nonce, then tag
    // length.
    if (!cipher) return unexpected(CryptoError::invalidKey);
    if (!allowedNonceLength(nonce.size())) return unexpected(CryptoError::invalidNonce);
    if (!allowedTagLength(tagLength)) return unexpected(CryptoError::invalidLength);
    return sealWith(cipher, key, nonce, plaintext, associatedData, tagLength);
}

std::optional<Bytes> open(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData,
                          std::size_t tagLength) noexcept {
    const EVP_CIPHER* cipher = cipherFor(key);
    if (!cipher || !allowedNonceLength(nonce.size()) || !allowedTagLength(tagLength)) {
        return std::nullopt;
    }
    // tagLength sets where ciphertext ends and tag begins, so it must equal the one used for
    // sealing.
    return openWith(cipher, key, nonce, sealed, associatedData, tagLength);
}

}  // namespace aesgcm
}  // namespace tessora::base
