/*
 * Checks the two steps that decide whether a peer may act as the sink. accept() compares the
 * peer's uid with ours and notes its executable; checkSink() later judges that noted path against
 * the configured one. Both system lookups are passed in as functions, so most tests run on made-up
 * pids, and the last one uses a real socket and the real lookup. Log lines are compared as well,
 * since they tell which reason led to a refusal.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Log.h"
#include "camera-extension/SinkAdmission.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {
namespace {

constexpr uid_t us = 1000;
const std::string app = "/usr/libexec/tessora/Tessora";

// pid 41 runs the app, pid 42 another program, pid 43 is gone by the time /proc is read.
AdmissionSystem fakeSystem() {
    // The first function answers with our own uid, the second with a pid's executable path or an
    // errno value.
    return {[] { return us; },
            [](pid_t pid) -> base::Expected<std::string, int> {
                if (pid == 41) return app;
                if (pid == 42) return std::string("/bin/true");
                return base::unexpected(ENOENT);
            }};
}

TEST(SinkAdmission, AdmitsOnlyTheAppsExecutableOfOurUser) {
    const SinkAdmission admission(app, fakeSystem());
    const struct {
        PeerCredentials peer;
        bool connected;
        bool admitted;
        std::string line;
    } cases[] = {
        {{41, us}, true, true, "notice provider Senke: pid 41 ist die App"},
        {{42, us}, true, false, "error provider Senke abgelehnt: pid 42: nicht die App (/bin/true)"},
        {{0, us}, true, false, "error provider Senke abgelehnt: pid fehlt"},
        {{43, us}, true, false,
         "error provider Senke abgelehnt: pid 43: /proc/43/exe nicht lesbar (2)"},
        {{41, 1001}, false, false, "error provider Verbindung abgelehnt: pid 41, uid 1001"},
    };
    for (const auto& c : cases) {
        // A new capture for each row lets the comparison below demand exactly one line, whichever
        // of the two steps wrote it.
        base::LogCapture capture;
        const auto peer = admission.accept(c.peer);
        ASSERT_EQ(peer.has_value(), c.connected) << c.line;
        // Only the row with uid 1001 stops at accept(). Pid 0 and the vanished pid 43 still
        // connect and are turned down by checkSink(), where ENOENT shows up as the (2) in the log
        // line.
        if (peer) {
            const SinkVerdict verdict = admission.checkSink(*peer);
            EXPECT_EQ(verdict.admitted, c.admitted) << c.line;
        }
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
    }
}

TEST(SinkAdmission, ExecutableIsTakenAtAccept) {
    pid_t runs = 41;
    AdmissionSystem system = fakeSystem();
    // Copied out before the member is replaced; the new function would otherwise end up calling
    // itself.
    auto lookup = system.executable;
    // Ignores the pid it is given and follows `runs`, so changing that variable acts like an exec
    // under an unchanged pid.
    system.executable = [&runs, lookup](pid_t) { return lookup(runs); };
    const SinkAdmission admission(app, system);
    base::LogCapture capture;
    const auto peer = admission.accept({41, us});
    runs = 42;  // the process execs something else before its first sink message
    ASSERT_TRUE(peer);
    // Still admitted although a lookup now would give /bin/true, which proves that checkSink()
    // uses the path noted by accept().
    EXPECT_TRUE(admission.checkSink(*peer).admitted);
}

TEST(SinkAdmission, PathMustMatchExactly) {
    // The second path names the same file once `..` is resolved, yet is refused: the strings are
    // compared as they stand, with no normalising.
    for (const std::string& configured : std::vector<std::string>{
             app + "/", "/usr/libexec/tessora/../tessora/Tessora", "Tessora", ""}) {
        base::LogCapture capture;
        const SinkAdmission admission(configured, fakeSystem());
        EXPECT_FALSE(admission.checkSink(*admission.accept({41, us})).admitted) << configured;
    }
}

TEST(SinkAdmission, RealSystemKnowsThisTestOverASocket) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd a(fds[0]), b(fds[1]);
    // This process created both ends of the pair, so the peer of either end is the test itself.
    const auto peer = peerCredentials(a.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());

    const auto self = AdmissionSystem::real().executable(::getpid());
    ASSERT_TRUE(self);
    base::LogCapture capture;
    const SinkAdmission admission(*self);
    // accept() may be dereferenced here because the peer's uid was just found equal to our own.
    EXPECT_TRUE(admission.checkSink(*admission.accept(*peer)).admitted);
    EXPECT_FALSE(peerCredentials(-1));
}

}  // namespace
}  // namespace tessora::camera
