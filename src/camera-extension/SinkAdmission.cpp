/*
 * Judges a socket peer in two steps, from what the kernel reports about it. accept compares the
 * uid and records the executable path, or the errno of reading it, in an AdmittedPeer. checkSink
 * later decides from that record alone, without asking the system again, and logs its verdict. The
 * uid and the path come through AdmissionSystem, so both steps run against a replaced system as
 * well.
 */
#include "camera-extension/SinkAdmission.h"

#include <cerrno>
#include <string>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "base/Log.h"
#include "camera-extension/ConsumerNames.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};

}  // namespace

base::Expected<PeerCredentials, int> peerCredentials(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return base::unexpected(errno);
    }
    return PeerCredentials{credentials.pid, credentials.uid};
}

AdmissionSystem AdmissionSystem::real() {
    return {[] { return ::getuid(); }, procExecutablePath};
}

SinkAdmission::SinkAdmission(std::string appPath, AdmissionSystem system)
    : m_appPath(std::move(appPath)), m_system(std::move(system)) {}

std::optional<AdmittedPeer> SinkAdmission::accept(const PeerCredentials& peer) const {
    if (peer.uid != m_system.ownUid()) {
        log.error("Verbindung abgelehnt: pid %d, uid %u", static_cast<long long>(peer.pid),
                  static_cast<unsigned long long>(peer.uid));
        return std::nullopt;
    }
    AdmittedPeer admitted;
    admitted.pid = peer.pid;
    // A peer without a visible pid has no /proc entry to read. It is still accepted, with neither
    // executable nor errno set, and checkSink refuses it as a sink.
    if (peer.pid >= 1) {
        auto executable = m_system.executable(peer.pid);
        if (executable) {
            admitted.executable = std::move(*executable);
        } else {
            admitted.executableErrno = executable.error();
        }
    }
    return admitted;
}

SinkVerdict SinkAdmission::checkSink(const AdmittedPeer& peer) const {
    const std::string pid = "pid " + std::to_string(peer.pid);
    SinkVerdict verdict;
    // The order of the cases matters: the path is dereferenced only after the case for a missing
    // executable. An empty m_appPath refuses every peer, so a missing configuration admits nobody.
    if (peer.pid < 1) {
        verdict.text = "Senke abgelehnt: pid fehlt";
    } else if (!peer.executable) {
        verdict.text = "Senke abgelehnt: " + pid + ": /proc/" + std::to_string(peer.pid) +
                       "/exe nicht lesbar (" + std::to_string(peer.executableErrno) + ")";
    } else if (*peer.executable != m_appPath || m_appPath.empty()) {
        verdict.text = "Senke abgelehnt: " + pid + ": nicht die App (" + *peer.executable + ")";
    } else {
        verdict.admitted = true;
        verdict.text = "Senke: " + pid + " ist die App";
    }
    if (verdict.admitted) {
        log.notice("%{public}s", verdict.text);
    } else {
        log.error("%{public}s", verdict.text);
    }
    return verdict;
}

}  // namespace tessora::camera
