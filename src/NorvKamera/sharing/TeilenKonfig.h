#pragma once
// The two build-time addresses of sharing, from the CMake cache: the sharing service's built-in
// base address (TESSORA_TEILEN_BASIS) and the web host of the listen page (TESSORA_HOEREN_HOST).
// Included only by the sharing library's own sources, which the build gives both values.

#include <string_view>

#if !defined(TESSORA_TEILEN_BASIS) || !defined(TESSORA_HOEREN_HOST)
#error "the build sets TESSORA_TEILEN_BASIS and TESSORA_HOEREN_HOST"
#endif

namespace tessora::TeilenKonfig {

inline constexpr std::string_view basis = TESSORA_TEILEN_BASIS;
inline constexpr std::string_view hoerenHost = TESSORA_HOEREN_HOST;

}  // namespace tessora::TeilenKonfig
