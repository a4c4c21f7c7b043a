#pragma once
// Reading helpers the feedback records share: a member that may be absent (or null) but, when
// present, must have its kind. Thread: any; pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/JsonReading.h"

namespace tessora::feedback {

// True when the member is absent, null or of the kind (then stored in `out`); false when it
// is present with another kind.
bool readOptional(const nlohmann::json& object, std::string_view key,
                  std::optional<std::string>& out);
bool readOptional(const nlohmann::json& object, std::string_view key,
                  std::optional<std::int64_t>& out);
// A list of integers, every element one; false for another kind or a bad element.
bool readIntegers(const nlohmann::json& list, std::vector<std::int64_t>& out);

}  // namespace tessora::feedback
