#pragma once
// A 16-byte UUID as records store it: upper-case hyphenated text, read in either case.
// random() makes a version-4 UUID from the kernel's random source; parse() returns nullopt for
// anything but the 36-character hyphenated form. Thread: any; a plain value type.
// JSON: `json["id"] = uuid` writes the text (to_json); getUuid/uuidFromJson read it back.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Expected.h"
#include "base/JsonReading.h"

namespace tessora::base {

class Uuid {
public:
    using Bytes16 = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero), for records that have not been given one yet.
    Uuid() = default;
    explicit Uuid(const Bytes16& bytes) : m_bytes(bytes) {}

    // Aborts when the kernel cannot give random bytes: a made-up UUID could collide silently.
    static Uuid random();

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in upper, lower or mixed case; no braces, no
    // "urn:uuid:", no surrounding space. Any version and variant.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case hyphenated, as the stored documents have it.
    std::string text() const;

    const Bytes16& bytes() const { return m_bytes; }
    bool isNil() const { return m_bytes == Bytes16{}; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes16 m_bytes{};
};

// Found by nlohmann through ADL for both json and ordered_json.
template <class BasicJson>
void to_json(BasicJson& json, const Uuid& uuid) {
    json = uuid.text();
}

// Null is missing; a number or a text that is no UUID is wrongKind.
Expected<Uuid, JsonReadError> uuidFromJson(const nlohmann::json& value);
Expected<Uuid, JsonReadError> getUuid(const nlohmann::json& object, std::string_view key);

}  // namespace tessora::base

template <>
struct std::hash<tessora::base::Uuid> {
    std::size_t operator()(const tessora::base::Uuid& uuid) const noexcept;
};
