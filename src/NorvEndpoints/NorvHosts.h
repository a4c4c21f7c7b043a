#pragma once
// The host names of the maker's services by role, each bare (no scheme, no path; a port or a
// bracketed IPv6 address allowed), set when the program is built (TESSORA_HOST_*, checked by
// cmake/TessoraEndpoints.cmake) and the base URLs built on them. Thread: any; immutable, the
// URLs built once on first use.

#include <string>
#include <string_view>

namespace tessora {

struct NorvHosts {
    NorvHosts() = delete;

    // The maker's web site, base of the legal pages.
    static std::string_view main();
    // The store site: product pages, manuals, direct downloads.
    static std::string_view store();
    // The support service.
    static std::string_view account();
    // The debug telemetry service.
    static std::string_view debug();
    // The update service, which also takes new feedback.
    static std::string_view update();

    // "https://" + host + "/".
    static std::string url(std::string_view host);

    // url() of the hosts above.
    static const std::string& mainURL();
    static const std::string& storeURL();
    static const std::string& accountURL();
    static const std::string& debugURL();
};

}  // namespace tessora
