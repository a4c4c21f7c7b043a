#pragma once
// Whether the system's loader resolves every program and library of a tree: each regular file
// that starts with "\x7fELF" is listed by our own loader (`<PT_INTERP> --list <file>`), which
// maps its libraries without running it. The self-updater calls it on a tree whose signed
// manifest has passed. Thread: any; blocks while the loader runs.

#include <filesystem>
#include <optional>
#include <string>

#include "base/Expected.h"

namespace tessora::update {

// The interpreter this process was started with (its PT_INTERP), such as
// /lib64/ld-linux-x86-64.so.2; nullopt for a static program.
std::optional<std::filesystem::path> ownLoader();

// Fails with the first refusing loader's output (stdout then stderr, trimmed, at most 300
// characters), or the reason it could not run.
base::Expected<void, std::string> checkLoaderResolves(const std::filesystem::path& tree);

// The text trimmed of white space and line breaks at both ends and cut to 300 characters,
// never inside one; invalid UTF-8 counts as empty.
std::string toolMessage(std::string_view output);

}  // namespace tessora::update
