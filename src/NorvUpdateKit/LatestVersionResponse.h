#pragma once
// The update service's answer to "which version of this product is the latest" and the errors of
// asking: the one record the checker, the self-updater, the window and the token verifier read.
// Thread: any; plain values.

#include <cstdint>
#include <optional>
#include <string>

namespace tessora::update {

struct LatestVersionResponse {
    std::string version;
    std::int64_t build = 0;
    std::optional<std::string> downloadUrl{};
    std::optional<std::string> releaseNotes{};
    std::optional<std::string> minOsVersion{};
    std::optional<std::string> releaseDate{};
    std::optional<std::int64_t> downloadSizeBytes{};
    std::optional<std::string> downloadSha256{};
    std::optional<std::string> downloadUrlVersioned{};
    std::optional<std::string> token{};

    bool operator==(const LatestVersionResponse&) const = default;
};

struct UpdateError {
    enum class Kind { networkError, serverError, decodingError, invalidEndpoint, timeout };

    Kind kind = Kind::networkError;
    // serverError only.
    int statusCode = 0;
    // networkError: the transport's description; serverError: the body; decodingError: the text.
    std::string message{};

    bool operator==(const UpdateError&) const = default;
};

}  // namespace tessora::update
