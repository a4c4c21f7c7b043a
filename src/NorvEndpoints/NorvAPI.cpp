#include "NorvEndpoints/NorvAPI.h"

#include "NorvEndpoints/NorvHosts.h"

namespace tessora {

const std::string& NorvAPI::support() {
    static const std::string address = NorvHosts::url(NorvHosts::account()) + "api/support/";
    return address;
}

}  // namespace tessora
