#pragma once
// A backdrop as JSON in a file, read by the stored document's lenient reader, for the tools that
// draw or show backgrounds; what it left out goes to stderr. Thread: main.

#include <optional>
#include <string>

#include "NorvKamera/backgrounds/Backdrop.h"

namespace tessora::tools {

// None (with the reason on stderr) when the file is unreadable or no backdrop.
std::optional<Backdrop> readBackdropFile(const std::string& path);

}  // namespace tessora::tools
