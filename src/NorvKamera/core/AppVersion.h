#pragma once
// The application's build number, from the build's TESSORA_BUILD value (CMake cache, "1" by
// default). Thread: any. A malformed value gives 0.

#include <cstdint>
#include <optional>
#include <string>

namespace tessora {

// A decimal whole number with an optional leading "+" or "-"; 0 when the text is missing, empty,
// holds anything else or does not fit.
std::int64_t buildNumberFrom(const std::optional<std::string>& text);

std::int64_t appBuildNumber();
// The build value as configured.
std::string appBuildText();

}  // namespace tessora
