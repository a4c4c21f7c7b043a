#pragma once
// The corner of the camera picture where the interpreter's "AI" badge sits, shared by the choice
// record, the interpreter configuration and the subtitle picture; stored by case name.
// Thread: any; a plain value.

#include <optional>
#include <string_view>

namespace tessora {

enum class KennzeichenEcke { obenRechts, obenLinks, untenRechts };

// "obenRechts", "obenLinks", "untenRechts".
std::string_view rawValue(KennzeichenEcke ecke);
// The case of exactly that name (case-sensitive), else none.
std::optional<KennzeichenEcke> kennzeichenEckeFromText(std::string_view text);

}  // namespace tessora
