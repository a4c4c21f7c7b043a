/*
 * Puts CryptoError values into German sentences, draws random bytes from OpenSSL, compares buffers
 * in constant time and converts between bytes and hex. The functions share no state and can be
 * called in any order. Malformed hex is reported as nullopt, while a failing random source ends
 * the process.
 */
#include "base/Crypto.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/OpenSsl.h"

namespace tessora::base {

std::string describe(CryptoError error) {
    switch (error) {
    case CryptoError::invalidKey:
        return "Der Schlüssel hat nicht die erwartete Form.";
    case CryptoError::invalidNonce:
        return "Die Nonce hat eine unzulässige Länge.";
    case CryptoError::invalidLength:
        return "Die verlangte Länge ist unzulässig.";
    case CryptoError::weakPeerKey:
        return "Der öffentliche Schlüssel der Gegenseite ist unsicher.";
    case CryptoError::libraryFailure:
        return "Die Kryptobibliothek hat die Operation abgelehnt.";
    case CryptoError::incorrectParameterSize:
        return "Die Daten haben eine unzulässige Größe.";
    case CryptoError::authenticationFailure:
        return "Die Daten sind beschädigt oder der Schlüssel passt nicht.";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn when a new one lacks its text.
    return "Unbekannter Kryptografiefehler.";
}

Bytes randomBytes(std::size_t count) noexcept {
    Bytes bytes(count);
    // RAND_bytes takes an int length, so a large request is filled piece by piece, with done
    // marking the end of the filled part. A count of zero skips the loop and returns an empty
    // buffer.
    for (std::size_t done = 0; done < count;) {
        const int piece = openssl::pieceLength(count - done);
        if (RAND_bytes(bytes.data() + done, piece) != 1) {
            std::fputs("tessora: Die Zufallsquelle liefert nichts; Abbruch.\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(piece);
    }
    return bytes;
}

bool constantTimeEquals(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    // An empty view may have a null data pointer, so it is settled before the library call.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(ByteView bytes) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> fromHex(std::string_view text) noexcept {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        // Must come before the shift, which would otherwise blend a -1 into a plausible byte.
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Checks the form only; no digest is computed or compared here.
bool pruefsummeGueltig(std::string_view text) noexcept {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tessora::base
