#pragma once
// Copies a checked tree to a new place without following any link: files through
// copy_file_range, links made anew with their target text, modes set once the contents are in
// (a folder's after everything below it), then the file system synced. The self-updater stages
// with it. Thread: any; blocks. A failure gives the errno and leaves the partial copy for the
// caller to remove.

#include <filesystem>
#include <system_error>

namespace tessora::update {

// `to` must not exist; its parent must. Only folders, regular files and links are copied;
// anything else fails with ENOTSUP.
std::error_code copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tessora::update
