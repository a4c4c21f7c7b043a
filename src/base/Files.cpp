/*
 * Does blocking file work directly on POSIX calls and turns their failures into FileError. A
 * failing call leaves its reason in errno, lastError() picks it up at once, and fromErrno() sorts
 * it into a kind. Local Fd and RemoveOnExit objects undo half-done work on an early return, until
 * release() marks the result as final. Replacing a file and moving one to the trash follow the
 * same order: claim a name, write and close the helper file, then let a rename make the change
 * visible.
 */
#include "base/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/HostClock.h"

namespace tessora::base {

namespace fs = std::filesystem;

namespace {

// Longest stored name we build ourselves; leaves room for ".trashinfo" and temp suffixes
// within NAME_MAX (255).
constexpr std::size_t maxBuiltNameLength = 200;
constexpr std::size_t readChunk = 64 * 1024;
// Bounds the search in moveToTrash, and with it the counter suffix: ".10000" is 6 bytes, which
// trashName relies on when it works out the room left for the stem.
constexpr int maxTrashCandidates = 10000;

// Several errnos share one kind, so the exact cause is lost here. ENOTDIR counts as notFound
// because a path that runs through a plain file names nothing that exists. Codes without a case,
// such as EIO or the ELOOP of a refused link, end up as ioFailure.
FileError fromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileError::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileError::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return FileError::noSpace;
    case ENAMETOOLONG:
        return FileError::invalidName;
    case EXDEV:
        return FileError::otherFileSystem;
    default:
        return FileError::ioFailure;
    }
}

// Must be called before anything else that may set errno, cleanup calls included.
Unexpected<FileError> lastError() { return unexpected(fromErrno(errno)); }

// Sole owner of a descriptor. Copying is deleted because two owners would close the same number
// twice, and by then it may belong to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    // close() is where delayed write errors (NFS, quota) surface, so callers check it.
    bool close() {
        // The member is cleared before the call so that the destructor cannot close the number
        // again. Linux has released the descriptor even when close() reports EINTR, so that case
        // counts as closed and is not retried.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int m_fd;
};

// Removes the file at `path` when it goes out of scope, unless released.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnExit() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void release() { m_path.clear(); }

private:
    std::string m_path;
};

// write() may accept only part of the data, so the loop goes on from `done` until everything is
// out. On false, errno still holds the cause for lastError(). Empty input succeeds without a call.
bool writeAll(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Encodes byte by byte for the Path line of a trash record: a space (0x20) becomes "%20", and a
// UTF-8 "ü" (0xC3 0xBC) becomes "%C3%BC". Slashes stay, so the path keeps its structure, and a
// newline becomes "%0A", so a file name cannot add a line to the record.
std::string percentEncodePath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and `c
    // >> 4` would index outside the table.
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                           c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

// A relative or empty XDG_DATA_HOME is treated as unset and HOME is tried next; with neither
// absolute there is no trash, reported as notFound.
Expected<fs::path, FileError> homeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return fs::path(dataHome) / "Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / "Trash";
    return unexpected(FileError::notFound);
}

Expected<void, FileError> makeFolders(const fs::path& folder) {
    const std::error_code error = createPrivateFolders(folder);
    if (!error) return {};
    if (error == std::errc::not_a_directory) return unexpected(FileError::notFound);
    return unexpected(fromErrno(error.value()));
}

// "name", then "name.2", … with the counter before a short extension so the copy still opens
// with the same program.
std::string trashName(const std::string& name, int counter, bool isFolder) {
    std::string stem = name;
    std::string extension;
    const std::size_t dot = name.rfind('.');
    // Only a last dot that is not the first character, with at most 16 bytes from the dot on,
    // starts an extension. "report.pdf" with counter 2 gives "report.2.pdf", while ".profile"
    // gives ".profile.2". Folders take the counter at the very end.
    if (!isFolder && dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string suffix = counter > 1 ? "." + std::to_string(counter) : std::string();
    // Cannot wrap below zero: the suffix takes at most 6 bytes and the extension at most 16, so
    // the stem keeps at least 178 of the 200. Only the stem is shortened, which keeps counter and
    // extension whole.
    const std::size_t room = maxBuiltNameLength - suffix.size() - extension.size();
    if (stem.size() > room) stem.resize(room);
    return stem + suffix + extension;
}

// rename without replacing; file systems without RENAME_NOREPLACE get a check first.
int renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Only EINVAL leads to the fallback. Other errors go back in errno, where moveToTrash tells
    // EEXIST (try the next name) from the rest (give up).
    if (errno != EINVAL) return -1;
    struct stat existing {};
    if (::lstat(to, &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

}  // namespace

std::string describe(FileError error) {
    switch (error) {
    case FileError::notFound:
        return "Die Datei oder der Ordner wurde nicht gefunden.";
    case FileError::accessDenied:
        return "Der Zugriff auf die Datei wurde verweigert.";
    case FileError::noSpace:
        return "Auf dem Datenträger ist nicht genug Platz.";
    case FileError::invalidName:
        return "Der Dateiname ist ungültig.";
    case FileError::otherFileSystem:
        return "Das Objekt liegt auf einem anderen Dateisystem als der Papierkorb.";
    case FileError::ioFailure:
        return "Die Datei konnte nicht gelesen oder geschrieben werden.";
    case FileError::tooLarge:
        return "Die Datei ist zu groß.";
    }
    return "Unbekannter Dateifehler.";
}

FileError fileErrorOf(int errnoValue) { return fromErrno(errnoValue); }

// Gives one representative errno per kind, so a round trip may change the code: EROFS becomes
// accessDenied and comes back as EACCES.
std::error_code errorCode(FileError error) {
    int code = EIO;
    switch (error) {
    case FileError::notFound: code = ENOENT; break;
    case FileError::accessDenied: code = EACCES; break;
    case FileError::noSpace: code = ENOSPC; break;
    case FileError::invalidName: code = ENAMETOOLONG; break;
    case FileError::otherFileSystem: code = EXDEV; break;
    case FileError::ioFailure: code = EIO; break;
    case FileError::tooLarge: code = EFBIG; break;
    }
    return {code, std::generic_category()};
}

// Walks from the root down and tries mkdir first, so a folder that another process creates at the
// same moment is simply accepted through EEXIST. Existing folders keep their mode. An empty path
// creates nothing and succeeds.
std::error_code createPrivateFolders(const fs::path& folder) {
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return {errno, std::generic_category()};
        struct stat info {};
        // stat rather than lstat, so a link that leads to a folder is accepted as one.
        if (::stat(partial.c_str(), &info) != 0) return {errno, std::generic_category()};
        if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

Expected<void, FileError> writeFileAtomically(const fs::path& path, ByteView bytes, mode_t mode) {
    const std::string name = path.filename().string();
    if (!isSafeFileName(name)) return unexpected(FileError::invalidName);
    fs::path folder = path.parent_path();
    // A bare "notes.txt" has no parent path; it is written through "./.notes.txt.XXXXXX" in the
    // current folder.
    if (folder.empty()) folder = ".";

    // Opened first so a missing folder fails before anything is created, and so the fsync after
    // the rename reaches the folder we wrote into.
    Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid()) return lastError();

    // The temporary file has to be in the target's folder because rename works only within one
    // file system. Cutting the name to 200 bytes keeps the result at 208, below NAME_MAX.
    std::string temp = (folder / ("." + name.substr(0, maxBuiltNameLength) + ".XXXXXX")).string();
    Fd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file.valid()) return lastError();
    // Created after mkostemp has replaced the X's, so it holds the real name. In the returns
    // below, the error value is built before this destructor runs, so its unlink cannot disturb
    // the errno being reported.
    RemoveOnExit removeTemp(temp);

    // fchmod ignores the umask, and doing it before the first byte means the content is never
    // readable under a wider mode than the caller asked for.
    if (::fchmod(file.get(), mode & 07777) != 0) return lastError();
    if (!writeAll(file.get(), bytes)) return lastError();
    // Has to come before the rename: otherwise a crash could leave the new name pointing at
    // content that never reached the disk.
    if (::fsync(file.get()) != 0) return lastError();
    if (!file.close()) return lastError();
    if (::rename(temp.c_str(), path.c_str()) != 0) return lastError();
    removeTemp.release();

    if (::fsync(folderFd.get()) != 0) return lastError();
    return {};
}

Expected<void, FileError> writeFileAtomically(const fs::path& path, std::string_view text,
                                              mode_t mode) {
    return writeFileAtomically(path, asBytes(text), mode);
}

Expected<Bytes, FileError> readFile(const fs::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return lastError();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return lastError();
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) return unexpected(FileError::ioFailure);

    Bytes content;
    // The size is only a hint for the allocation. Files under /proc report 0 yet have content, so
    // the loop reads until read() returns 0.
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    for (;;) {
        content.resize(used + readChunk);
        const ssize_t n = ::read(file.get(), content.data() + used, readChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

Expected<Bytes, FileError> readFile(const fs::path& path, std::size_t maxBytes) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait. The type can be checked
    // only once the file is open, which readOpenFile does.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return lastError();
    return readOpenFile(file.get(), maxBytes);
}

Expected<Bytes, FileError> readOpenFile(int fd, std::size_t maxBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return lastError();
    if (!S_ISREG(info.st_mode)) return unexpected(FileError::ioFailure);
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return unexpected(FileError::tooLarge);
    // An empty file starts with an empty buffer, which the loop enlarges before its first read; a
    // read of length 0 would return 0 and pass for the end of the file.
    Bytes content(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    for (;;) {
        // the file may have grown since fstat: one byte more than the cap is enough to know
        if (used == content.size()) {
            if (used > maxBytes) return unexpected(FileError::tooLarge);
            content.resize(std::min(used + readChunk, maxBytes + 1));
            if (used == content.size()) return unexpected(FileError::tooLarge);
        }
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > maxBytes) return unexpected(FileError::tooLarge);
    content.resize(used);
    return content;
}

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Claims a free name by creating its info file, then renames the item to that name. Each failed
// attempt takes its own info file away again, and the item itself is touched only by the final
// rename.
Expected<fs::path, FileError> moveToTrash(const fs::path& path) {
    std::error_code failure;
    fs::path source = fs::absolute(path, failure).lexically_normal();
    if (failure) return unexpected(FileError::notFound);
    if (!source.has_filename()) source = source.parent_path();  // "folder/" names the folder
    const std::string name = source.filename().string();
    // Also stops "/", whose file name is still empty after the step to its parent.
    if (!isSafeFileName(name)) return unexpected(FileError::invalidName);

    struct stat item {};
    // lstat, so a link is trashed as a link and its target stays put. A missing item fails here,
    // before any trash folder is created.
    if (::lstat(source.c_str(), &item) != 0) return lastError();
    const bool isFolder = S_ISDIR(item.st_mode);

    const auto trash = homeTrash();
    if (!trash) return unexpected(trash.error());
    const fs::path files = *trash / "files";
    const fs::path infos = *trash / "info";
    if (auto made = makeFolders(files); !made) return unexpected(made.error());
    if (auto made = makeFolders(infos); !made) return unexpected(made.error());

    const std::string info = "[Trash Info]\nPath=" + percentEncodePath(source.string()) +
                             "\nDeletionDate=" + HostClock::localTimeText("%Y-%m-%dT%H:%M:%S") + "\n";

    for (int counter = 1; counter <= maxTrashCandidates; ++counter) {
        const std::string candidate = trashName(name, counter, isFolder);
        const fs::path infoPath = infos / (candidate + ".trashinfo");
        // The info file comes first and with O_EXCL: it reserves the name against other
        // programs trashing at the same time, and a crash leaves an info without a file rather
        // than an unexplained file in the trash.
        Fd infoFile(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!infoFile.valid()) {
            if (errno == EEXIST) continue;
            return lastError();
        }
        RemoveOnExit removeInfo(infoPath.string());
        if (!writeAll(infoFile.get(), asBytes(info)) || !infoFile.close()) return lastError();

        const fs::path target = files / candidate;
        if (renameNoReplace(source.c_str(), target.c_str()) == 0) {
            removeInfo.release();
            return target;
        }
        // Leaving this round runs removeInfo, which deletes the info file just written, and the
        // next counter is tried.
        if (errno == EEXIST) continue;  // a file without its info is in the way
        return lastError();            // EXDEV: we never copy across file systems
    }
    return unexpected(FileError::ioFailure);
}

int openBeneath(int folder, const std::string& path, std::uint64_t flags, std::uint64_t mode) {
    open_how how{};
    // Starts zeroed because openat2 refuses values it does not know. It also answers EINVAL to a
    // non-zero mode without O_CREAT or O_TMPFILE, so callers pass a mode only when they create a
    // file.
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace tessora::base
