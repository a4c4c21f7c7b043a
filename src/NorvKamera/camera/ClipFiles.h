#pragma once
// The files of a clip: it is written into a hidden ".<UUID>.mp4" beside its name and takes the
// name only once it is complete, never over an existing file, so neither a name that is already
// taken nor a clip cut off at quit ever costs the user a file. Thread: any (plain file calls);
// failures come back as std::error_code. Nothing here touches a file it did not create, apart
// from the sweep of hidden leftovers.

#include <filesystem>
#include <system_error>

#include "base/Expected.h"

namespace tessora::clipfiles {

// A new empty hidden file "." + upper-case UUID + ".mp4" in `folder`, created exclusively.
base::Expected<std::filesystem::path, std::error_code> createHidden(
    const std::filesystem::path& folder);

// True for exactly "." + 36-character upper-case UUID + ".mp4".
bool isHiddenName(const std::string& name);

// Removes the regular files in `folder` named like createHidden()'s: with one recorder a process
// and one process a user, any that exist are what an ended process left. Errors are ignored.
void removeLeftovers(const std::filesystem::path& folder);

// Gives `hidden` the name `wanted` without replacing anything: on a taken name it tries
// "<stem> 2<ext>" … "<stem> 99<ext>". Returns the name given; `hidden` is gone then.
base::Expected<std::filesystem::path, std::error_code> publish(
    const std::filesystem::path& hidden, const std::filesystem::path& wanted);

}  // namespace tessora::clipfiles
