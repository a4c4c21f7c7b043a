#pragma once
// The addresses of the maker's services and the header by which our clients name themselves.
// Each address has a pure form that takes the base URL (tests pass other hosts) and a built-in
// form over NorvHosts, built once. Thread: any; immutable.

#include <optional>
#include <string>
#include <string_view>

namespace tessora {

struct NorvAPI {
    NorvAPI() = delete;

    // accountURL + "api/support/".
    static std::string support(std::string_view accountURL);
    // https://<account host>/api/support/
    static const std::string& support();

    // debugURL + "v1/".
    static std::string debugTelemetry(std::string_view debugURL);
    // https://<debug host>/v1/
    static const std::string& debugTelemetry();

    // "/api/desktop-licenses/products/<id>/latest-version", the id one encoded path component.
    static std::string latestVersionPath(std::string_view productID);
    // baseURL with its path replaced by latestVersionPath (its query kept, any fragment
    // dropped), through curl's URL parser; none when baseURL is no URL curl takes.
    static std::optional<std::string> latestVersionURL(std::string_view baseURL,
                                                       std::string_view productID);
    // The same on the update service: https://<update host>/api/desktop-licenses/products/
    // <id>/latest-version (never none: the host is checked when the program is built).
    static std::string latestVersionURL(std::string_view productID);

    // The name of the header that carries a client's short word, "X-Norv-Client".
    static constexpr std::string_view clientHeaderField = "X-Norv-Client";
};

}  // namespace tessora
