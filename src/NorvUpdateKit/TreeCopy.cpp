/*
 * Copies a folder tree through directory descriptors and takes a tree down again. copyTree opens
 * both roots and hands them to copyFolder, which calls itself for subfolders and passes files and
 * links to their own helpers. Entries are opened by name relative to an open folder, so a path
 * swapped higher up cannot redirect the copy halfway. The first error ends the walk and travels
 * back up unchanged.
 */
#include "NorvUpdateKit/TreeCopy.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/UniqueFd.h"

namespace tessora::update {

namespace {

using base::UniqueFd;

// Reads errno, so it must run before any other call that could overwrite it; copyFolder therefore
// saves the error before it closes its listing.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Both loops work from the descriptors' own file positions. The kernel copy gets null offsets and
// so moves those positions forward, which lets the read and write loop carry on without skipping
// or repeating a byte.
std::error_code copyContents(int from, int to) {
    for (;;) {
        // One call moves at most 1 GiB and may move less, so only a result of 0 means the end: a
        // 2.5 GiB file needs at least three copying calls and a last one that returns 0.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied > 0) {
            continue;
        }
        if (copied == 0) {
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        // These four say that this pair of files cannot be copied this way, so the plain loop
        // takes over; another error, such as a full disk, would meet that loop too and is
        // returned.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
            return lastError();
        }
        break;
    }
    // A file system that cannot copy in the kernel: the plain way, from where it stopped.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return lastError();
        }
        if (got == 0) {
            return {};
        }
        // write may take fewer bytes than offered, so the rest is offered again from `done` until
        // the whole block is out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                return lastError();
            }
            done += put;
        }
    }
}

std::error_code copyFile(int fromDir, int toDir, const char* name, mode_t mode) {
    // O_NONBLOCK keeps the open from hanging if the name has become a pipe without a writer; the
    // type check below then turns it away. O_NOFOLLOW makes a link fail here.
    const UniqueFd from(::openat(fromDir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from) {
        return lastError();
    }
    struct stat status {};
    if (::fstat(from.get(), &status) != 0) {
        return lastError();
    }
    if (!S_ISREG(status.st_mode)) {
        // Swapped for something else since the listing.
        return std::make_error_code(std::errc::not_supported);
    }
    // O_EXCL refuses a name that is already there, and 0600 keeps the half-written file to its
    // owner until fchmod. The mask there drops the set-id and sticky bits: 04755 arrives as 0755.
    const UniqueFd to(
        ::openat(toDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) {
        return lastError();
    }
    if (const auto error = copyContents(from.get(), to.get())) {
        return error;
    }
    // The mode last, so a read-only or executable file is complete before it can be used.
    if (::fchmod(to.get(), mode & 0777) != 0) {
        return lastError();
    }
    return {};
}

std::error_code copyLink(int fromDir, int toDir, const char* name, off_t size) {
    // One byte more than the listed size, because readlinkat cuts a long target without an error.
    // A listed 12 gives 13 bytes: a result of 12 fits, while 13 means the target may have been
    // cut. A listed 0 gives 256 bytes.
    std::string target(static_cast<std::size_t>(size > 0 ? size : 255) + 1, '\0');
    const ssize_t length = ::readlinkat(fromDir, name, target.data(), target.size());
    if (length < 0) {
        return lastError();
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
        // Changed since the listing.
        return std::make_error_code(std::errc::not_supported);
    }
    target.resize(static_cast<std::size_t>(length));
    if (::symlinkat(target.c_str(), toDir, name) != 0) {
        return lastError();
    }
    return {};
}

// Copies the folder's entries into `toDir`; the caller sets toDir's mode afterwards.
std::error_code copyFolder(int fromDir, int toDir) {
    // fdopendir takes over a descriptor of its own, so the caller's stays open.
    const int listing = ::dup(fromDir);
    if (listing < 0) {
        return lastError();
    }
    // The duplicate shares its read position with fromDir, hence the rewind before the first
    // entry. Once fdopendir succeeds, closedir also closes the duplicate.
    DIR* folder = ::fdopendir(listing);
    if (folder == nullptr) {
        const auto error = lastError();
        ::close(listing);
        return error;
    }
    ::rewinddir(folder);
    std::error_code result;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) {
                result = lastError();
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        if (::fstatat(fromDir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            result = lastError();
            break;
        }
        if (S_ISREG(status.st_mode)) {
            result = copyFile(fromDir, toDir, entry->d_name, status.st_mode);
        } else if (S_ISLNK(status.st_mode)) {
            result = copyLink(fromDir, toDir, entry->d_name, status.st_size);
        } else if (S_ISDIR(status.st_mode)) {
            // Made with 0700 because the final mode may forbid writing: a 0555 folder could not
            // take its own entries. The real mode follows once the folder is filled.
            if (::mkdirat(toDir, entry->d_name, 0700) != 0) {
                result = lastError();
                break;
            }
            const UniqueFd from(::openat(fromDir, entry->d_name,
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const UniqueFd to(::openat(toDir, entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!from || !to) {
                result = lastError();
                break;
            }
            // Each level of depth holds three more descriptors open until it returns: source,
            // target and listing.
            result = copyFolder(from.get(), to.get());
            if (!result && ::fchmod(to.get(), status.st_mode & 0777) != 0) {
                result = lastError();
            }
        } else {
            result = std::make_error_code(std::errc::not_supported);
        }
        if (result) {
            break;
        }
    }
    ::closedir(folder);
    return result;
}

}  // namespace

std::error_code copyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) {
        return lastError();
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) {
        return lastError();
    }
    // mkdir fails if the name exists, so the copy never merges into an older tree.
    if (::mkdir(to.c_str(), 0700) != 0) {
        return lastError();
    }
    const UniqueFd target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) {
        return lastError();
    }
    if (const auto error = copyFolder(source.get(), target.get())) {
        return error;
    }
    // The root gets its mode last for the same reason as the subfolders.
    if (::fchmod(target.get(), status.st_mode & 0777) != 0) {
        return lastError();
    }
    // The copy is meant to be swapped in: it must be on disk before anything points at it.
    if (::syncfs(target.get()) != 0) {
        return lastError();
    }
    return {};
}

void removeTree(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) {
        // The root comes first, since the iterator has to open it before it can show any entry.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
        // The iterator enters a folder only on the increment after it was visited, so the rights
        // added in the body are in place by the time it is opened.
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            // is_directory follows links, so the second test keeps folders reached through a link
            // out.
            if (it->is_directory(error) && !it->is_symlink(error)) {
                fs::permissions(it->path(), fs::perms::owner_all,
                                fs::perm_options::add | fs::perm_options::nofollow, error);
                // The loop stops on a set error; clearing it lets the walk go on after a folder
                // whose mode could not be changed.
                error.clear();
            }
        }
    }
    // Runs whatever the walk achieved, and also handles a path that is a file or a link; a link is
    // removed itself, not its target.
    fs::remove_all(path, error);
}

}  // namespace tessora::update
