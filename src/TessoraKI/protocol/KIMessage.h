#pragma once
// One status line of the image helper: what the helper writes on its standard output and the
// application reads back, so both sides share this one definition. Thread: any; plain values and
// pure functions. A line that does not decode is none, never an error: other output is allowed.

#include <optional>
#include <string>
#include <string_view>

namespace tessora::ki {

// Every status line starts with these five bytes; other lines on the helper's output are not ours.
inline constexpr std::string_view kiLinePrefix = "TSKI ";

struct KIMessage {
    enum class Kind { status, progress, done, failed };

    Kind kind = Kind::status;
    std::optional<double> fraction{};  // 0…1, progress lines
    std::optional<std::string> text{};  // failed lines
    std::optional<bool> ready{};        // the answer of `status`

    bool operator==(const KIMessage&) const = default;
};

// "status", "progress", "done", "failed".
std::string_view kindText(KIMessage::Kind kind);

// The whole line: prefix, the compact JSON object with the members present (kind, fraction, text,
// ready in this order; absent ones left out) and a line feed. A fraction without a JSON form
// leaves the prefix and the line feed alone, which no reader decodes.
std::string encode(const KIMessage& message);

// The message of one line (without its line feed): none without the prefix, for JSON that is no
// object, without a known "kind", or when an optional member has the wrong kind. Null counts as
// absent; keys are matched by name in any order.
std::optional<KIMessage> decodeKIMessage(std::string_view line);

}  // namespace tessora::ki
