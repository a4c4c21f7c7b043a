#pragma once
// The running application's own names and numbers as main() set them: display name (only when
// set apart from the name), name, version, the "tessoraBuild" property and the desktop file
// name; empty texts count as absent. Thread: main.

#include <optional>
#include <string>

namespace tessora::base {

struct ApplicationValues {
    std::optional<std::string> displayName{};
    std::optional<std::string> name{};
    std::optional<std::string> version{};
    std::optional<std::string> build{};
    std::optional<std::string> desktopFileName{};

    static ApplicationValues current();
};

}  // namespace tessora::base
