#pragma once
// Protected figure files (and the outer layer of world packages): "CKFIG1", a 12-byte nonce,
// the AES-GCM ciphertext and its 16-byte tag, no associated data, under a key the caller gives.
// Plaintexts stay in memory (SecretBytes); nothing is written to disk. The figure-loading issue
// adds making the figure from the plaintext.
// Thread: any; no state.

#include <filesystem>
#include <string>
#include <variant>

#include "CharacterRender/figure/SymmetricKey.h"
#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"
#include "base/Files.h"
#include "base/SecretBytes.h"

namespace tessora {

class ProtectedFigure {
public:
    static constexpr std::string_view tag = "CKFIG1";
    // A protected figure above this is refused before it is read.
    static constexpr std::size_t maxFileBytes = 512u << 20;

    enum class Failure { notProtected, keyMissing };
    // "Keine geschützte Figurdatei (Kennung CKFIG1 fehlt)",
    // "Für die geschützte Figurdatei fehlt der Schlüssel"
    static std::string describe(Failure failure);

    struct Error {
        std::variant<Failure, base::CryptoError, base::FileError> cause;
        std::string describe() const;
        friend bool operator==(const Error&, const Error&) = default;
    };

    // Whether the file begins with the tag; reads at most 6 bytes and never blocks on a FIFO.
    static base::Expected<bool, base::FileError> isProtected(const std::filesystem::path& file);
    // notProtected without the tag, incorrectParameterSize with fewer than 28 bytes after it,
    // authenticationFailure for a wrong key or altered bytes.
    static base::Expected<base::SecretBytes, Error> open(base::ByteView data, const SymmetricKey& key);
    // A fresh random nonce each time.
    static base::Expected<base::Bytes, base::CryptoError> seal(base::ByteView plaintext, const SymmetricKey& key);
    // The file (at most maxFileBytes) opened as open() does.
    static base::Expected<base::SecretBytes, Error> readPlaintext(const std::filesystem::path& file,
                                                                  const SymmetricKey& key);
};

}  // namespace tessora
