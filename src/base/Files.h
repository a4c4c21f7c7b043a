#pragma once
// Files that hold user data: atomic replacement, the check every stored file name passes before
// it becomes a path component, and moving to the desktop's trash.
// Thread: any; every function blocks on the file system. Failures come back as FileError, and a
// failed call leaves no temporary or half-written file behind.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora::base {

enum class FileError {
    notFound,
    accessDenied,
    noSpace,
    invalidName,
    otherFileSystem,
    ioFailure,
    tooLarge,  // above the cap the reader set
};

// German text for users and logs.
std::string describe(FileError error);
// The errno a kind stands for (the inverse of how errors are sorted into kinds; EFBIG for
// tooLarge), for callers that report an std::error_code.
std::error_code errorCode(FileError error);
// The kind an errno belongs to, as every function here sorts them.
FileError fileErrorOf(int errnoValue);

// Writes a temporary file beside `path` with its final mode, fsyncs it, renames it over `path`
// and fsyncs the folder: a reader sees the old or the new content, never a mix. The folder must
// exist. `mode` is set exactly (the umask does not narrow it) before any byte is written. When
// only the folder's fsync fails, the new content is in place but reported as ioFailure.
Expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, ByteView bytes,
                                              mode_t mode = 0600);
Expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                              std::string_view text, mode_t mode = 0600);

Expected<Bytes, FileError> readFile(const std::filesystem::path& path);
// The same for outside files: only a regular file is read (a FIFO or a device is ioFailure, and
// opening never blocks), and more than `maxBytes` is tooLarge before anything large is allocated.
Expected<Bytes, FileError> readFile(const std::filesystem::path& path, std::size_t maxBytes);
// The same for a file the caller opened (and keeps owning), read from its current offset.
Expected<Bytes, FileError> readOpenFile(int fd, std::size_t maxBytes);

// Creates `folder` and the folders above it that are missing, each with mode 0700 (the XDG
// folders and everything we keep under them are private). The errno of a failure comes back as
// it is, ENOTDIR when something other than a folder stands in the way.
std::error_code createPrivateFolders(const std::filesystem::path& folder);

// openat2 of `path` below the folder descriptor `folder`, following no link in any component
// and never leaving the folder (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS): a link planted in a tree
// we unpack or stage fails with ELOOP instead of being read or written through. O_CLOEXEC is
// added; an interrupted call is repeated. The descriptor, or -1 with errno.
int openBeneath(int folder, const std::string& path, std::uint64_t flags, std::uint64_t mode = 0);

// A name read from a stored document may become one path component only when this holds:
// not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(std::string_view name);

// Moves the file or folder into the user's home trash ($XDG_DATA_HOME/Trash, freedesktop layout
// with its .trashinfo) and returns where it went. A name already in the trash gets a counter
// before its extension ("report.2.pdf"). Nothing is copied: an item on another file system than
// the trash fails with otherFileSystem and stays where it is.
Expected<std::filesystem::path, FileError> moveToTrash(const std::filesystem::path& path);

}  // namespace tessora::base
