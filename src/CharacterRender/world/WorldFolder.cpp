/*
 * Reads one file, named relative to a world's folder, into memory. `loader` binds the folder and
 * the link rule into a callable. Each call checks the name, opens the folder afresh, lets the
 * kernel resolve the name beneath it, then checks and reads the resulting descriptor. No
 * descriptor is kept between calls.
 */
#include "CharacterRender/world/WorldFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/Files.h"
#include "base/UniqueFd.h"

namespace tessora {
namespace {

using base::unexpected;

WorldFolderFailure failure(WorldFolderFailure::Kind kind, std::string_view name,
                           base::FileError error = base::FileError::ioFailure) {
    return {kind, std::string(name), error};
}

base::Expected<base::Bytes, WorldError> load(const std::filesystem::path& folder, WorldFolder::Links links,
                                             std::string_view name) {
    using Kind = WorldFolderFailure::Kind;
    if (!WorldFolder::isValidName(name)) return unexpected(failure(Kind::invalid, name));
    // `O_PATH` is enough, since this descriptor only serves as the starting point of the lookup.
    base::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        // A missing folder is reported as the requested file missing.
        if (error == ENOENT) return unexpected(failure(Kind::missing, name));
        return unexpected(failure(Kind::file, name, base::fileErrorOf(error)));
    }
    // glibc 2.36 has no wrapper for openat2
    open_how how{};
    // Without `O_NONBLOCK`, opening a FIFO that has no writer would hang before the file type can
    // be checked.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS |
                  (links == WorldFolder::Links::none ? RESOLVE_NO_SYMLINKS : 0);
    // A `string_view` need not end in NUL, which the system call requires.
    const std::string path(name);
    int fd = -1;
    do {
        fd = int(::syscall(SYS_openat2, dir.get(), path.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return unexpected(failure(Kind::missing, name));
        // `EXDEV` means the lookup would have left the folder; `ELOOP` means a refused link or too
        // many of them.
        if (error == EXDEV || error == ELOOP) return unexpected(failure(Kind::invalid, name));
        return unexpected(failure(Kind::file, name, base::fileErrorOf(error)));
    }
    base::UniqueFd file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unexpected(failure(Kind::file, name, base::fileErrorOf(errno)));
    if (!S_ISREG(info.st_mode)) return unexpected(failure(Kind::invalid, name));
    // read, not mapped: a mapped file that shrinks while read ends the process with SIGBUS
    auto bytes = base::readOpenFile(file.get(), WorldFolder::maxFileBytes);
    if (!bytes) return unexpected(failure(Kind::file, name, bytes.error()));
    return std::move(*bytes);
}

}  // namespace

bool WorldFolder::isValidName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        // "a//b" yields "a" and then an empty part, so it is refused, as is "a/" for its empty
        // last part. "a/../b" is refused too, although it would stay inside the folder.
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.size() - start : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

WorldLoader WorldFolder::loader(std::filesystem::path folder, Links links) {
    // The callable owns its path, so it may outlive the caller's argument.
    return [folder = std::move(folder), links](std::string_view name) { return load(folder, links, name); };
}

}  // namespace tessora
