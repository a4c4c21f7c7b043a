#pragma once
// The application's build number and version, from the build's TESSORA_BUILD and
// TESSORA_VERSION values (CMake cache, "1" and the project's version by default). Thread: any.
// A malformed build number gives 0.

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
// The version as configured, e.g. "0.1.0"; main makes it the application's version.
std::string appVersionText();

}  // namespace tessora
