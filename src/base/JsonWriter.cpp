/*
 * Writes a JSON tree as text in one of four fixed forms. Each public encoder picks a Form constant
 * and calls encode, which starts append on an empty string; append then calls itself for elements
 * and members, handing the same Form down with a growing depth. The first value that cannot be
 * written ends the whole run, and encode returns the error instead of the partial text. Malformed
 * UTF-8 in a string is no error: it is replaced while writing.
 */
#include "base/JsonWriter.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessora::base {

std::string describe(JsonWriteError error) {
    switch (error) {
    case JsonWriteError::nonFiniteNumber:
        return "Eine Zahl ist nicht endlich (NaN oder unendlich) und lässt sich nicht als JSON "
               "schreiben.";
    case JsonWriteError::unsupportedValue:
        return "Ein Wert hat keine JSON-Form.";
    }
    return "Unbekannter Fehler beim Schreiben von JSON.";
}

namespace {

struct Form {
    // Whether "/" is written as "\/". Both spellings read back as the same character, so only the
    // bytes of the text differ.
    bool escapeSlash;
    // When false, members come out in the order the container yields them.
    bool sortKeys;
    bool pretty = false;  // one member or element a line, two blanks a level
};

constexpr Form storedForm{.escapeSlash = true, .sortKeys = false};
constexpr Form protocolForm{.escapeSlash = false, .sortKeys = true};
constexpr Form prettyProtocolForm{.escapeSlash = false, .sortKeys = true, .pretty = true};
constexpr Form prettyStoredForm{.escapeSlash = true, .sortKeys = true, .pretty = true};

// Before a member or element in the pretty form: the line break and the indent of its level.
void newLine(std::string& out, Form form, int depth) {
    // The compact forms leave here, so append can call this unconditionally.
    if (!form.pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Continuation bytes have the top bits 10, which is the range 0x80 to 0xBF.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at text[i] (Unicode table 3-7: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    // Reading past the end gives 0, which is no continuation byte. A sequence cut off by the end
    // of the text therefore fails the ordinary checks, with no separate length test.
    const auto at = [&](std::size_t k) -> unsigned char {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    const unsigned char lead = at(0);
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return isContinuation(at(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char second = at(1);
        // For example, ED A0 80 would spell the surrogate U+D800; its second byte is above 0x9F,
        // so the result is 0.
        const bool secondOk = lead == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                              : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                             : isContinuation(second);
        return secondOk && isContinuation(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char second = at(1);
        // For example, F4 90 80 80 would be U+110000, one past the last code point, and is refused
        // by its second byte.
        const bool secondOk = lead == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                              : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                             : isContinuation(second);
        return secondOk && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
    }
    return 0;
}

void appendString(std::string& out, std::string_view text, Form form) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Long texts are mostly plain: copy each run of them at once.
        std::size_t plain = i;
        while (plain < text.size()) {
            const auto p = static_cast<unsigned char>(text[plain]);
            // The slash ends a run because its spelling depends on the form, and bytes from 0x80
            // up because they must be checked as UTF-8.
            if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\' || p == '/') break;
            ++plain;
        }
        if (plain > i) {
            out.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) {
                // These three bytes are U+FFFD. Only one input byte is skipped, so the next one is
                // examined afresh: E2 82 41 becomes two replacement characters followed by "A".
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += form.escapeSlash ? "\\/" : "/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
    // The longest values, the int64 minimum and the uint64 maximum, take 20 characters, so
    // to_chars always has room. It writes no terminator; result.ptr marks the end.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Returns false without touching out when the value is NaN or infinite. Whole values lose their
// fraction part, so 3.0 is written as "3".
bool appendReal(std::string& out, double value) {
    if (!std::isfinite(value)) {
        return false;
    }
    // Below 2^53 every whole double is an exact integer, so integer digits lose nothing.
    if (value == std::trunc(value) && std::fabs(value) < 0x1p53) {
        // Negative zero compares equal to 0 and would lose its sign in the integer cast.
        if (value == 0 && std::signbit(value)) {
            out += "-0";
        } else {
            appendInteger(out, static_cast<std::int64_t>(value));
        }
        return true;
    }
    char buffer[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24
    // Without a precision argument to_chars gives the shortest digits that read back as the same
    // double, so 0.1 stays "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{}) {
        return false;
    }
    out.append(buffer, result.ptr);
    return true;
}

template <class Json>
Expected<void, JsonWriteError> append(std::string& out, const Json& value, Form form,
                                      int depth = 0) {
    using Type = nlohmann::json::value_t;
    // On failure out keeps what was written so far; encode discards it. The recursion goes one
    // call deeper for each level of nesting.
    switch (value.type()) {
    case Type::null:
        out += "null";
        return {};
    case Type::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return {};
    case Type::number_integer:
        appendInteger(out, value.template get<std::int64_t>());
        return {};
    case Type::number_unsigned:
        appendInteger(out, value.template get<std::uint64_t>());
        return {};
    case Type::number_float:
        if (!appendReal(out, value.template get<double>())) {
            return unexpected(JsonWriteError::nonFiniteNumber);
        }
        return {};
    case Type::string:
        appendString(out, value.template get_ref<const std::string&>(), form);
        return {};
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            newLine(out, form, depth + 1);
            if (auto written = append(out, element, form, depth + 1); !written) {
                return written;
            }
        }
        // An empty array skips the line break and stays "[]" in the pretty form too; empty objects
        // do likewise below.
        if (!first) newLine(out, form, depth);
        out += ']';
        return {};
    }
    case Type::object: {
        using Member = std::pair<std::string_view, const Json*>;
        // Holds views of the keys and pointers to the values, so sorting moves no JSON data. They
        // stay valid because value is not changed during the write.
        std::vector<Member> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(it.key(), &it.value());
        }
        // This matters for ordered_json: members inserted as b, a are written as a, b, just as
        // they are from a plain json object.
        if (form.sortKeys) {
            // string_view compares like memcmp: byte order, whatever the container kept
            std::sort(members.begin(), members.end(),
                      [](const Member& a, const Member& b) { return a.first < b.first; });
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) {
                out += ',';
            }
            first = false;
            newLine(out, form, depth + 1);
            appendString(out, key, form);
            out += form.pretty ? ": " : ":";
            if (auto written = append(out, *member, form, depth + 1); !written) {
                return written;
            }
        }
        if (!first) newLine(out, form, depth);
        out += '}';
        return {};
    }
    case Type::binary:
    case Type::discarded:
        break;
    }
    // Binary and discarded values end here, and one of them anywhere in the tree fails the whole
    // document.
    return unexpected(JsonWriteError::unsupportedValue);
}

template <class Json>
Expected<std::string, JsonWriteError> encode(const Json& value, Form form) {
    std::string out;
    if (auto written = append(out, value, form); !written) {
        return unexpected(written.error());
    }
    return out;
}

}  // namespace

Expected<std::string, JsonWriteError> encodeStored(const nlohmann::ordered_json& value) {
    // storedForm does not sort, so the keys appear in the order in which ordered_json keeps them,
    // that of insertion.
    return encode(value, storedForm);
}

Expected<std::string, JsonWriteError> encodeProtocol(const nlohmann::json& value) {
    return encode(value, protocolForm);
}

Expected<std::string, JsonWriteError> encodeProtocol(const nlohmann::ordered_json& value) {
    return encode(value, protocolForm);
}

Expected<std::string, JsonWriteError> encodeProtocolPretty(const nlohmann::json& value) {
    return encode(value, prettyProtocolForm);
}

Expected<std::string, JsonWriteError> encodeProtocolPretty(const nlohmann::ordered_json& value) {
    return encode(value, prettyProtocolForm);
}

Expected<std::string, JsonWriteError> encodePretty(const nlohmann::json& value) {
    // Unlike encodeStored this sorts the keys, so besides the layout the member order can differ
    // as well. The slash is escaped in both.
    return encode(value, prettyStoredForm);
}

Expected<std::string, JsonWriteError> encodePretty(const nlohmann::ordered_json& value) {
    return encode(value, prettyStoredForm);
}

// A single NaN or infinity makes the encoders fail for the entire document. Passing a real through
// here first writes null in its place, which asDouble later reports as missing.
nlohmann::ordered_json finiteOrNull(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return value;
}

}  // namespace tessora::base
