/*
 * Asks the update service for a product's latest version and turns the outcome into a
 * LatestVersionResponse or an UpdateError. fetchLatestVersion builds the request, awaits the HTTP
 * result and gives it to interpret, which sorts out transport failures and bad statuses before the
 * body is decoded. Decoding goes through small typed readers that return failures as values, so
 * the first bad field ends it. The encoder writes the same keys the decoder reads, and describe
 * renders an error as text.
 */
#include "NorvUpdateKit/UpdateAPIClient.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "NorvEndpoints/NorvAPI.h"
#include "NorvEndpoints/NorvHosts.h"
#include "base/DecodeContext.h"
#include "base/HttpAwaitable.h"
#include "base/HttpClient.h"
#include "base/JsonReading.h"
#include "base/MainQueue.h"
#include "base/Utf8.h"

namespace tessora::update {
namespace {

// A version answer is a few kilobytes; anything near this is not one.
constexpr std::uint64_t maxAnswerBytes = 1ull << 20;
// Counts the languages sent, the first one without a weight included, so the lowest weight reached
// is q=0.5.
constexpr std::size_t maxLanguages = 6;

using base::DecodeContext;
using base::DecodeFailure;

// Bytes pass when the conversion gives them back unchanged. interpret uses this to decide whether
// an error body can be shown as text.
bool isUtf8(const base::Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return base::alsUtf8(text) == text;
}

// Quotes the text and puts a backslash before quotes and backslashes, so the closing quote stays
// unambiguous: a"b becomes "a\"b". Other characters, line breaks included, go through as they are.
std::string renderedText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A failed read of the key ends the decoding; the context turns the bare read error into a failure
// that names the key.
base::Expected<std::string, DecodeFailure> requiredString(const DecodeContext& context,
                                                          const nlohmann::json& object,
                                                          std::string_view key) {
    auto read = base::getString(object, key);
    if (!read) return base::unexpected(context.readFailure(read.error(), object, key, "Text"));
    return std::move(read).value();
}

// Missing and null give none; another kind fails the whole answer.
base::Expected<std::optional<std::string>, DecodeFailure> optionalString(
    const DecodeContext& context, const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* member = base::presentMember(object, key);
    if (member == nullptr) return std::optional<std::string>();
    auto read = base::asString(*member);
    if (!read) return base::unexpected(context.wrongKind(*member, "Text", key));
    return std::optional<std::string>(std::move(read).value());
}

// The two layers keep broken and absent apart: an error means the value is there but is no
// integer, while an empty optional is a success without a value.
base::Expected<std::optional<std::int64_t>, DecodeFailure> optionalInteger(
    const DecodeContext& context, const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* member = base::presentMember(object, key);
    if (member == nullptr) return std::optional<std::int64_t>();
    auto read = base::asInt(*member);
    if (!read) return base::unexpected(context.notAnInteger(*member, key));
    return std::optional<std::int64_t>(*read);
}

// Fields are read in a fixed order and the first failure returns, so an answer with several faults
// reports just one: a bad version hides a bad build.
base::Expected<LatestVersionResponse, DecodeFailure> readResponse(const nlohmann::json& object) {
    DecodeContext context;
    if (!object.is_object()) return base::unexpected(context.wrongKind(object, "Objekt"));
    LatestVersionResponse response;
    auto version = requiredString(context, object, "version");
    if (!version) return base::unexpected(version.error());
    response.version = std::move(version).value();
    // Looked up before it is converted, so that a missing build and one that is not an integer
    // give different messages.
    const nlohmann::json* build = base::presentMember(object, "build");
    if (build == nullptr) return base::unexpected(context.failure("fehlt", "build"));
    auto buildNumber = base::asInt(*build);
    if (!buildNumber) return base::unexpected(context.notAnInteger(*build, "build"));
    response.build = *buildNumber;

    // Pairs a JSON key with the member it fills, so one loop reads all the optional texts. A new
    // optional text needs a row here and a put in encodeLatestVersionResponse, or it is lost on
    // one of the two ways.
    struct TextField {
        std::string_view key;
        std::optional<std::string> LatestVersionResponse::*field;
    };
    static constexpr TextField texts[] = {
        {"download_url", &LatestVersionResponse::downloadUrl},
        {"release_notes", &LatestVersionResponse::releaseNotes},
        {"min_os_version", &LatestVersionResponse::minOsVersion},
        {"release_date", &LatestVersionResponse::releaseDate},
        {"download_sha256", &LatestVersionResponse::downloadSha256},
        {"download_url_versioned", &LatestVersionResponse::downloadUrlVersioned},
        {"token", &LatestVersionResponse::token},
    };
    for (const auto& [key, field] : texts) {
        auto read = optionalString(context, object, key);
        if (!read) return base::unexpected(read.error());
        response.*field = std::move(read).value();
    }
    // Kept out of the table because its member holds an integer, which the text pointers cannot
    // name.
    auto size = optionalInteger(context, object, "download_size_bytes");
    if (!size) return base::unexpected(size.error());
    response.downloadSizeBytes = *size;
    return response;
}

}  // namespace

UpdateSession UpdateSession::shared() {
    // Function statics are built on the first call, once even if threads race for it, and last
    // until the program ends. Each session is made from this same client and queue.
    static base::HttpClient client;
    static base::MainQueue mainQueue;
    return UpdateSession{client, mainQueue};
}

UpdateAPIClient::UpdateAPIClient(std::string baseURL, UpdateSession session,
                                 std::chrono::milliseconds timeout,
                                 std::vector<std::string> preferredLanguages)
    : m_baseURL(std::move(baseURL)),
      m_session(std::move(session)),
      m_timeout(timeout),
      m_preferredLanguages(std::move(preferredLanguages)) {}

std::string UpdateAPIClient::productionBaseURL() {
    return "https://" + std::string(NorvHosts::update());
}

// The order of the list becomes falling weights: "de", "", "en", "fr" gives
// "de,en;q=0.9,fr;q=0.8". The first entry has no weight, which HTTP reads as 1.
std::optional<std::string> UpdateAPIClient::acceptLanguageValue(
    const std::vector<std::string>& preferredLanguages) {
    std::string value;
    std::size_t taken = 0;
    for (const std::string& language : preferredLanguages) {
        // An empty entry is skipped before the count, so it neither uses up a place nor lowers the
        // weight of the next language.
        if (language.empty()) continue;
        if (taken == maxLanguages) break;
        if (taken > 0) {
            // Tenths as whole numbers, so neither float rounding nor the locale can show.
            const std::size_t tenths = std::max<std::size_t>(10 - taken, 1);
            value += ',';
            value += language;
            value += ";q=0." + std::to_string(tenths);
        } else {
            value = language;
        }
        ++taken;
    }
    // None, not an empty string, so that request leaves the header out altogether.
    if (taken == 0) return std::nullopt;
    return value;
}

// Whatever the reason an address cannot be built, the caller sees invalidEndpoint without a
// message.
base::Expected<std::string, UpdateError> UpdateAPIClient::latestVersionURL(
    std::string_view baseURL, std::string_view productID) {
    auto url = NorvAPI::latestVersionURL(baseURL, productID);
    if (!url) return base::unexpected(UpdateError{.kind = UpdateError::Kind::invalidEndpoint});
    return std::move(*url);
}

// Sends nothing itself; an address that cannot be built is returned as an error before any other
// field is set.
base::Expected<base::HttpRequest, UpdateError> UpdateAPIClient::request(
    std::string_view productID) const {
    auto url = latestVersionURL(m_baseURL, productID);
    if (!url) return base::unexpected(url.error());
    base::HttpRequest request;
    request.method = base::HttpMethod::get;
    request.url = std::move(url).value();
    request.headers.add("Accept", "application/json");
    if (auto languages = acceptLanguageValue(m_preferredLanguages)) {
        request.headers.add("Accept-Language", std::move(*languages));
    }
    // The total limit is the client's time-out; a connect that outlasts it must end as that
    // time-out too, not as "offline".
    request.timeout = m_timeout;
    request.idleTimeout = m_timeout;
    // With a time-out of 10 s the connect limit is 11 s, so the total limit always runs out first.
    request.connectTimeout = m_timeout + std::chrono::seconds(1);
    request.followRedirects = true;
    request.maxRedirects = 5;
    // A request that starts on https may be redirected only to https, so the answer cannot be
    // moved to an unencrypted connection. For other base addresses the field keeps its default.
    if (request.url.starts_with("https:")) request.redirectProtocols = "https";
    request.maxBodyBytes = maxAnswerBytes;
    request.caFile = m_session.caFile;
    return request;
}

// The order matters: a response exists only when the transport succeeded, and its body is taken
// for a version answer only after a status of 200.
base::Expected<LatestVersionResponse, UpdateError> UpdateAPIClient::interpret(
    const base::HttpResult& result) {
    using Kind = UpdateError::Kind;
    if (!result) {
        const base::HttpError error = result.error().error;
        switch (error) {
        // The total and the idle limit both end as one kind, so callers need not know which of
        // them ran out.
        case base::HttpError::timeout:
        case base::HttpError::idleTimeout:
            return base::unexpected(UpdateError{.kind = Kind::timeout});
        case base::HttpError::invalidRequest:
            return base::unexpected(UpdateError{.kind = Kind::invalidEndpoint});
        case base::HttpError::badResponse:
            return base::unexpected(
                UpdateError{.kind = Kind::networkError, .message = "Invalid response type"});
        default:
            // describe(HttpError), never the failure's target: no address reaches a text.
            return base::unexpected(
                UpdateError{.kind = Kind::networkError, .message = base::describe(error)});
        }
    }
    const base::HttpResponse& response = *result;
    // Exactly 200 counts as success; another 2xx such as 204 also becomes a serverError with its
    // status. The body goes along as the message if it is valid UTF-8, otherwise a fixed text
    // stands in.
    if (response.status != 200) {
        const std::string body = base::toString(response.body);
        return base::unexpected(UpdateError{.kind = Kind::serverError,
                                            .statusCode = response.status,
                                            .message = isUtf8(response.body) ? body : "Unknown error"});
    }
    const std::string body = base::toString(response.body);
    auto decoded = decodeLatestVersionResponse(body);
    if (!decoded) {
        return base::unexpected(
            UpdateError{.kind = Kind::decodingError,
                        .message = "Failed to decode version response: " + decoded.error()});
    }
    return std::move(decoded).value();
}

// productID is taken by value, so it lives in the coroutine's frame and the caller's string need
// not outlast the call. A request that cannot be built ends the task before anything is sent.
QCoro::Task<base::Expected<LatestVersionResponse, UpdateError>> UpdateAPIClient::fetchLatestVersion(
    std::string productID) const {
    auto made = request(productID);
    if (!made) co_return base::unexpected(made.error());
    const base::HttpResult result = co_await base::HttpAwaitable(
        m_session.http, std::move(made).value(), m_session.resumeOn);
    co_return interpret(result);
}

// Syntax errors and field errors both leave as plain text; interpret puts its own prefix before it
// and wraps it as a decodingError.
base::Expected<LatestVersionResponse, std::string> decodeLatestVersionResponse(
    std::string_view json) {
    auto document = base::parseJson(json);
    if (!document) return base::unexpected(base::describe(document.error()));
    auto read = readResponse(*document);
    if (!read) return base::unexpected(read.error().text());
    return std::move(read).value();
}

// Empty optionals are left out instead of written as null; the decoder reads both as none.
// ordered_json keeps the order of insertion, so the order of the lines here is the order of the
// keys in the output.
std::string encodeLatestVersionResponse(const LatestVersionResponse& response) {
    nlohmann::ordered_json object;
    object["version"] = response.version;
    object["build"] = response.build;
    const auto put = [&object](const char* key, const auto& field) {
        if (field) object[key] = *field;
    };
    put("download_url", response.downloadUrl);
    put("release_notes", response.releaseNotes);
    put("min_os_version", response.minOsVersion);
    put("release_date", response.releaseDate);
    put("download_size_bytes", response.downloadSizeBytes);
    put("download_sha256", response.downloadSha256);
    put("download_url_versioned", response.downloadUrlVersioned);
    put("token", response.token);
    // -1 puts everything on one line. The replace handler writes U+FFFD for invalid UTF-8, where
    // the default would throw; such text therefore does not come back unchanged.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Messages are quoted through renderedText, and only a server error shows its status:
// serverError(statusCode: 503, message: "busy"). The last two kinds give their bare name, and a
// message set on them would not appear.
std::string describe(const UpdateError& error) {
    switch (error.kind) {
    case UpdateError::Kind::networkError:
        return "networkError(" + renderedText(error.message) + ")";
    case UpdateError::Kind::serverError:
        return "serverError(statusCode: " + std::to_string(error.statusCode) +
               ", message: " + renderedText(error.message) + ")";
    case UpdateError::Kind::decodingError:
        return "decodingError(" + renderedText(error.message) + ")";
    case UpdateError::Kind::invalidEndpoint:
        return "invalidEndpoint";
    case UpdateError::Kind::timeout:
        return "timeout";
    }
    // Reached only by a value outside the listed kinds. The switch has no default, so a compiler
    // with that warning on can point out a kind added later.
    return "networkError(\"\")";
}

}  // namespace tessora::update
