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

// Removes a tree of ours (a download, an unpacked or staged tree) whatever modes it carries: its
// folders get owner rwx first, without following links, since a folder the manifest gives 0555
// would keep its entries from removal. Best effort; nothing is reported.
void removeTree(const std::filesystem::path& path);

}  // namespace tessora::update
