/*
 * Makes, reads and writes 16-byte UUIDs. Uuid::parse fills the bytes in the order in which text
 * writes them, so parsing the output of text gives back an equal value. The JSON readers go
 * through asString and parse and turn a failure into a JsonReadError, while the hash folds the
 * bytes into one word for hashed containers.
 */
#include "base/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>

namespace tessora::base {

namespace {

// Offsets of the hyphens in the 8-4-4-4-12 form.
constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

Uuid Uuid::random() {
    Bytes16 bytes;
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; filled keeps
    // what has arrived, and the next round asks for the rest.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "Tessora: keine Zufallszahlen vom Kernel (%s)\n",
                         std::strerror(errno));
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    // The high nibble is replaced and the low one stays random, so 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes16 bytes{};
    // Counts hex digits without the hyphens: 36 characters less 4 leave 32, so nibble / 2 ends at
    // 15.
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is the high half: "E6" stores 0xE0, then ORs in 0x06. This
        // relies on bytes starting at zero.
        const int shifted = nibble % 2 == 0 ? value << 4 : value;
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | shifted);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Hyphens before these bytes land at text offsets 8, 13, 18 and 23, where parse expects
        // them.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += hex[m_bytes[i] >> 4];
        out += hex[m_bytes[i] & 0x0F];
    }
    return out;
}

Expected<Uuid, JsonReadError> uuidFromJson(const nlohmann::json& value) {
    auto text = asString(value);
    if (!text) {
        return unexpected(text.error());
    }
    auto uuid = Uuid::parse(*text);
    if (!uuid) {
        return unexpected(JsonReadError::wrongKind);
    }
    return *uuid;
}

Expected<Uuid, JsonReadError> getUuid(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return unexpected(JsonReadError::missing);
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return unexpected(JsonReadError::missing);
    }
    return uuidFromJson(*it);
}

}  // namespace tessora::base

std::size_t std::hash<tessora::base::Uuid>::operator()(
    const tessora::base::Uuid& uuid) const noexcept {
    // The bytes are random already; folding the two halves is enough.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, uuid.bytes().data(), 8);
    std::memcpy(&low, uuid.bytes().data() + 8, 8);
    // A plain XOR would give 0 whenever both halves are equal; multiplying one of them first
    // avoids that.
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
