/*
 * Converts bytes to base64 text and back, with one encoder and one decoder serving both alphabets.
 * The public functions only pick the alphabet or its table and the padding rule. The tables are
 * built at compile time from the same strings the encoder indexes, so both directions agree on
 * each character. Decoding settles padding and length first, then translates characters, then
 * checks the leftover bits; a failure at any stage discards the bytes gathered so far.
 */
#include "base/Base64.h"

#include <array>
#include <cstdint>

namespace tessora::base {
namespace {

constexpr std::string_view standardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Lies outside 0 to 63, so it cannot be mistaken for a decoded value.
constexpr std::int8_t invalid = -1;
using DecodeTable = std::array<std::int8_t, 256>;

// Inverts an alphabet: the slot of each of its characters holds the 6-bit value, and the other
// slots stay invalid, '=' included.
constexpr DecodeTable makeDecodeTable(std::string_view alphabet) {
    DecodeTable table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr DecodeTable standardTable = makeDecodeTable(standardAlphabet);
constexpr DecodeTable urlTable = makeDecodeTable(urlAlphabet);

enum class Padding { required, optional };

std::string encode(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as a sum because size() - 3 would wrap around for inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // Bytes 4d 61 6e split into 19, 22, 5 and 46, giving "TWFu".
        const std::uint32_t group =
            std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        text += alphabet[group >> 18 & 0x3f];
        text += alphabet[group >> 12 & 0x3f];
        text += alphabet[group >> 6 & 0x3f];
        text += alphabet[group & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The absent bytes count as zero bits: 4d alone gives 19 and 16, so "TQ==" when padded.
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        text += alphabet[group >> 18 & 0x3f];
        text += alphabet[group >> 12 & 0x3f];
        if (pad) text += "==";
    } else if (rest == 2) {
        const std::uint32_t group =
            std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
        text += alphabet[group >> 18 & 0x3f];
        text += alphabet[group >> 12 & 0x3f];
        text += alphabet[group >> 6 & 0x3f];
        if (pad) text += '=';
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text, const DecodeTable& table, Padding padding) {
    // Only the last quantum may carry padding, and only one or two '='. A third '=' stays in
    // the body and fails the table lookup below.
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    if (pads > 0 && text.size() % 4 != 0) return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - pads);
    const std::size_t tail = body.size() % 4;
    if (pads == 0) {
        // One leftover character holds only 6 bits, too few for a byte, so it fails even where
        // padding is optional.
        if (padding == Padding::required ? tail != 0 : tail == 1) return std::nullopt;
    } else if (tail != 4 - pads) {
        return std::nullopt;
    }

    Bytes bytes;
    bytes.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    std::size_t count = 0;
    for (const char c : body) {
        // char may be signed; without the cast a byte above 0x7f could become a huge index.
        const std::int8_t value = table[static_cast<unsigned char>(c)];
        if (value == invalid) return std::nullopt;
        group = group << 6 | std::uint32_t(value);
        if (++count == 4) {
            bytes.push_back(std::uint8_t(group >> 16));
            bytes.push_back(std::uint8_t(group >> 8));
            bytes.push_back(std::uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    // The bits below the last whole byte must be zero, or two texts would decode the same.
    if (count == 2) {
        // Two characters carry 12 bits, 8 of data and 4 spare: "TQ" gives 0x4d0 and yields 4d,
        // while "TR" gives 0x4d1 and is refused.
        if ((group & 0x0f) != 0) return std::nullopt;
        bytes.push_back(std::uint8_t(group >> 4));
    } else if (count == 3) {
        if ((group & 0x03) != 0) return std::nullopt;
        bytes.push_back(std::uint8_t(group >> 10));
        bytes.push_back(std::uint8_t(group >> 2));
    }
    return bytes;
}

}  // namespace

std::string encodeBase64(ByteView bytes) noexcept {
    return encode(bytes, standardAlphabet, true);
}

std::optional<Bytes> decodeBase64(std::string_view text) noexcept {
    return decode(text, standardTable, Padding::required);
}

std::string encodeBase64Url(ByteView bytes) noexcept {
    return encode(bytes, urlAlphabet, false);
}

std::optional<Bytes> decodeBase64Url(std::string_view text) noexcept {
    return decode(text, urlTable, Padding::optional);
}

}  // namespace tessora::base
