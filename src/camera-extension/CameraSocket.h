#pragma once
// The extension's listening socket, <socket-dir>/camera.sock: a directory of mode 0700 owned by
// us, a SOCK_SEQPACKET socket of mode 0600. A socket left by a dead extension is replaced; one
// that still answers means another extension runs, and this one must not start.
// Thread: main, at start-up. Failures are CameraSocketFailure values; the owner removes its socket.

#include <optional>
#include <string>

#include <sys/types.h>

#include "base/Expected.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {

enum class CameraSocketError {
    noRuntimeDir,       // neither --socket-dir nor an absolute XDG_RUNTIME_DIR
    directoryUnusable,  // not a directory of ours (a symlink, a file, another owner)
    pathTooLong,        // longer than a Unix socket address holds
    pathOccupied,       // camera.sock exists and is no socket
    alreadyRunning,     // camera.sock answers
    system,
};

// German text for logs; alreadyRunning is "läuft schon".
std::string describe(CameraSocketError error);

struct CameraSocketFailure {
    CameraSocketError error = CameraSocketError::system;
    int errnoValue = 0;  // for system
    std::string logText() const;
};

// The socket directory: the option when given, else $XDG_RUNTIME_DIR/tessora. There is no
// fallback to a shared directory such as /tmp.
base::Expected<std::string, CameraSocketError> socketDirectory(
    const std::optional<std::string>& option, const char* xdgRuntimeDir);

class CameraSocket {
public:
    static base::Expected<CameraSocket, CameraSocketFailure> listen(const std::string& directory);
    ~CameraSocket();
    CameraSocket(CameraSocket&& other) noexcept;
    CameraSocket& operator=(CameraSocket&& other) noexcept;
    CameraSocket(const CameraSocket&) = delete;
    CameraSocket& operator=(const CameraSocket&) = delete;

    int fd() const { return m_fd.get(); }  // non-blocking, close-on-exec
    const std::string& path() const { return m_path; }

private:
    CameraSocket() = default;
    void removeOwnFile();

    UniqueFd m_fd;
    std::string m_path;
    ino_t m_inode = 0;  // so a successor's socket at the same path is never removed
    dev_t m_device = 0;
};

}  // namespace tessora::camera
