#include "NorvUpdateKit/SignedUpdateVerifier.h"

#include <vector>

#include <QString>
#include <QUrl>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/JsonReading.h"
#include "base/Signing.h"

namespace tessora::update {
namespace {

// The payload as the token writes it (unknown keys are ignored): the claims as they will be
// handed out, plus what only the rules read.
struct Claims {
    std::string purpose;
    double exp = 0;
    SignedUpdateClaims accepted;
};

std::vector<std::string_view> splitAtDots(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = token.find('.', start);
        pieces.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return pieces;
        start = dot + 1;
    }
}

// base64url with or without padding, turned into the standard alphabet and padded, then read
// strictly: a length that leaves a remainder of one, or non-zero pad bits, fail.
std::optional<base::Bytes> decodePiece(std::string_view piece) {
    std::string text(piece);
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text.push_back('=');
    return base::decodeBase64(text);
}

std::optional<Claims> readClaims(const base::Bytes& payload) {
    const auto document = base::parseJson(base::toString(payload));
    if (!document || !document->is_object()) return std::nullopt;
    const nlohmann::json& object = *document;
    auto purpose = base::getString(object, "purpose");
    auto productID = base::getString(object, "product_id");
    const auto build = base::getInt(object, "build");
    auto version = base::getString(object, "version");
    auto url = base::getString(object, "url");
    auto sha256 = base::getString(object, "sha256");
    const auto size = base::getInt(object, "size");
    // Finite reals; an integer reads too.
    const auto iat = base::getDouble(object, "iat");
    const auto exp = base::getDouble(object, "exp");
    if (!purpose || !productID || !build || !version || !url || !sha256 || !size || !iat || !exp)
        return std::nullopt;
    using Seconds = UpdateTime::duration;
    Claims claims{.purpose = std::move(*purpose),
                  .exp = *exp,
                  .accepted = {.productID = std::move(*productID),
                               .build = *build,
                               .version = std::move(*version),
                               .url = std::move(*url),
                               .sha256 = std::move(*sha256),
                               .size = *size,
                               .minOSVersion = std::nullopt,
                               .issuedAt = UpdateTime(Seconds(*iat)),
                               .expiresAt = UpdateTime(Seconds(*exp))}};
    // Absent or null means no minimum; any other kind is a malformed payload.
    auto minimum = base::getString(object, "min_os_version");
    if (minimum) {
        claims.accepted.minOSVersion = std::move(*minimum);
    } else if (minimum.error() != base::JsonReadError::missing) {
        return std::nullopt;
    }
    return claims;
}

// The raw scheme must be exactly "https": a URL parser lower-cases it, so it is compared first.
bool httpsWithHost(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || std::string_view(text).substr(0, colon) != "https")
        return false;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

}  // namespace

std::optional<SignedUpdateClaims> SignedUpdateVerifier::verify(std::string_view token,
                                                               base::ByteView publicKey,
                                                               std::string_view expectedProductID,
                                                               UpdateTime now) {
    const auto pieces = splitAtDots(token);
    if (pieces.size() != 3) return std::nullopt;
    const auto signature = decodePiece(pieces[2]);
    if (!signature || publicKey.size() != base::ed25519::publicKeySize) return std::nullopt;
    // Signed is the token's own text, not a re-encoding of what it decodes to.
    const std::string_view message = token.substr(0, pieces[0].size() + 1 + pieces[1].size());
    if (!base::ed25519::verify(publicKey, base::asBytes(message), *signature))
        return std::nullopt;
    const auto payload = decodePiece(pieces[1]);
    if (!payload) return std::nullopt;
    auto claims = readClaims(*payload);
    if (!claims) return std::nullopt;
    const SignedUpdateClaims& accepted = claims->accepted;
    if (claims->purpose != "app-update" || accepted.productID != expectedProductID ||
        accepted.build < 1 || accepted.size < 1 ||
        !(claims->exp > now.time_since_epoch().count() - expiryGraceSeconds) ||
        !base::pruefsummeGueltig(accepted.sha256) || !httpsWithHost(accepted.url))
        return std::nullopt;
    return std::move(claims->accepted);
}

base::Expected<std::string, base::CryptoError> signUpdateToken(std::string_view payload,
                                                               base::ByteView seed) {
    std::string message = base::encodeBase64Url(base::asBytes(R"({"alg":"EdDSA"})")) + "." +
                          base::encodeBase64Url(base::asBytes(payload));
    const auto signature = base::ed25519::sign(seed, base::asBytes(message));
    if (!signature) return base::unexpected(signature.error());
    return message + "." + base::encodeBase64Url(*signature);
}

base::Bytes defaultUpdatePublicKey() {
    // The build refuses a file that is not 64 hex digits, so this always reads.
    return base::fromHex(TESSORA_UPDATE_PUBLIC_KEY).value_or(base::Bytes{});
}

}  // namespace tessora::update
