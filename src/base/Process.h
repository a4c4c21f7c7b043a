#pragma once
// Child processes: posix_spawn without a shell, an environment the caller builds, optional pipes,
// and an exit watched and signalled only through a pidfd, so a reused PID is never hit.
// Thread: one ChildProcess is used from one thread at a time; its pipe fds may be read elsewhere.
// Failures come back as ProcessError. The owner kills (SIGTERM, later SIGKILL) and reaps on drop.
// From the first spawn on SIGPIPE is ignored process-wide: a write to a dead child gives EPIPE.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/UniqueFd.h"

namespace tessora::base {

enum class ProcessError {
    invalidOptions,
    notFound,
    notExecutable,
    spawnFailed,
    stdinClosed,
    ioFailure,
    timedOut,
    notRunning,
};

// German text for users and logs.
std::string describe(ProcessError error);

// How one of the child's standard streams is connected.
enum class StreamMode {
    pipe,     // a close-on-exec pipe whose other end the ChildProcess holds
    null,     // /dev/null
    inherit,  // the same stream as ours
    descriptor,  // stdin only: SpawnOptions::stdinDescriptor, which the caller keeps owning
};

struct SpawnOptions {
    // An absolute path, or a bare name looked up in the PATH of `environment` (never ours, and
    // never the working directory). Relative paths with a "/" are refused.
    std::string executable{};
    // argv[1…]; argv[0] is `executable` as given.
    std::vector<std::string> arguments{};
    // Exactly the child's environment, one "KEY=VALUE" each; nothing is inherited unless listed.
    std::vector<std::string> environment{};
    // Empty: ours.
    std::filesystem::path workingDirectory{};
    StreamMode stdinMode = StreamMode::null;
    // With StreamMode::descriptor: the open descriptor the child reads as stdin (such as the
    // read end of another child's stdout, to chain them without a shell).
    int stdinDescriptor = -1;
    StreamMode stdoutMode = StreamMode::pipe;
    StreamMode stderrMode = StreamMode::inherit;
    // How long the destructor waits after SIGTERM before it sends SIGKILL.
    std::chrono::milliseconds terminateGrace{2000};
    // A session of its own, so that the end of ours (a closed terminal, a logout) does not
    // take the child with it; for a child that is to outlive us (see ChildProcess::detach).
    bool newSession = false;
};

struct ExitStatus {
    bool signalled = false;
    int code = 0;  // the exit code, or the signal number when signalled

    bool succeeded() const { return !signalled && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// What a child may get from our environment: names, or prefixes ending in "*".
inline constexpr std::array<std::string_view, 13> defaultEnvironmentAllowList = {
    "PATH",     "HOME", "USER",    "LOGNAME",     "LANG",    "LANGUAGE",
    "LC_*",     "TZ",   "TMPDIR",  "XDG_*",       "DISPLAY", "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS",
};

// The "KEY=VALUE" entries of our environment whose names the allow list admits, in our order.
// LD_* variables are never copied, whatever the list says.
std::vector<std::string> copyEnvironment(
    std::span<const std::string_view> allowList = defaultEnvironmentAllowList);

// Our whole environment but the names (or "*"-ended prefixes) of `denyList`, in our order; LD_*
// variables are never copied either. For a child that must see what we see, such as our own
// program relaunched.
std::vector<std::string> copyEnvironmentExcept(std::span<const std::string_view> denyList);

// Owns one running or finished child. Nothing else in this program may reap our children
// (waitpid(-1), SIGCHLD set to SIG_IGN): the exit is collected here, through the pidfd.
// Moved-from and default-constructed owners are empty. Thread: one at a time (see above).
class ChildProcess {
public:
    static Expected<ChildProcess, ProcessError> spawn(const SpawnOptions& options);

    ChildProcess() = default;
    // A child still running gets SIGTERM, then SIGKILL after the grace period; blocks until
    // it is reaped.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // For logs only: after the exit was collected the number may already name another process.
    pid_t pid() const { return m_pid; }

    // Our ends of the pipes, -1 where the stream is not a pipe (or stdin was closed). They stay
    // owned here; a reader must be stopped before this owner goes.
    int stdinFd() const { return m_stdin.get(); }
    int stdoutFd() const { return m_stdout.get(); }
    int stderrFd() const { return m_stderr.get(); }

    // Hands a pipe end to the caller, for a reader or writer that outlives this owner's use;
    // the owner keeps -1 there.
    UniqueFd takeStdin() { return std::move(m_stdin); }
    UniqueFd takeStdout() { return std::move(m_stdout); }
    UniqueFd takeStderr() { return std::move(m_stderr); }
    // Readable once the child exited; -1 after the exit was collected. For poll only.
    int pidfd() const { return m_pidfd.get(); }

    // Writes all bytes, blocking while the child does not read. stdinClosed when there is no
    // stdin pipe or the child closed its end (EPIPE).
    Expected<void, ProcessError> writeStdin(ByteView bytes);
    // The child reads end of file. Safe to call twice.
    void closeStdin();

    // Blocks until the child exited and collects it; later calls return the same status.
    Expected<ExitStatus, ProcessError> wait();
    // Like wait(), but gives up with timedOut; a zero timeout only looks.
    Expected<ExitStatus, ProcessError> waitFor(std::chrono::milliseconds timeout);

    // SIGTERM and SIGKILL through the pidfd. notRunning once the exit was collected (or for an
    // empty owner): nothing is signalled then.
    Expected<void, ProcessError> terminate();
    Expected<void, ProcessError> kill();

    // Lets a running child go: the owner becomes empty without signalling or waiting, and the
    // child lives on (with newSession, past our end too); init collects its exit once we have
    // ended, so only a process about to end should let children go.
    void detach();

private:
    using Fd = UniqueFd;

    Expected<void, ProcessError> sendSignal(int signal);
    void shutDown() noexcept;

    pid_t m_pid = -1;
    Fd m_pidfd;  // closed once the exit is collected, so no later signal can reach anyone
    Fd m_stdin;
    Fd m_stdout;
    Fd m_stderr;
    std::optional<ExitStatus> m_status;
    std::chrono::milliseconds m_terminateGrace{2000};
};

// Variables glibc drops for set-user-ID programs, because they make a program load or read files
// of the caller's choosing (the loader's LD_* never pass on anyway).
inline constexpr std::array<std::string_view, 13> unsafeEnvironmentVariables = {
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN",
    "LOCPATH",    "MALLOC_TRACE", "NIS_PATH",      "NLSPATH",     "RESOLV_HOST_CONF",
    "RES_OPTIONS", "TMPDIR",      "TZDIR",
};

struct DetachedSpawn {
    // An absolute path; nothing is looked up.
    std::string executable{};
    // argv[1…]; argv[0] is `executable`.
    std::vector<std::string> arguments{};
    // The child's stdout and stderr both go here (the caller keeps owning it); -1: /dev/null.
    int outputDescriptor = -1;
};

// Starts a child that is to outlive us: posix_spawn with POSIX_SPAWN_SETSID (so the end of our
// session does not take it along), stdin on /dev/null, stdout and stderr on `outputDescriptor`,
// no other descriptor of ours, default signals and an empty mask, and our environment less LD_*
// and unsafeEnvironmentVariables. No handle is kept: the child is ours until we end, init
// collects it afterwards, so only a process about to end should start one. The PID is for logs.
Expected<pid_t, ProcessError> spawnDetached(const DetachedSpawn& spawn);

struct RunResult {
    ExitStatus status{};
    Bytes standardOutput{};
    Bytes standardError{};
};

// Runs a one-shot command to its end: `input` goes to stdin (then end of file) while both outputs
// are collected, so neither side can fill a pipe and stall the other. The stream modes of
// `options` are ignored; all three are pipes. Meant for commands whose output fits in memory.
// If the child stops reading its input early, the rest is dropped; its exit status tells.
Expected<RunResult, ProcessError> run(const SpawnOptions& options, ByteView input = {});

}  // namespace tessora::base
