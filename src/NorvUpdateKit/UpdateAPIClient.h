#pragma once
// Asks the update service which version of a product is the latest: one GET of
// "/api/desktop-licenses/products/<id>/latest-version" on the base's host, answered as a
// LatestVersionResponse or an UpdateError. The client is immutable and keeps no state between
// calls, so any number of fetches may run at once. Thread: await on the session's executor.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "base/Expected.h"
#include "base/HttpRequest.h"
#include "base/HttpResponse.h"

namespace tessora::base {
class Executor;
class HttpClient;
}  // namespace tessora::base

namespace tessora::update {

// Where the request goes out and where the awaiting task resumes.
struct UpdateSession {
    base::HttpClient& http;
    base::Executor& resumeOn;
    // Trust only these CAs (tests, the tool's --ca); empty: the system's.
    std::filesystem::path caFile{};

    // One process-wide HTTP client resuming on the main queue, with the system's CAs.
    static UpdateSession shared();
};

class UpdateAPIClient {
public:
    UpdateAPIClient(std::string baseURL, UpdateSession session, std::chrono::milliseconds timeout,
                    std::vector<std::string> preferredLanguages);

    // "https://" + the update service's host, without a path.
    static std::string productionBaseURL();

    const std::string& baseURL() const { return m_baseURL; }
    const UpdateSession& session() const { return m_session; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    const std::vector<std::string>& preferredLanguages() const { return m_preferredLanguages; }

    QCoro::Task<base::Expected<LatestVersionResponse, UpdateError>> fetchLatestVersion(
        std::string productID) const;

    // The request fetchLatestVersion sends; invalidEndpoint when no URL forms from the base.
    base::Expected<base::HttpRequest, UpdateError> request(std::string_view productID) const;

    // The base URL with its path replaced by the latest-version path (its query kept).
    static base::Expected<std::string, UpdateError> latestVersionURL(std::string_view baseURL,
                                                                    std::string_view productID);

    // "de-DE,en-US;q=0.9,fr;q=0.8": non-empty entries, six at most, weights in tenths;
    // nullopt when nothing is left.
    static std::optional<std::string> acceptLanguageValue(
        const std::vector<std::string>& preferredLanguages);

    // What a finished transfer means for the caller.
    static base::Expected<LatestVersionResponse, UpdateError> interpret(
        const base::HttpResult& result);

private:
    std::string m_baseURL;
    UpdateSession m_session;
    std::chrono::milliseconds m_timeout;
    std::vector<std::string> m_preferredLanguages;
};

// Reads an answer body: version and build required with their JSON types, null counts as
// missing, unknown keys are ignored. The error text names the key that failed.
base::Expected<LatestVersionResponse, std::string> decodeLatestVersionResponse(
    std::string_view json);
// The same keys in the same order, absent optionals left out.
std::string encodeLatestVersionResponse(const LatestVersionResponse& response);

// The error's plain rendering, e.g. `serverError(statusCode: 500, message: "boom")`,
// `networkError("…")`, `timeout`.
std::string describe(const UpdateError& error);

}  // namespace tessora::update
