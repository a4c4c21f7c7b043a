/*
 * Converts messages to and from single prefixed JSON lines, with one table giving the kind names
 * for both directions. Writing leaves out the optional members that are unset; reading yields a
 * message only if the whole line fits, so a caller can tell other output apart from messages.
 */
#include "TessoraKI/protocol/KIMessage.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora::ki {
namespace {

constexpr std::array<std::pair<KIMessage::Kind, std::string_view>, 4> kinds{{
    {KIMessage::Kind::status, "status"},
    {KIMessage::Kind::progress, "progress"},
    {KIMessage::Kind::done, "done"},
    {KIMessage::Kind::failed, "failed"},
}};

// An absent member and null are the same; a member of another kind spoils the line.
template <class T, class Read>
bool readOptional(const nlohmann::json& object, std::string_view key, Read read,
                  std::optional<T>& into) {
    const auto value = read(object, key);
    if (value) {
        into = *value;
        return true;
    }
    // Missing succeeds and leaves into untouched; any other read error is a failure.
    return value.error() == base::JsonReadError::missing;
}

}  // namespace

std::string_view kindText(KIMessage::Kind kind) {
    for (const auto& [known, text] : kinds) {
        if (known == kind) return text;
    }
    return "status";
}

std::string encode(const KIMessage& message) {
    nlohmann::ordered_json object;
    object["kind"] = kindText(message.kind);
    if (message.fraction) object["fraction"] = *message.fraction;
    if (message.text) object["text"] = *message.text;
    if (message.ready) object["ready"] = *message.ready;
    // The stored form keeps the members in the order written here; its "\/" reads back as "/".
    const auto json = base::encodeStored(object);
    // If encoding fails, the line is still returned, with the prefix alone.
    return std::string(kiLinePrefix) + (json ? *json : std::string()) + "\n";
}

std::optional<KIMessage> decodeKIMessage(std::string_view line) {
    if (!line.starts_with(kiLinePrefix)) return std::nullopt;
    const auto parsed = base::parseJson(line.substr(kiLinePrefix.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto kind = base::getString(*parsed, "kind");
    if (!kind) return std::nullopt;

    KIMessage message;
    bool known = false;
    for (const auto& [value, text] : kinds) {
        if (text == *kind) {
            message.kind = value;
            known = true;
        }
    }
    // Without this check a line of an unknown kind would be returned with whatever kind a fresh
    // KIMessage carries.
    if (!known) return std::nullopt;
    // Members beyond these are ignored, while a wrong type in one of them, such as a number for
    // text, drops the entire line.
    if (!readOptional(*parsed, "fraction", base::getDouble, message.fraction) ||
        !readOptional(*parsed, "text", base::getString, message.text) ||
        !readOptional(*parsed, "ready", base::getBool, message.ready)) {
        return std::nullopt;
    }
    return message;
}

}  // namespace tessora::ki
