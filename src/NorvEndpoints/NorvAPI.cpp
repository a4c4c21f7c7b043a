/*
 * Composes the service addresses from a base and path components. The built-in forms pass
 * NorvHosts' addresses to the pure ones; the version lookup goes through curl's URL parser, so
 * that a query on the base survives the change of path.
 */
#include "NorvEndpoints/NorvAPI.h"

#include <memory>

#include <curl/curl.h>

#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/UrlText.h"

namespace tessora {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text from curl_url_get() belongs to the caller and has to be released with curl_free().
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::string NorvAPI::support(std::string_view accountURL) {
    return appendingPathComponent(appendingPathComponent(accountURL, "api"), "support", true);
}

const std::string& NorvAPI::support() {
    // Initialised once, even when threads race to the first call; the returned reference stays
    // valid until exit.
    static const std::string address = support(NorvHosts::accountURL());
    return address;
}

std::string NorvAPI::debugTelemetry(std::string_view debugURL) {
    return appendingPathComponent(debugURL, "v1", true);
}

const std::string& NorvAPI::debugTelemetry() {
    static const std::string address = debugTelemetry(NorvHosts::debugURL());
    return address;
}

std::string NorvAPI::latestVersionPath(std::string_view productID) {
    std::string path = "/api/desktop-licenses";
    path = appendingPathComponent(path, "products");
    path = appendingPathComponent(path, productID);
    return appendingPathComponent(path, "latest-version");
}

std::optional<std::string> NorvAPI::latestVersionURL(std::string_view baseURL,
                                                     std::string_view productID) {
    const std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    // curl_url() returns null when it cannot allocate a handle.
    if (!url) return std::nullopt;
    // Copied because a string_view may lack the terminating null curl needs. The URL is set first,
    // as it fills all the parts; the path then replaces the base's own and the null clears the
    // fragment, so "/shop?x=1#top" keeps just "?x=1".
    const std::string base(baseURL);
    const std::string path = latestVersionPath(productID);
    // The path is encoded already; curl takes it as it stands.
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
    const std::unique_ptr<char, CurlTextFree> text(raw);
    return std::string(text.get());
}

std::string NorvAPI::latestVersionURL(std::string_view productID) {
    // The host passed the configure check, so curl takes "https://<host>/"; the joined text is
    // only a guard.
    const std::string base = NorvHosts::url(NorvHosts::update());
    // The base ends in a slash and the path starts with one, so substr(1) drops the second.
    return latestVersionURL(base, productID).value_or(base + latestVersionPath(productID).substr(1));
}

}  // namespace tessora
