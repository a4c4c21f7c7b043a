/*
 * Hands out the build-time host constants as views and turns four of them into base URLs. Each of
 * those URL getters passes its host through url() on the first call and keeps the string in a
 * function-local static; update() has a host but no such getter.
 */
#include "NorvEndpoints/NorvHosts.h"

#include "NorvEndpoints/EndpointSettings.h"

namespace tessora {

std::string_view NorvHosts::main() { return endpoint_settings::hostMain; }

std::string_view NorvHosts::store() { return endpoint_settings::hostStore; }

std::string_view NorvHosts::account() { return endpoint_settings::hostAccount; }

std::string_view NorvHosts::debug() { return endpoint_settings::hostDebug; }

std::string_view NorvHosts::update() { return endpoint_settings::hostUpdate; }

std::string NorvHosts::url(std::string_view host) {
    std::string text = "https://";
    text += host;
    text += '/';
    return text;
}

const std::string& NorvHosts::mainURL() {
    // C++ guards the initialisation of a local static, so simultaneous first calls still build one
    // string.
    static const std::string address = url(main());
    return address;
}

const std::string& NorvHosts::storeURL() {
    static const std::string address = url(store());
    return address;
}

const std::string& NorvHosts::accountURL() {
    static const std::string address = url(account());
    return address;
}

const std::string& NorvHosts::debugURL() {
    static const std::string address = url(debug());
    return address;
}

}  // namespace tessora
