#pragma once
// Who may talk to the extension and who may feed it frames. At accept a peer of another user is
// turned away; any peer of ours may read the properties. The sink stream (pool, start, frame) is
// admitted only for the process whose executable, read from /proc at accept, is the configured
// app path exactly; nothing the client says about itself counts.
// Thread: the device loop. Pure apart from the system seam, which tests replace.

#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "base/Expected.h"

namespace tessora::camera {

// The kernel's view of a socket peer (SO_PEERCRED). pid 0 when it is not visible to us.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// SO_PEERCRED of a connected Unix socket, or the errno.
base::Expected<PeerCredentials, int> peerCredentials(int socket);

// What the admission asks of the system; real() reads the process's uid and /proc.
struct AdmissionSystem {
    std::function<uid_t()> ownUid;
    // readlink("/proc/<pid>/exe"), or the errno
    std::function<base::Expected<std::string, int>(pid_t)> executable;

    static AdmissionSystem real();
};

// A peer as it was at accept. The executable is taken then, so a later exec cannot change it.
struct AdmittedPeer {
    pid_t pid = 0;
    std::optional<std::string> executable;
    int executableErrno = 0;  // when the executable could not be read
};

struct SinkVerdict {
    bool admitted = false;
    std::string text;  // the logged line
};

class SinkAdmission {
public:
    SinkAdmission(std::string appPath, AdmissionSystem system = AdmissionSystem::real());

    // At accept: none (logged) when the peer is another user; its connection is closed at once.
    std::optional<AdmittedPeer> accept(const PeerCredentials& peer) const;

    // At the connection's first sink message: admitted or refused, logged either way.
    SinkVerdict checkSink(const AdmittedPeer& peer) const;

private:
    std::string m_appPath;
    AdmissionSystem m_system;
};

}  // namespace tessora::camera
