#pragma once
// The extension's command line: --socket-dir DIR, --app-path PATH, --loopback auto|none|/dev/videoN.
// Thread: main, at start-up. A refused command line comes back as the German text to print.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Expected.h"
#include "camera-extension/LoopbackOutput.h"

namespace tessora::camera {

struct ExtensionOptions {
    std::optional<std::string> socketDirectory;  // none: $XDG_RUNTIME_DIR/tessora
    std::string appPath;                         // the one executable admitted to the sink
    LoopbackChoice loopback;

    static constexpr const char* usage =
        "Aufruf: camera-extension [--socket-dir ORDNER] [--app-path PFAD] "
        "[--loopback auto|none|/dev/videoN]";
};

// arguments without the program name; defaultAppPath when --app-path is not given.
base::Expected<ExtensionOptions, std::string> parseExtensionOptions(
    std::span<const std::string_view> arguments, std::string defaultAppPath);

}  // namespace tessora::camera
