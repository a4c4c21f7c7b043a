#pragma once
// SHA-256 and SHA-512, one-shot or incremental (pack downloads of hundreds of MB are hashed as
// they stream in), and HKDF-SHA256 for keys derived from a shared secret.
// Thread: a hasher object belongs to one thread at a time; the free functions keep no state.
// Failures come back as CryptoError; OpenSSL only fails here without memory or a working install.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"

struct evp_md_ctx_st;

namespace tessora::base {

enum class DigestAlgorithm { sha256, sha512 };

// Feed with update() as often as needed; finish() hands out the digest and starts over, so one
// object can hash file after file. Moving leaves the source empty: its finish() fails.
template <DigestAlgorithm Algorithm>
class Hasher {
public:
    static constexpr std::size_t size = Algorithm == DigestAlgorithm::sha256 ? 32 : 64;
    using Digest = std::array<std::uint8_t, size>;

    Hasher() noexcept;
    Hasher(Hasher&&) noexcept = default;
    Hasher& operator=(Hasher&&) noexcept = default;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher() = default;

    void update(ByteView bytes) noexcept;
    Expected<Digest, CryptoError> finish() noexcept;

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };

    void restart() noexcept;

    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
    // Set by a failed OpenSSL call; finish() then reports it instead of a wrong digest.
    bool m_failed = false;
};

using Sha256 = Hasher<DigestAlgorithm::sha256>;
using Sha512 = Hasher<DigestAlgorithm::sha512>;
extern template class Hasher<DigestAlgorithm::sha256>;
extern template class Hasher<DigestAlgorithm::sha512>;

Expected<Sha256::Digest, CryptoError> sha256(ByteView bytes) noexcept;
Expected<Sha512::Digest, CryptoError> sha512(ByteView bytes) noexcept;

// RFC 5869 extract-then-expand. An empty salt means HashLen zero bytes, as the RFC says.
// `length` must be 1 to hkdfSha256MaxLength, else invalidLength.
inline constexpr std::size_t hkdfSha256MaxLength = 255 * Sha256::size;
Expected<Bytes, CryptoError> hkdfSha256(ByteView inputKey, ByteView salt, ByteView info,
                                        std::size_t length) noexcept;

}  // namespace tessora::base
