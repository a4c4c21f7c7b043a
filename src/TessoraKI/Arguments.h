#pragma once
// The helper's command-line numbers: an optional "+" or "-", then ASCII digits and nothing else,
// within the type's range; for the unsigned seed "-" only with the value zero. Pure functions.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessora::ki {

std::optional<std::int64_t> parseSigned(std::string_view text);
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

}  // namespace tessora::ki
