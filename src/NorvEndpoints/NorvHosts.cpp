#include "NorvEndpoints/NorvHosts.h"

namespace tessora {

std::string_view NorvHosts::account() { return TESSORA_HOST_ACCOUNT; }

std::string_view NorvHosts::update() { return TESSORA_HOST_UPDATE; }

std::string NorvHosts::url(std::string_view host) {
    std::string text = "https://";
    text += host;
    text += '/';
    return text;
}

}  // namespace tessora
