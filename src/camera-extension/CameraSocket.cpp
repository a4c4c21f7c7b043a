/*
 * Opens the extension's listening socket and removes its file afterwards. listen makes the
 * directory private, clears away a socket file that refuses connections, binds, narrows the file's
 * mode and only then starts listening. The resulting object owns descriptor and path together; a
 * move hands over both and leaves the source with an empty path, so the source's destructor does
 * not touch the file.
 */
#include "camera-extension/CameraSocket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessora::camera {

namespace {

using base::unexpected;

constexpr int backlog = 8;

CameraSocketFailure failure(int errnoValue) { return {CameraSocketError::system, errnoValue}; }

// Ours and private: created 0700 when missing, tightened to 0700 when ours and looser.
base::Expected<void, CameraSocketFailure> prepareDirectory(const std::string& directory) {
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return unexpected(failure(errno));
    }
    struct stat info {};
    // lstat does not follow a symlink, so a link fails the S_ISDIR test even when it points to a
    // directory of ours.
    if (::lstat(directory.c_str(), &info) != 0) {
        return unexpected(failure(errno));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return unexpected(CameraSocketFailure{CameraSocketError::directoryUnusable});
    }
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset just as 0755 is.
    if ((info.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
        return unexpected(failure(errno));
    }
    return {};
}

UniqueFd seqpacketSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

}  // namespace

std::string describe(CameraSocketError error) {
    switch (error) {
    case CameraSocketError::noRuntimeDir: return "XDG_RUNTIME_DIR fehlt";
    case CameraSocketError::directoryUnusable: return "Socket-Ordner unbrauchbar";
    case CameraSocketError::pathTooLong: return "Socket-Pfad zu lang";
    case CameraSocketError::pathOccupied: return "Socket-Pfad belegt";
    case CameraSocketError::alreadyRunning: return "läuft schon";
    case CameraSocketError::system: return "Systemfehler";
    }
    // Reached only when error holds a value outside the enumerators.
    return "unbekannter Fehler";
}

std::string CameraSocketFailure::logText() const {
    if (error == CameraSocketError::system) {
        return describe(error) + ": " + std::strerror(errnoValue);
    }
    return describe(error);
}

base::Expected<std::string, CameraSocketError> socketDirectory(
    const std::optional<std::string>& option, const char* xdgRuntimeDir) {
    if (option) {
        // An empty option is an error and does not fall back to XDG_RUNTIME_DIR.
        if (option->empty()) {
            return unexpected(CameraSocketError::directoryUnusable);
        }
        return *option;
    }
    // A relative value is invalid by the XDG rules and ignored like a missing one.
    if (xdgRuntimeDir == nullptr || xdgRuntimeDir[0] != '/') {
        return unexpected(CameraSocketError::noRuntimeDir);
    }
    return std::string(xdgRuntimeDir) + "/tessora";
}

base::Expected<CameraSocket, CameraSocketFailure> CameraSocket::listen(const std::string& directory) {
    const std::string path = directory + "/camera.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the terminating NUL, which the memcpy copies too: with the 108 bytes
    // of Linux, a path of 107 characters still fits.
    if (path.size() >= sizeof address.sun_path) {
        return unexpected(CameraSocketFailure{CameraSocketError::pathTooLong});
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (auto prepared = prepareDirectory(directory); !prepared) {
        return unexpected(prepared.error());
    }

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return unexpected(CameraSocketFailure{CameraSocketError::pathOccupied});
        }
        // Non-blocking, so a wedged extension with a full backlog cannot stall this start;
        // it counts as running.
        UniqueFd probe = seqpacketSocket();
        if (!probe) {
            return unexpected(failure(errno));
        }
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                0 ||
            errno == EAGAIN) {
            return unexpected(CameraSocketFailure{CameraSocketError::alreadyRunning});
        }
        // ECONNREFUSED means that the file is there but nobody listens, and only then is it
        // unlinked. Any other error leaves the file alone and is returned.
        if (errno != ECONNREFUSED || ::unlink(path.c_str()) != 0) {
            return unexpected(failure(errno));
        }
    } else if (errno != ENOENT) {
        return unexpected(failure(errno));
    }

    CameraSocket socket;
    socket.m_fd = seqpacketSocket();
    if (!socket.m_fd ||
        ::bind(socket.m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return unexpected(failure(errno));
    }
    // Set only after bind has created the file, so a failed bind leaves the destructor nothing to
    // remove. Until the inode is stored below, removeOwnFile would not recognise the file, which
    // is why the error branch unlinks it directly.
    socket.m_path = path;
    struct stat bound {};
    // The directory is private, so nobody reaches the socket before its mode is narrowed.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &bound) != 0 ||
        ::listen(socket.m_fd.get(), backlog) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(path.c_str());
        return unexpected(failure(error));
    }
    socket.m_inode = bound.st_ino;
    socket.m_device = bound.st_dev;
    // The move into the result empties the local path, so the local's destructor leaves the file
    // in place.
    return socket;
}

// Clearing the path at the end makes a second call do nothing.
void CameraSocket::removeOwnFile() {
    struct stat info {};
    if (!m_path.empty() && ::lstat(m_path.c_str(), &info) == 0 && info.st_ino == m_inode &&
        info.st_dev == m_device) {
        ::unlink(m_path.c_str());
    }
    m_path.clear();
}

CameraSocket::~CameraSocket() { removeOwnFile(); }

// std::exchange leaves other with an empty path for certain; a plain string move would not promise
// that.
CameraSocket::CameraSocket(CameraSocket&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_path(std::exchange(other.m_path, {})),
      m_inode(other.m_inode), m_device(other.m_device) {}

CameraSocket& CameraSocket::operator=(CameraSocket&& other) noexcept {
    if (this != &other) {
        // Must run before the members are overwritten, while path and inode still describe the old
        // file. The self-assignment check keeps an object from deleting its own live socket file.
        removeOwnFile();
        m_fd = std::move(other.m_fd);
        m_path = std::exchange(other.m_path, {});
        m_inode = other.m_inode;
        m_device = other.m_device;
    }
    return *this;
}

}  // namespace tessora::camera
