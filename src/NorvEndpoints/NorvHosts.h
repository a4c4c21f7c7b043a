#pragma once
// The host names of the maker's services by role, each bare (no scheme, no path), set when the
// program is built (TESSORA_HOST_ACCOUNT, TESSORA_HOST_UPDATE). Thread: any; immutable.
// Least layer: the self-update issue completes it with the remaining hosts and addresses.

#include <string>
#include <string_view>

namespace tessora {

struct NorvHosts {
    NorvHosts() = delete;

    // The support service.
    static std::string_view account();
    // The update service, which also takes new feedback.
    static std::string_view update();

    // "https://" + host + "/".
    static std::string url(std::string_view host);
};

}  // namespace tessora
