#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "camera-extension/protocol/CameraProtocol.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora::camera {

namespace {

using base::unexpected;
using nlohmann::json;

// Reads one message object, remembering the first fault; members are checked off as they are
// read so that anything left over is an unknown member.
class Fields {
public:
    explicit Fields(const json& object) : m_object(object) {}

    // A missing or unfit member gives an empty text and a recorded fault, while an empty text that
    // was really sent is accepted. Callers therefore tell the two apart only through fault(). The
    // limit counts bytes, not characters.
    std::string text(const char* key, std::size_t maxBytes = ProtocolLimits::maxMessageBytes) {
        const json* value = find(key);
        if (value == nullptr) {
            return {};
        }
        if (!value->is_string() || value->get_ref<const std::string&>().size() > maxBytes) {
            fail(ProtocolError::badValue);
            return {};
        }
        return value->get<std::string>();
    }

    // Both bounds are inclusive. On a fault the result is low, so a "width" of 0 with bounds from
    // 1 yields 1 plus badValue. high must not be negative, because the unsigned branch casts it.
    std::int64_t integer(const char* key, std::int64_t low, std::int64_t high) {
        const json* value = find(key);
        if (value == nullptr) {
            return low;
        }
        // whole numbers only: 3.0 is a different kind on this wire
        if (value->is_number_unsigned()) {
            const auto read = value->get<std::uint64_t>();
            // Compared with high while still unsigned: 9223372036854775808 fails here, whereas
            // casting it first would make it negative.
            if (read <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(read) >= low) {
                return static_cast<std::int64_t>(read);
            }
        } else if (value->is_number_integer()) {
            const auto read = value->get<std::int64_t>();
            if (read >= low && read <= high) {
                return read;
            }
        }
        fail(ProtocolError::badValue);
        return low;
    }

    // One bad entry rejects the whole list. Order and duplicates are kept as sent.
    std::vector<std::string> formats(const char* key) {
        const json* value = find(key);
        if (value == nullptr) {
            return {};
        }
        if (!value->is_array() || value->empty() || value->size() > ProtocolLimits::maxFormats) {
            fail(ProtocolError::badValue);
            return {};
        }
        std::vector<std::string> texts;
        for (const json& item : *value) {
            if (!item.is_string() || !acceptableFormat(item.get_ref<const std::string&>())) {
                fail(ProtocolError::badValue);
                return {};
            }
            texts.push_back(item.get<std::string>());
        }
        return texts;
    }

    // The first fault, or unknownField when a member was never read.
    std::optional<ProtocolError> fault() const {
        if (m_fault) {
            return m_fault;
        }
        // m_read holds only keys that were found, so equal counts mean nothing is left over. For
        // {"type":"start","x":1} one key is read out of two members, which gives unknownField.
        // This relies on decode having made sure that "type" is present.
        if (m_read.size() != m_object.size()) {
            return ProtocolError::unknownField;
        }
        return std::nullopt;
    }

private:
    // Only the one text form, within the wire's bounds: "01280x720@30" or "1280@720x30" would
    // pass the lenient parser but are not what the device lists.
    static bool acceptableFormat(const std::string& text) {
        const auto format = StreamFormatSpec::parse(text);
        // Writing the parsed numbers out again exposes any other spelling: "1280@720x30" comes
        // back as "1280x720@30" and differs. Only upper bounds are tested, since parse already
        // refuses numbers below 1.
        return format && format->text() == text && format->width <= ProtocolLimits::maxWidth &&
               format->height <= ProtocolLimits::maxHeight && format->fps <= ProtocolLimits::maxFps;
    }

    const json* find(const char* key) {
        const auto it = m_object.find(key);
        if (it == m_object.end()) {
            fail(ProtocolError::missingField);
            return nullptr;
        }
        m_read.insert(key);
        return &*it;
    }

    // Later faults are ignored, so a message with a missing "uid" and an over-long "model" reports
    // missingField.
    void fail(ProtocolError error) {
        if (!m_fault) {
            m_fault = error;
        }
    }

    // Only a reference, so the parsed object has to outlive this reader, as it does in decode.
    const json& m_object;
    // "type" counts as read from the start because decode looks it up itself. The set stores
    // views, so keys passed to the readers must outlive it; string literals do.
    std::set<std::string_view> m_read{"type"};
    std::optional<ProtocolError> m_fault;
};

// Upper bound for members that end up in an int, so that the cast from 64 bits loses nothing.
constexpr std::int64_t maxInt = std::numeric_limits<int>::max();
constexpr std::int64_t maxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t lastSlot = ProtocolLimits::slotCount - 1;

// Fetches the members belonging to the given type. With known set to false the returned
// StartMessage is a mere filler, so the caller must look at known first.
Message read(std::string_view type, Fields& f, bool& known) {
    known = true;
    if (type == "device") {
        DeviceMessage m;
        m.uid = f.text("uid", ProtocolLimits::maxDeviceText);
        m.model = f.text("model", ProtocolLimits::maxDeviceText);
        m.name = f.text("name", ProtocolLimits::maxDeviceText);
        m.formats = f.formats("formats");
        return m;
    }
    if (type == "props") {
        // Braces evaluate their arguments from left to right, which fixes which of several faults
        // is the first.
        return PropsMessage{f.text("demand"), f.text("format"), f.text("clients")};
    }
    if (type == "release") {
        return ReleaseMessage{static_cast<int>(f.integer("slot", 0, lastSlot))};
    }
    if (type == "refused") {
        return RefusedMessage{f.text("text")};
    }
    if (type == "pool") {
        PoolMessage m;
        m.width = static_cast<int>(f.integer("width", 1, ProtocolLimits::maxWidth));
        m.height = static_cast<int>(f.integer("height", 1, ProtocolLimits::maxHeight));
        // Only a rough range here, since the stride's relation to the width is checked in decode
        // once both are read.
        m.stride = static_cast<int>(f.integer("stride", 4, maxInt));
        // Equal bounds admit a single number, yet the member must still be sent, or missingField
        // results.
        m.slotCount = static_cast<int>(
            f.integer("slots", ProtocolLimits::slotCount, ProtocolLimits::slotCount));
        return m;
    }
    if (type == "start") {
        return StartMessage{};
    }
    if (type == "stop") {
        return StopMessage{};
    }
    if (type == "frame") {
        FrameMessage m;
        m.slot = static_cast<int>(f.integer("slot", 0, lastSlot));
        m.seq = f.integer("seq", 0, maxInt64);
        m.ptsNs = f.integer("pts_ns", 0, maxInt64);
        m.width = static_cast<int>(f.integer("width", 1, ProtocolLimits::maxWidth));
        m.height = static_cast<int>(f.integer("height", 1, ProtocolLimits::maxHeight));
        return m;
    }
    known = false;
    return StartMessage{};
}

// The ordered JSON type keeps members in the order written here, so "type" comes first in the
// text.
nlohmann::ordered_json write(const Message& message) {
    nlohmann::ordered_json out;
    std::visit(
        [&out](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, DeviceMessage>) {
                // The library turns a braced list into an object when each entry is a pair led by
                // a string.
                out = {{"type", "device"}, {"uid", m.uid}, {"model", m.model}, {"name", m.name},
                       {"formats", m.formats}};
            } else if constexpr (std::is_same_v<M, PropsMessage>) {
                out = {{"type", "props"}, {"demand", m.demand}, {"format", m.format},
                       {"clients", m.clients}};
            } else if constexpr (std::is_same_v<M, ReleaseMessage>) {
                out = {{"type", "release"}, {"slot", m.slot}};
            } else if constexpr (std::is_same_v<M, RefusedMessage>) {
                out = {{"type", "refused"}, {"text", m.text}};
            } else if constexpr (std::is_same_v<M, PoolMessage>) {
                out = {{"type", "pool"}, {"width", m.width}, {"height", m.height},
                       {"stride", m.stride}, {"slots", m.slotCount}};
            } else if constexpr (std::is_same_v<M, StartMessage>) {
                out = {{"type", "start"}};
            } else if constexpr (std::is_same_v<M, StopMessage>) {
                out = {{"type", "stop"}};
            } else {
                out = {{"type", "frame"}, {"slot", m.slot}, {"seq", m.seq}, {"pts_ns", m.ptsNs},
                       {"width", m.width}, {"height", m.height}};
            }
        },
        message);
    return out;
}

}  // namespace

base::Expected<Message, ProtocolError> decode(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parsing work.
    if (text.size() > ProtocolLimits::maxMessageBytes) {
        return unexpected(ProtocolError::tooLarge);
    }
    const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) {
        return unexpected(ProtocolError::syntax);
    }
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) {
        return unexpected(ProtocolError::unknownType);
    }
    Fields fields(object);
    bool known = false;
    Message message = read(type->get_ref<const std::string&>(), fields, known);
    // Must come before the fault check: for an unknown type no member was read, so extra members
    // would be reported as unknownField, and an object with nothing but "type" would pass as a
    // start message.
    if (!known) {
        return unexpected(ProtocolError::unknownType);
    }
    if (const auto fault = fields.fault()) {
        return unexpected(*fault);
    }
    // Members can each be in range and still not fit together: width 1280 with stride 4 passes the
    // member checks but fails here, as at least 5120 is needed.
    if (const auto* pool = std::get_if<PoolMessage>(&message);
        pool != nullptr && !FrameSlotLayout::of(*pool).valid()) {
        return unexpected(ProtocolError::badValue);
    }
    return message;
}

// Replacing bad UTF-8 can lengthen a text, as one invalid byte becomes three. The limits are
// therefore applied to the finished JSON, and a device text just under its limit may be refused
// after replacement.
base::Expected<std::string, ProtocolError> encode(const Message& message) {
    // Invalid UTF-8 becomes U+FFFD rather than an exception.
    std::string text = write(message).dump(-1, ' ', false, json::error_handler_t::replace);
    // Read back with the peer's rules, so nothing goes out that the other end must refuse.
    if (auto check = decode(text); !check) {
        return unexpected(check.error());
    }
    return text;
}

std::string describe(ProtocolError error) {
    // With no default branch, a compiler can warn when a new error lacks its text. The return at
    // the end catches values outside the enumeration.
    switch (error) {
    case ProtocolError::tooLarge: return "Nachricht zu groß";
    case ProtocolError::syntax: return "Nachricht ist kein JSON-Objekt";
    case ProtocolError::unknownType: return "unbekannter Nachrichtentyp";
    case ProtocolError::missingField: return "Feld fehlt";
    case ProtocolError::unknownField: return "unbekanntes Feld";
    case ProtocolError::badValue: return "ungültiger Wert";
    case ProtocolError::missingFd: return "Bildspeicher fehlt";
    case ProtocolError::unexpectedFd: return "unerwarteter Dateideskriptor";
    case ProtocolError::hangUp: return "Verbindung getrennt";
    case ProtocolError::system: return "Systemfehler";
    case ProtocolError::badLayout: return "ungültige Bildspeicher-Maße";
    case ProtocolError::notSealed: return "Bildspeicher nicht versiegelt";
    case ProtocolError::wrongSize: return "Bildspeicher hat die falsche Größe";
    }
    return "unbekannter Fehler";
}

}  // namespace tessora::camera
