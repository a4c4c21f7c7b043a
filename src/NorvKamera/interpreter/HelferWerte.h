#pragma once
// Reading the helpers' lines: bytes decoded as UTF-8 with U+FFFD for every invalid sequence, and
// the loose value rules of the line protocol (a number also as a boolean, integers truncated,
// values of another kind absent), and the Base64 float samples of a speech reply.
// Thread: any; pure functions. Nothing throws; what cannot be read is nullopt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tessora {

// The member `key` as a number: a JSON number, or a boolean as 1 or 0; non-finite is absent.
std::optional<double> helferZahl(const nlohmann::json& objekt, std::string_view key);
// As a number truncated toward zero; outside the 64-bit signed range it is absent.
std::optional<std::int64_t> helferGanzzahl(const nlohmann::json& objekt, std::string_view key);
// As text.
std::optional<std::string> helferText(const nlohmann::json& objekt, std::string_view key);

// Strict standard Base64 of little-endian 32-bit floats; bytes after the last whole sample are
// ignored. None when the text is no strict Base64.
std::optional<std::vector<float>> pcmAusBase64(std::string_view text);

}  // namespace tessora
