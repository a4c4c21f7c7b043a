/*
 * Turns a prompt and a quality into the bytes of a PNG fetched over HTTP, or into the reason why
 * there is none. requestImage() checks the configured address, builds the JSON request and has
 * perform() run the transfer. checkStatus() then sorts out refusals, and only a 2xx body is
 * searched for the Base64 text, decoded and tested for the PNG signature. Failures travel as
 * values, and an error holding no Failure means cancelled and is passed on as it is. The other
 * functions map the enums to request, log and user texts.
 */
#include "NorvKamera/backgrounds/CloudImageClient.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/HttpAwaitable.h"
#include "base/HttpClient.h"
#include "base/HttpRequest.h"
#include "base/JsonWriter.h"

namespace tessora {

namespace {

using Failure = CloudImageClient::Failure;

// The eight bytes that begin a PNG file. Only this start is compared; the picture itself is not
// decoded here, so a match does not prove that the rest is intact.
constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Plain http reaches only this computer: the test services run there, and nothing secret
// travels in the clear to anyone else.
bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("localhost");
}

// The one judgement of whether an address is usable, shared by hasService() and requestImage() so
// that the two cannot disagree.
std::optional<QUrl> serviceURL(const std::string& baseURL) {
    if (baseURL.empty()) return std::nullopt;
    // Strict mode refuses a malformed address instead of repairing it into one nobody configured.
    const QUrl url(QString::fromStdString(baseURL), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return url;
    return std::nullopt;
}

std::string imageURL(QUrl base) {
    // The base may end with or without a slash: /api and /api/ both become /api/credits/ai/image,
    // and an empty path becomes /credits/ai/image.
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    base.setPath(path + QLatin1String("credits/ai/image"));
    return base.toString(QUrl::FullyEncoded).toStdString();
}

// The service writes the member in snake case; the camel-case spelling is accepted as well.
std::optional<std::string> pictureMember(const base::Bytes& body) {
    // With exceptions switched off, broken JSON yields a discarded value, which is no object and
    // so ends at the next check.
    const auto answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    // The first spelling that holds a string wins; a null or a number under the first one still
    // lets the second be tried.
    for (const char* key : {"image_png_base64", "imagePngBase64"}) {
        const auto member = answer.find(key);
        if (member != answer.end() && member->is_string()) return member->get<std::string>();
    }
    return std::nullopt;
}

bool isModeration(const base::Bytes& body) {
    const auto detail = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!detail.is_object()) return false;
    // A detail that is missing or no string, a list for example, is not moderation; checkStatus()
    // then reports the 422 as invalidInput.
    const auto value = detail.find("detail");
    return value != detail.end() && value->is_string() && value->get<std::string>() == "moderation";
}

}  // namespace

std::string_view CloudImageClient::text(Quality quality) {
    switch (quality) {
    case Quality::standard: return "standard";
    case Quality::best: return "best";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new case is left out.
    return "standard";
}

// Searches with text() itself, so both directions share one spelling. The match is case-sensitive:
// "Best" gives none. A new quality must be added to this list too.
std::optional<CloudImageClient::Quality> CloudImageClient::qualityFromText(std::string_view text) {
    for (const Quality quality : {Quality::standard, Quality::best})
        if (CloudImageClient::text(quality) == text) return quality;
    return std::nullopt;
}

std::string_view CloudImageClient::name(Failure failure) {
    switch (failure) {
    case Failure::busy: return "busy";
    case Failure::moderation: return "moderation";
    case Failure::invalidInput: return "invalidInput";
    case Failure::rateLimited: return "rateLimited";
    case Failure::unavailable: return "unavailable";
    case Failure::network: return "network";
    case Failure::incompleteResponse: return "incompleteResponse";
    }
    return "unavailable";
}

QString CloudImageClient::userMessage(Failure failure) {
    // Looked up at each call, so the text follows the translators installed at that moment.
    switch (failure) {
    case Failure::busy:
        return QCoreApplication::translate("CloudImageClient",
                                           "Dieses Bild entsteht schon. Bitte einen Moment warten.");
    case Failure::moderation:
        return QCoreApplication::translate("CloudImageClient", "Diese Beschreibung erzeugt Tessora nicht.");
    case Failure::invalidInput:
        return QCoreApplication::translate("CloudImageClient",
                                           "Die Cloud nimmt diese Beschreibung nicht an, bitte kürzer fassen.");
    case Failure::rateLimited:
        return QCoreApplication::translate("CloudImageClient",
                                           "Gerade sind es zu viele Bilder. Bitte später noch einmal.");
    case Failure::unavailable:
        return QCoreApplication::translate("CloudImageClient", "Die Cloud ist gerade nicht erreichbar.");
    case Failure::network:
        return QCoreApplication::translate("CloudImageClient",
                                           "Keine Verbindung zur Cloud. Bitte das Internet prüfen.");
    case Failure::incompleteResponse:
        return QCoreApplication::translate("CloudImageClient", "Das Bild kam nicht vollständig an.");
    }
    return {};
}

// Looks at the address only: this can be true while `session` is still null, in which case
// requestImage() answers unavailable.
bool CloudImageClient::hasService() const { return serviceURL(baseURL).has_value(); }

QCoro::Task<base::Expected<base::Bytes, CloudImageClient::Error>> CloudImageClient::requestImage(
    std::string prompt, Quality quality, std::string idempotencyKey, base::Executor& resumeOn,
    base::CancelToken cancel) const {
    const auto base = serviceURL(baseURL);
    if (!base || !session) co_return base::unexpected(Error(Failure::unavailable));

    base::HttpRequest request;
    request.method = base::HttpMethod::post;
    request.url = imageURL(*base);
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"Idempotency-Key", std::move(idempotencyKey)}};
    // Two texts always encode: bytes that are no UTF-8 are written as U+FFFD.
    const auto body = base::encodeProtocol(nlohmann::json{{"prompt", std::move(prompt)},
                                                          {"quality", std::string(text(quality))}});
    request.body = base::toBytes(*body);
    request.timeout = std::chrono::milliseconds(0);
    // Seconds to whole milliseconds: the default 140 becomes 140000. Anything finer than a
    // millisecond is cut off.
    request.idleTimeout = std::chrono::milliseconds(static_cast<long long>(imageTimeout * 1000));
    // The limit counts the JSON body, not the picture. Base64 takes four characters for three
    // bytes, so 64 MiB of answer carry less than 48 MiB of PNG.
    request.maxBodyBytes = maxAnswerBytes;
    request.cancelToken = std::move(cancel);

    // From here on nothing of this client is touched: its owner may be gone when the
    // transfer ends (it then checks that first).
    auto answer = co_await perform(std::move(request), resumeOn);
    if (!answer) {
        // A picture that broke off on the way is told as such, not as a missing connection.
        if (answer.error() == Failure::network) co_return base::unexpected(Error(Failure::incompleteResponse));
        // What is left here is the empty error of a cancelled request: an empty optional never
        // equals Failure::network, so it passes the test above and reaches the caller still empty.
        co_return base::unexpected(answer.error());
    }
    // The status comes before the body, so an error page is reported by its status and not as a
    // broken picture.
    if (const auto refused = checkStatus(*answer)) co_return base::unexpected(Error(*refused));
    const auto encoded = pictureMember(answer->body);
    if (!encoded) co_return base::unexpected(Error(Failure::incompleteResponse));
    auto png = base::decodeBase64(*encoded);
    // The length is tested first, because the comparison reads eight bytes from `png` whatever its
    // size.
    if (!png || png->size() < pngSignature.size() ||
        !std::equal(pngSignature.begin(), pngSignature.end(), png->begin()))
        co_return base::unexpected(Error(Failure::incompleteResponse));
    co_return std::move(*png);
}

QCoro::Task<base::Expected<base::HttpResponse, CloudImageClient::Error>> CloudImageClient::perform(
    base::HttpRequest request, base::Executor& resumeOn) const {
    base::HttpResult result = co_await base::HttpAwaitable(*session, std::move(request), resumeOn);
    if (!result) {
        // Cancelling is told apart from a broken transfer here, the only place that sees the HTTP
        // error; later code knows it just by the missing Failure.
        if (result.error().error == base::HttpError::cancelled) co_return base::unexpected(Error());
        co_return base::unexpected(Error(Failure::network));
    }
    co_return std::move(result).value();
}

std::optional<CloudImageClient::Failure> CloudImageClient::checkStatus(const base::HttpResponse& answer) {
    const int status = answer.status;
    // A 2xx answer without a picture, such as a 204, passes here and fails later in requestImage()
    // as incompleteResponse.
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
    case 409: return Failure::busy;
    // Only this status needs the body: the same code stands for a refused subject and for unusable
    // input, and the user gets a different text for each.
    case 422: return isModeration(answer.body) ? Failure::moderation : Failure::invalidInput;
    case 429: return Failure::rateLimited;
    default: return Failure::unavailable;
    }
}

}  // namespace tessora
