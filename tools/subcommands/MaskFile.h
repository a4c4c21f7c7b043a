#pragma once
// A camera mask as JSON in a file, read by the stored document's lenient reader, for the tools
// that draw or apply masks; what it left out goes to stderr. Thread: main.

#include <optional>
#include <string>

#include "NorvKamera/masks/CameraMask.h"

namespace tessora::tools {

// None (with the reason on stderr) when the file is unreadable or no mask.
std::optional<CameraMask> readMaskFile(const std::string& path);

}  // namespace tessora::tools
