#pragma once
// Tolerant reading of JSON documents: parsing that never throws, and typed getters that tell a
// missing member from one of the wrong kind, so a record's reader can take its default for the
// first and decide for the second. Called by every record reader.
// Thread: any; pure functions. Failures are JsonParseError / JsonReadError values.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/Expected.h"

namespace tessora::base {

enum class JsonParseError {
    syntax,   // not exactly one JSON value (surrounding whitespace allowed), or bad UTF-8
    tooDeep,  // arrays and objects nested deeper than maxJsonDepth
};

enum class JsonReadError {
    missing,    // no such member, the member is null, or the container is no object
    wrongKind,  // present, but not readable as the asked kind
};

// German texts for users and logs.
std::string describe(JsonParseError error);
std::string describe(JsonReadError error);

// Deep enough for every record we have; the bound keeps copying and writing a hostile document
// from exhausting the stack.
inline constexpr int maxJsonDepth = 512;

// Numbers too large for any JSON number we read (1e400) are syntax errors.
Expected<nlohmann::json, JsonParseError> parseJson(std::string_view text);

// One value read as a kind. Null counts as missing because records write null for "absent".
// Integers accept whole reals (3.0) as the stored documents' decoder does, but no fraction and
// nothing outside int64. Reals accept integers. Booleans accept only true and false.
Expected<std::string, JsonReadError> asString(const nlohmann::json& value);
Expected<std::int64_t, JsonReadError> asInt(const nlohmann::json& value);
Expected<double, JsonReadError> asDouble(const nlohmann::json& value);
Expected<bool, JsonReadError> asBool(const nlohmann::json& value);

// The member `key` of `object`, read as above. Objects and arrays come back as copies.
Expected<std::string, JsonReadError> getString(const nlohmann::json& object, std::string_view key);
Expected<std::int64_t, JsonReadError> getInt(const nlohmann::json& object, std::string_view key);
Expected<double, JsonReadError> getDouble(const nlohmann::json& object, std::string_view key);
Expected<bool, JsonReadError> getBool(const nlohmann::json& object, std::string_view key);
Expected<nlohmann::json, JsonReadError> getObject(const nlohmann::json& object,
                                                  std::string_view key);
Expected<nlohmann::json, JsonReadError> getArray(const nlohmann::json& object,
                                                 std::string_view key);

// The member read as the fallback's type, or the fallback when it is missing or unreadable.
// An integer that does not fit the fallback's integer type is unreadable.
template <class T>
    requires std::integral<T> || std::floating_point<T> || std::same_as<T, std::string>
T valueOr(const nlohmann::json& object, std::string_view key, T fallback) {
    if constexpr (std::same_as<T, bool>) {
        return getBool(object, key).valueOr(fallback);
    } else if constexpr (std::integral<T>) {
        const auto read = getInt(object, key);
        if (!read) {
            return fallback;
        }
        const std::int64_t value = *read;
        if constexpr (std::is_signed_v<T>) {
            if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
                return fallback;
            }
        } else {
            if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
                return fallback;
            }
        }
        return static_cast<T>(value);
    } else if constexpr (std::floating_point<T>) {
        return static_cast<T>(getDouble(object, key).valueOr(fallback));
    } else {
        return getString(object, key).valueOr(std::move(fallback));
    }
}

inline std::string valueOr(const nlohmann::json& object, std::string_view key,
                           const char* fallback) {
    return valueOr(object, key, std::string(fallback));
}

}  // namespace tessora::base
