#pragma once
// A copy of stored bytes that are about to be lost (unreadable, migrated), kept beside their
// file as <prefix><stamp>.json (a counter after the stamp when that name is taken), mode
// 0600, never deleted. A copy with the same prefix and the same bytes counts as kept, so a
// content is kept once. Callers log. Thread: any.

#include <filesystem>
#include <string>

#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora::base {

struct KeptCopyFailure {
    // The path (or, when no name was free, the prefix) the copy was meant for.
    std::string target;
    std::string reason;
};

// `stamp` is the caller's time text, "yyyyMMdd-HHmmss" by habit.
Expected<std::filesystem::path, KeptCopyFailure> keepCopyAside(const std::filesystem::path& folder,
                                                               const std::string& prefix,
                                                               ByteView bytes,
                                                               const std::string& stamp);

// "yyyyMMdd-HHmmss" of a wall-clock time in the local zone.
std::string copyStamp(double wallTime);

}  // namespace tessora::base
