/*
 * Turns text into a JSON tree and reads single values out of it without letting a parse error
 * escape as an exception. parseJson measures the nesting first and only then runs the parser. Each
 * get function goes through readMember, which finds the member and passes it to the matching as
 * function or to asKind. These test for null before they test the kind, so an absent member, a
 * null and a container that is no object all end as missing.
 */
#include "base/JsonReading.h"

#include <cmath>

namespace tessora::base {

std::string describe(JsonParseError error) {
    switch (error) {
    case JsonParseError::syntax:
        return "Der Text ist kein gültiges JSON.";
    case JsonParseError::tooDeep:
        return "Das JSON-Dokument ist zu tief verschachtelt.";
    }
    // Reached only by a value outside the enum, since the switch answers each named case.
    return "Unbekannter Fehler beim Lesen von JSON.";
}

std::string describe(JsonReadError error) {
    switch (error) {
    case JsonReadError::missing:
        return "Der Wert fehlt.";
    case JsonReadError::wrongKind:
        return "Der Wert hat die falsche Art.";
    }
    return "Unbekannter Fehler beim Lesen eines Werts.";
}

namespace {

// Counts brackets outside strings. Only a valid text is ever accepted, and for that this count
// is exact; for an invalid one the parser reports the syntax error anyway.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash covers exactly one following character. In "a\"[" the escaped quote does
            // not end the string, so the bracket after it is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With the limit at 512, the 512th open bracket still passes and the 513th stops the
            // scan.
            if (++depth > maxJsonDepth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The result points into object, so it is valid only while object lives unchanged. Null stands for
// both a missing key and a container that is no object.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The return type is taken from read itself, so one template serves the getters for strings,
// numbers, booleans and containers alike.
template <class Read>
auto readMember(const nlohmann::json& object, std::string_view key, Read read)
    -> decltype(read(object)) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return unexpected(JsonReadError::missing);
    }
    return read(*value);
}

}  // namespace

Expected<nlohmann::json, JsonParseError> parseJson(std::string_view text) {
    // This has to come before the parse: a text that is too deep is refused before a tree is built
    // from it.
    if (nestsTooDeep(text)) {
        return unexpected(JsonParseError::tooDeep);
    }
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                           /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            return unexpected(JsonParseError::syntax);
        }
        return value;
    } catch (const nlohmann::json::exception&) {
        // allow_exceptions=false should keep parse errors from throwing; this is the backstop
        return unexpected(JsonParseError::syntax);
    }
}

Expected<std::string, JsonReadError> asString(const nlohmann::json& value) {
    if (value.is_null()) {
        return unexpected(JsonReadError::missing);
    }
    if (!value.is_string()) {
        return unexpected(JsonReadError::wrongKind);
    }
    return value.get<std::string>();
}

Expected<std::int64_t, JsonReadError> asInt(const nlohmann::json& value) {
    if (value.is_null()) {
        return unexpected(JsonReadError::missing);
    }
    // The library's is_number_integer is also true for unsigned numbers, hence the second test.
    // Unsigned values need their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // Without this check 9223372036854775808, one past the int64 maximum, would turn negative
        // in the cast.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return unexpected(JsonReadError::wrongKind);
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A whole real counts as an integer: 3.0 gives 3, while 2.5 falls through to wrongKind.
        // The range must be tested before the cast, because converting a double outside int64 is
        // undefined.
        const double real = value.get<double>();
        // -2^63 is exact as a double; 2^63 is the first value past the range
        if (std::isfinite(real) && real == std::trunc(real) && real >= -0x1p63 && real < 0x1p63) {
            return static_cast<std::int64_t>(real);
        }
    }
    return unexpected(JsonReadError::wrongKind);
}

Expected<double, JsonReadError> asDouble(const nlohmann::json& value) {
    if (value.is_null()) {
        return unexpected(JsonReadError::missing);
    }
    if (!value.is_number()) {
        return unexpected(JsonReadError::wrongKind);
    }
    // Integers are converted too, and beyond 2^53 they may round: 9007199254740993 comes back as
    // 9007199254740992.
    const double real = value.get<double>();
    if (!std::isfinite(real)) {
        return unexpected(JsonReadError::wrongKind);
    }
    return real;
}

Expected<bool, JsonReadError> asBool(const nlohmann::json& value) {
    if (value.is_null()) {
        return unexpected(JsonReadError::missing);
    }
    if (!value.is_boolean()) {
        return unexpected(JsonReadError::wrongKind);
    }
    return value.get<bool>();
}

Expected<std::string, JsonReadError> getString(const nlohmann::json& object, std::string_view key) {
    return readMember(object, key, asString);
}

Expected<std::int64_t, JsonReadError> getInt(const nlohmann::json& object, std::string_view key) {
    return readMember(object, key, asInt);
}

Expected<double, JsonReadError> getDouble(const nlohmann::json& object, std::string_view key) {
    return readMember(object, key, asDouble);
}

Expected<bool, JsonReadError> getBool(const nlohmann::json& object, std::string_view key) {
    return readMember(object, key, asBool);
}

namespace {

// Shared by getObject and getArray, with wantObject choosing the kind. An empty object or array
// counts as present. The result is a copy, so it stays usable after the source document is gone.
Expected<nlohmann::json, JsonReadError> asKind(const nlohmann::json& value, bool wantObject) {
    if (value.is_null()) {
        return unexpected(JsonReadError::missing);
    }
    if (wantObject ? !value.is_object() : !value.is_array()) {
        return unexpected(JsonReadError::wrongKind);
    }
    return value;
}

}  // namespace

Expected<nlohmann::json, JsonReadError> getObject(const nlohmann::json& object,
                                                  std::string_view key) {
    return readMember(object, key, [](const nlohmann::json& value) { return asKind(value, true); });
}

Expected<nlohmann::json, JsonReadError> getArray(const nlohmann::json& object,
                                                 std::string_view key) {
    return readMember(object, key,
                      [](const nlohmann::json& value) { return asKind(value, false); });
}

}  // namespace tessora::base
