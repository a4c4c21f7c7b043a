#pragma once
// Where an installation of the program lives: a prefix of its own (`cmake --install … --prefix
// …/Tessora`), never a shared one such as /usr, /usr/local, ~/.local or /opt. The complete
// removal and the updater both delete or replace such a prefix as a whole, so both ask here.
// Pure functions on the path's text; nothing touches the disk.

#include <filesystem>
#include <optional>

namespace tessora::base::InstallPlace {

// The prefix's last component (after lexical normalisation, a trailing "/" ignored) is
// "Tessora" or "tessora".
bool isOwnPrefix(const std::filesystem::path& prefix);

// The prefix of an executable in <prefix>/bin/ when that prefix is our own; none otherwise
// (a relative path, an executable outside a bin/ folder, a shared prefix).
std::optional<std::filesystem::path> ownPrefixOf(const std::filesystem::path& executable);

// A tree's one name: absolute (against the working folder), normalised, without a trailing "/"
// ("/a/Tessora/" and "/a/./Tessora" are "/a/Tessora"), so its folder and last component are
// those of the tree itself. The root stays "/".
std::filesystem::path treePath(const std::filesystem::path& path);

}  // namespace tessora::base::InstallPlace
