#pragma once
// Unpacks an update archive (tar, xz-compressed) from an open descriptor into a folder: the
// self-updater's stand-in for mounting an image, also timed by the benchmarks. Only files,
// folders and symbolic links are made, with their modes but never their owners; absolute names,
// ".." and writing through an unpacked link are refused. Thread: any; blocks while it unpacks.
// A failure returns "archive: <why>", at most 300 characters; what was unpacked stays for the
// caller to remove.

#include <filesystem>
#include <string>

#include "base/Expected.h"

namespace tessora::update {

// Reads `fd` from its start (it is rewound first), so the bytes unpacked are the ones hashed
// before; the caller keeps owning it. `into` must be an existing, empty folder.
base::Expected<void, std::string> extractArchive(int fd, const std::filesystem::path& into);

}  // namespace tessora::update
