/*
 * Turns the command line into options in one pass from left to right, each known option taking the
 * argument after it as its value. The first problem ends the pass and comes back as text, so the
 * caller gets complete options or none. When an option is repeated, the last value wins.
 */
#include "camera-extension/ExtensionOptions.h"

namespace tessora::camera {

base::Expected<ExtensionOptions, std::string> parseExtensionOptions(
    std::span<const std::string_view> arguments, std::string defaultAppPath) {
    ExtensionOptions options;
    options.appPath = std::move(defaultAppPath);
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view option = arguments[at];
        if (option != "--socket-dir" && option != "--app-path" && option != "--loopback") {
            return base::unexpected("unbekannte Option: " + std::string(option));
        }
        // Refusing an empty value here is also what makes value.front() below valid.
        if (at + 1 >= arguments.size() || arguments[at + 1].empty()) {
            return base::unexpected(std::string(option) + " braucht einen Wert");
        }
        // Steps onto the value, so that the loop's own increment lands on the next option.
        const std::string_view value = arguments[++at];
        if (option == "--socket-dir") {
            options.socketDirectory = std::string(value);
        } else if (option == "--app-path") {
            // Compared with /proc/<pid>/exe, which is always absolute.
            if (value.front() != '/') {
                return base::unexpected("--app-path braucht einen absoluten Pfad");
            }
            options.appPath = std::string(value);
        } else {
            const auto choice = LoopbackChoice::parse(value);
            if (!choice) {
                return base::unexpected("--loopback: auto, none oder /dev/videoN, nicht " +
                                        std::string(value));
            }
            options.loopback = *choice;
        }
    }
    return options;
}

}  // namespace tessora::camera
