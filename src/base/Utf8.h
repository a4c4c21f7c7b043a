#pragma once
// Bytes from outside (a helper's output, a pipe) as UTF-8 text. Thread: any; a pure function.

#include <string>
#include <string_view>

namespace tessora::base {

// Valid UTF-8 passes unchanged; each maximal invalid subpart becomes one U+FFFD, following the
// Unicode recommendation.
std::string alsUtf8(std::string_view bytes);

}  // namespace tessora::base
