#pragma once
// The update service's signed token: checks its Ed25519 signature with the service's 32-byte
// public key, reads the claims and applies the acceptance rules. The self-updater takes the
// download's address, size and checksum from the accepted claims alone.
// Thread: any; verify is a pure function that touches no file or network and logs nothing.
// Every failure is nullopt without a reason; the caller decides which error it raises.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"

namespace tessora::update {

// Seconds since 1970 with fractions, as the token writes them.
using UpdateTime =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

struct SignedUpdateClaims {
    std::string productID;
    std::int64_t build = 0;
    std::string version;
    // The token's own text, byte for byte (a signed query stays as it was signed); checked to
    // read as an absolute https URL with a host.
    std::string url;
    std::string sha256;
    std::int64_t size = 0;
    std::optional<std::string> minOSVersion{};
    UpdateTime issuedAt{};
    UpdateTime expiresAt{};

    bool operator==(const SignedUpdateClaims&) const = default;
};

class SignedUpdateVerifier {
public:
    SignedUpdateVerifier() = delete;

    // A token stays acceptable this long after its expiry time.
    static constexpr double expiryGraceSeconds = 300;

    static std::optional<SignedUpdateClaims> verify(std::string_view token,
                                                    base::ByteView publicKey,
                                                    std::string_view expectedProductID,
                                                    UpdateTime now);
};

// The service side's signing step (tessora-updatectl mint-token, tests): the header
// {"alg":"EdDSA"}, the payload's bytes as given and the Ed25519 signature over the first two
// pieces with the 32-byte seed, each piece base64url without padding.
base::Expected<std::string, base::CryptoError> signUpdateToken(std::string_view payload,
                                                               base::ByteView seed);

// The update service's public key that this build trusts (resources/NorvUpdateKit/
// update-public-key.txt, compiled in): the default for hosts that are given no other key.
base::Bytes defaultUpdatePublicKey();

}  // namespace tessora::update
