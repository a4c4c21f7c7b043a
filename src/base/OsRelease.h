#pragma once
// The system's own name for itself: PRETTY_NAME of os-release(5). Thread: any; reads files.

#include <optional>
#include <string>
#include <string_view>

namespace tessora::base {

// PRETTY_NAME of an os-release text: unquoted as os-release(5) says ("…" with \" \\ \$ \`
// escapes, or '…' as it is), malformed lines skipped; none when no line gives it.
std::optional<std::string> osReleasePrettyName(std::string_view text);

// PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release; none without one.
std::optional<std::string> osReleasePrettyName();

}  // namespace tessora::base
