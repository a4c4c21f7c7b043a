#pragma once
// Strict base64 (RFC 4648 section 4) and base64url (section 5). Decoding refuses anything but the
// canonical form: wrong characters, whitespace, missing or extra padding and non-zero pad bits
// all yield nullopt. base64url is written without padding and read with or without it.
// Thread: any.

#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tessora::base {

std::string encodeBase64(ByteView bytes) noexcept;
std::optional<Bytes> decodeBase64(std::string_view text) noexcept;

std::string encodeBase64Url(ByteView bytes) noexcept;
std::optional<Bytes> decodeBase64Url(std::string_view text) noexcept;

}  // namespace tessora::base
