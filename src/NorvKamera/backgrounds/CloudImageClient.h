#pragma once
// The cloud picture service's client settings. Thread: any; a plain value.
// Least layer until the backgrounds issue sends requests: only the settings are here.

#include <string>

namespace tessora {

struct CloudImageClient {
    // Configuration of the application; empty means no service.
    std::string baseURL{};
    // Seconds one picture may take.
    double imageTimeout = 140;
};

}  // namespace tessora
