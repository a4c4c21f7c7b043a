#pragma once
// Local generation of background pictures through the image helper; the quit path ends its
// running helper. Owned by the application model. Thread: main.
// Least layer until the backgrounds issue brings the image helper: nothing is ever generated,
// so process() is always none; creating it logs that local pictures are not available yet.

#include <optional>

#include <sys/types.h>

namespace tessora {

class LocalImageModel {
public:
    LocalImageModel();

    // The running image helper.
    std::optional<pid_t> process() const { return std::nullopt; }
};

}  // namespace tessora
