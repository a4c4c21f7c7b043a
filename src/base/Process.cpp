/*
 * Starts programs with posix_spawn, talks to them over pipes and collects their exit. Both ways of
 * starting check their options, queue file actions that set up descriptors 0 to 2 and close the
 * rest, and turn a spawn error into a ProcessError. ChildProcess::spawn() then opens a pidfd for
 * waiting and signalling, while spawnDetached() returns a bare PID. In a ChildProcess, collecting
 * the exit fills m_status and closes m_pidfd, after which nothing can be signalled. run() builds
 * on spawn(), serves all three streams in one poll loop and only then waits.
 */
#include "base/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
// glibc 2.36 forgot the C linkage block in this header.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessora::base {

namespace {

// The most that run() writes or reads in one call, and the step by which it grows an output
// buffer.
constexpr std::size_t ioChunk = 64 * 1024;

// The strings go to the system as C strings, which end at the first NUL: "a\0b" would silently
// arrive as "a".
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A child whose exec failed is reported by glibc's posix_spawn as its return value, so a
// missing program never looks like a child that exited with 127.
ProcessError fromSpawnErrno(int error) {
    switch (error) {
    // A missing working directory also ends up here, since the child changes directory as part of
    // the spawn; describe() words notFound to cover both.
    case ENOENT:
    case ENOTDIR:
        return ProcessError::notFound;
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case EISDIR:
        return ProcessError::notExecutable;
    default:
        return ProcessError::spawnFailed;
    }
}

// Once, and only if nobody installed a handler of their own: with SIGPIPE ignored a write to a
// child that went away fails with EPIPE instead of ending this program. Children get the
// default back through POSIX_SPAWN_SETSIGDEF.
void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
        // SA_SIGINFO is tested first because sa_handler and sa_sigaction may share storage, so
        // sa_handler means nothing when that flag is set. A signal already ignored also returns
        // here, with nothing left to do.
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

// Returns a view into `environment`, which must outlive it. The first entry of a name wins if it
// occurs twice. "PATH=" gives an empty value, not nullopt.
std::optional<std::string_view> environmentValue(const std::vector<std::string>& environment,
                                                 std::string_view name) {
    for (const std::string& entry : environment) {
        const std::string_view view(entry);
        // The '=' right after the name rules out longer names: looking for PATH in "PATHEXT=x"
        // finds 'E' at index 4. The size test comes first so that this index exists.
        if (view.size() > name.size() && view.substr(0, name.size()) == name &&
            view[name.size()] == '=')
            return view.substr(name.size() + 1);
    }
    return std::nullopt;
}

// Gives the path that posix_spawn runs. An absolute path is passed on without a look at the disk,
// so a missing file shows up only as a spawn error; a bare name must be found here, since
// posix_spawn does no PATH search.
Expected<std::string, ProcessError> resolveExecutable(const SpawnOptions& options) {
    const std::string& executable = options.executable;
    if (executable.find('/') != std::string::npos) {
        if (executable.front() != '/') return unexpected(ProcessError::invalidOptions);
        return executable;
    }
    const auto path = environmentValue(options.environment, "PATH");
    if (!path) return unexpected(ProcessError::notFound);
    std::size_t start = 0;
    // The bound is <= so that a last entry is seen even when empty. "/usr/bin::bin:/bin" has 18
    // characters and gives "/usr/bin" (start 0), "" (9), "bin" (10) and "/bin" (14); start then
    // becomes 19 and the loop ends. The two in the middle are skipped.
    while (start <= path->size()) {
        std::size_t end = path->find(':', start);
        if (end == std::string_view::npos) end = path->size();
        const std::string_view folder = path->substr(start, end - start);
        start = end + 1;
        // Empty and relative entries would mean the working directory; we never search it.
        if (folder.empty() || folder.front() != '/') continue;
        std::string candidate(folder);
        candidate += '/';
        candidate += executable;
        struct stat info {};
        // A directory can carry the execute bit too, so access() alone would accept a folder of
        // that name. stat() follows symbolic links, so a link to a program counts.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return unexpected(ProcessError::notFound);
}

// Ties the action list to a scope, so that every early return in the spawn functions frees it.
// Check ready() before using get(); after a failed init there is nothing to destroy. Not copyable,
// because two owners would destroy the same list twice.
class SpawnFileActions {
public:
    SpawnFileActions() { m_ready = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnFileActions() {
        if (m_ready) ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool ready() const { return m_ready; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ready = false;
};

// The same contract as SpawnFileActions, for the signal and session attributes.
class SpawnAttributes {
public:
    SpawnAttributes() { m_ready = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes() {
        if (m_ready) ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ready() const { return m_ready; }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
    bool m_ready = false;
};

// Our side of the child's streams stays above 2, so one stream's dup2 in the child can never
// overwrite another stream's pipe end (that happens when this program runs with 0-2 closed).
int aboveStandardStreams(int fd) {
    // Takes ownership of `fd`: it comes back unchanged, or is closed and replaced by a
    // close-on-exec copy numbered 3 or higher. On failure the result is -1 and the original is
    // closed all the same.
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close() may change errno, so the error of fcntl is kept across it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Builds the pointer array that posix_spawn takes for argv and envp. The pointers lead into the
// caller's strings, which must stay alive and unchanged until the spawn returns. An empty `first`
// is left out, which is how the same function serves the environment.
std::vector<char*> nullTerminated(const std::string& first, const std::vector<std::string>& rest) {
    std::vector<char*> pointers;
    // Room for `first` and the closing null pointer besides `rest`.
    pointers.reserve(rest.size() + 2);
    if (!first.empty()) pointers.push_back(const_cast<char*>(first.c_str()));
    for (const std::string& entry : rest) pointers.push_back(const_cast<char*>(entry.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

bool validOptions(const SpawnOptions& options) {
    if (options.executable.empty() || hasNul(options.executable)) return false;
    if (hasNul(options.workingDirectory.native())) return false;
    for (const std::string& argument : options.arguments)
        if (hasNul(argument)) return false;
    for (const std::string& entry : options.environment) {
        const std::size_t equals = entry.find('=');
        // An entry needs a name before its '=': "A=" passes, while "A" and "=x" are refused.
        if (equals == std::string::npos || equals == 0 || hasNul(entry)) return false;
    }
    return true;
}

// Blocks without a time limit. An error or hang-up on the descriptor also ends the poll and counts
// as true; the write that follows then reports what happened.
bool waitWritable(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

bool setNonBlocking(int fd) {
    // The present flags are read first because F_SETFL replaces them all. The two ends of a pipe
    // have separate flags, so the child's end stays blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::string describe(ProcessError error) {
    // Having no default label lets the compiler warn about an enumerator without a text. The
    // return after the switch serves values outside the enumeration.
    switch (error) {
    case ProcessError::invalidOptions:
        return "Die Angaben zum Starten des Programms sind ungültig.";
    case ProcessError::notFound:
        return "Das Programm oder sein Arbeitsordner wurde nicht gefunden.";
    case ProcessError::notExecutable:
        return "Das Programm ist nicht ausführbar.";
    case ProcessError::spawnFailed:
        return "Das Programm konnte nicht gestartet werden.";
    case ProcessError::stdinClosed:
        return "Das Programm nimmt keine Eingabe mehr an.";
    case ProcessError::ioFailure:
        return "Die Verbindung zum Programm ist gestört.";
    case ProcessError::timedOut:
        return "Das Programm hat sich nicht rechtzeitig beendet.";
    case ProcessError::notRunning:
        return "Das Programm läuft nicht mehr.";
    }
    return "Unbekannter Fehler beim Ausführen eines Programms.";
}

namespace {

bool matchesAny(std::string_view name, std::span<const std::string_view> patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view pattern) {
        // "LC_*" admits "LC_ALL", and a lone "*" leaves an empty prefix that admits every name. A
        // star anywhere but at the end is compared literally.
        if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
        return name == pattern;
    });
}

// The "KEY=VALUE" entries of our environment whose names `keep` admits; never LD_*.
template <typename Keep>
std::vector<std::string> copyEnvironmentWhere(Keep keep) {
    std::vector<std::string> copied;
    // `environ` may be null, for example after clearenv(). The walk takes no lock, so no other
    // thread may change the environment meanwhile.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string_view name = text.substr(0, equals);
        // The dynamic loader's variables would let whoever set them run code in our helpers.
        if (name.starts_with("LD_")) continue;
        if (keep(name)) copied.emplace_back(text);
    }
    return copied;
}

}  // namespace

std::vector<std::string> copyEnvironment(std::span<const std::string_view> allowList) {
    return copyEnvironmentWhere([&](std::string_view name) { return matchesAny(name, allowList); });
}

std::vector<std::string> copyEnvironmentExcept(std::span<const std::string_view> denyList) {
    return copyEnvironmentWhere([&](std::string_view name) { return !matchesAny(name, denyList); });
}

// Prepares everything in this process first, then spawns, then opens the pidfd. Failures before
// the spawn leave no child behind, and the local owners close the pipe ends already made.
Expected<ChildProcess, ProcessError> ChildProcess::spawn(const SpawnOptions& options) {
    if (!validOptions(options)) return unexpected(ProcessError::invalidOptions);
    const auto executable = resolveExecutable(options);
    if (!executable) return unexpected(executable.error());
    // Must come before the caller can write to a pipe: writeStdin() and run() rely on getting
    // EPIPE.
    ignoreSigpipeOnce();

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ready() || !attributes.ready()) return unexpected(ProcessError::spawnFailed);

    const StreamMode modes[3] = {options.stdinMode, options.stdoutMode, options.stderrMode};
    Fd ours[3];
    // The child's pipe ends are ours only until this function returns. Their closing matters: a
    // write end kept open here would stop readers of the child's output from ever seeing end of
    // file.
    Fd theirs[3];
    // An inherited stream matches no branch and gets no action, so the child keeps our descriptor
    // of that number.
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] == StreamMode::pipe) {
            int ends[2];
            // O_CLOEXEC set at creation keeps the ends out of a child that another thread starts
            // at the same moment. The dup2 copies in our child do not carry the flag and survive
            // the exec.
            if (::pipe2(ends, O_CLOEXEC) != 0) return unexpected(ProcessError::spawnFailed);
            // stdin: the child reads end 0; stdout and stderr: the child writes end 1.
            const int childEnd = stream == 0 ? 0 : 1;
            // For stdout (stream 1) childEnd is 1: the child gets the write end ends[1] and we
            // keep ends[0]. For stdin it is the reverse.
            theirs[stream] = Fd(aboveStandardStreams(ends[childEnd]));
            ours[stream] = Fd(aboveStandardStreams(ends[1 - childEnd]));
            if (!theirs[stream] || !ours[stream]) return unexpected(ProcessError::spawnFailed);
            if (::posix_spawn_file_actions_adddup2(actions.get(), theirs[stream].get(), stream))
                return unexpected(ProcessError::spawnFailed);
        } else if (modes[stream] == StreamMode::descriptor) {
            // Only stdin may use a descriptor. Its dup2 is queued before those of streams 1 and 2,
            // so a stdinDescriptor of 1 or 2 is still read as it was in this process. No Fd wraps
            // it, so it stays open for the caller.
            if (stream != 0 || options.stdinDescriptor < 0)
                return unexpected(ProcessError::invalidOptions);
            if (::posix_spawn_file_actions_adddup2(actions.get(), options.stdinDescriptor, stream))
                return unexpected(ProcessError::spawnFailed);
        } else if (modes[stream] == StreamMode::null) {
            const int flags = stream == 0 ? O_RDONLY : O_WRONLY;
            if (::posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", flags, 0))
                return unexpected(ProcessError::spawnFailed);
        }
    }
    // Our own descriptors are close-on-exec, but libraries in this process may open some that
    // are not; the child gets exactly 0, 1 and 2.
    if (::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3))
        return unexpected(ProcessError::spawnFailed);
    if (!options.workingDirectory.empty() &&
        ::posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str()))
        return unexpected(ProcessError::spawnFailed);

    // We ignore SIGPIPE and threads may block signals; the child starts clean.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // The signal sets below take effect only through these flags; without them posix_spawn ignores
    // both.
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                        (options.newSession ? POSIX_SPAWN_SETSID : 0);
    if (::posix_spawnattr_setflags(attributes.get(), flags) ||
        ::posix_spawnattr_setsigdefault(attributes.get(), &all) ||
        ::posix_spawnattr_setsigmask(attributes.get(), &none))
        return unexpected(ProcessError::spawnFailed);

    // argv[0] is the name as given, while the resolved path is what gets run: for "sort" the child
    // sees "sort" even if /usr/bin/sort is started.
    std::vector<char*> argv = nullTerminated(options.executable, options.arguments);
    std::vector<char*> envp = nullTerminated(std::string(), options.environment);
    pid_t pid = -1;
    // Errors come back as the return value, not through errno, so this value goes to
    // fromSpawnErrno().
    const int failure = ::posix_spawn(&pid, executable->c_str(), actions.get(), attributes.get(),
                                      argv.data(), envp.data());
    if (failure != 0) return unexpected(fromSpawnErrno(failure));

    // Even a child that has already exited keeps its PID until it is reaped, so the number still
    // means our child here, provided nothing else in the process reaps it.
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        // Still our unreaped child, so this PID cannot have been reused yet.
        ::kill(pid, SIGKILL);
        // Collects the killed child so that no zombie stays; a signal arriving during the wait
        // must not cut this short.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return unexpected(ProcessError::spawnFailed);
    }

    ChildProcess child;
    child.m_pid = pid;
    child.m_pidfd = Fd(pidfd);
    child.m_stdin = std::move(ours[0]);
    child.m_stdout = std::move(ours[1]);
    child.m_stderr = std::move(ours[2]);
    child.m_terminateGrace = options.terminateGrace;
    return child;
}

// Follows the same steps as ChildProcess::spawn(), but without a PATH lookup, pipes or a pidfd.
// The result therefore cannot be used with the waiting and signalling functions here.
Expected<pid_t, ProcessError> spawnDetached(const DetachedSpawn& spawn) {
    if (spawn.executable.empty() || spawn.executable.front() != '/' || hasNul(spawn.executable))
        return unexpected(ProcessError::invalidOptions);
    for (const std::string& argument : spawn.arguments)
        if (hasNul(argument)) return unexpected(ProcessError::invalidOptions);
    ignoreSigpipeOnce();

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ready() || !attributes.ready()) return unexpected(ProcessError::spawnFailed);
    // The output descriptor may itself be 0-2 (a caller started with closed streams): a copy
    // above them keeps the first dup2 from overwriting it before the second.
    UniqueFd output;
    if (spawn.outputDescriptor >= 0) {
        // A closed descriptor makes the copy fail and is reported as invalidOptions. `output` must
        // live until posix_spawn has run, since the queued actions name its number.
        output = UniqueFd(::fcntl(spawn.outputDescriptor, F_DUPFD_CLOEXEC, 3));
        if (!output) return unexpected(ProcessError::invalidOptions);
    }
    if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0))
        return unexpected(ProcessError::spawnFailed);
    for (int stream = 1; stream <= 2; ++stream) {
        const int failed =
            output ? ::posix_spawn_file_actions_adddup2(actions.get(), output.get(), stream)
                   : ::posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null",
                                                        O_WRONLY, 0);
        if (failed) return unexpected(ProcessError::spawnFailed);
    }
    // Queued after the dup2 actions because it closes the copy in `output`, which they read from.
    // The actions run in the order they were added.
    if (::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3))
        return unexpected(ProcessError::spawnFailed);

    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF |
                                                         POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSID) ||
        ::posix_spawnattr_setsigdefault(attributes.get(), &all) ||
        ::posix_spawnattr_setsigmask(attributes.get(), &none))
        return unexpected(ProcessError::spawnFailed);

    // Kept in a local because envp points into these strings until the spawn returns.
    const std::vector<std::string> environment = copyEnvironmentExcept(unsafeEnvironmentVariables);
    std::vector<char*> argv = nullTerminated(spawn.executable, spawn.arguments);
    std::vector<char*> envp = nullTerminated(std::string(), environment);
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, spawn.executable.c_str(), actions.get(),
                                      attributes.get(), argv.data(), envp.data());
    if (failure != 0) return unexpected(fromSpawnErrno(failure));
    return pid;
}

ChildProcess::~ChildProcess() { shutDown(); }

// Moving an int or an optional leaves the source's value in place, so m_pid and m_status are
// exchanged for empty ones; otherwise the moved-from owner would still report a PID and a status.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::move(other.m_pidfd)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_terminateGrace(other.m_terminateGrace) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Ends the child held so far before its handles are replaced, or it would run on with
        // nobody to collect it. This can block for the grace period and until the exit.
        shutDown();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::move(other.m_pidfd);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_terminateGrace = other.m_terminateGrace;
    }
    return *this;
}

// Repeats write() until all is out. If a signal cuts 100,000 bytes short after 65,536, the next
// call asks for the remaining 34,464. An error does not tell how much went through before it.
Expected<void, ProcessError> ChildProcess::writeStdin(ByteView bytes) {
    if (!m_stdin) return unexpected(ProcessError::stdinClosed);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_stdin.get(), bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // EAGAIN occurs only if someone made the descriptor non-blocking; waiting for space then
        // keeps the call blocking all the same.
        if (errno == EAGAIN && waitWritable(m_stdin.get())) continue;
        if (errno == EPIPE) return unexpected(ProcessError::stdinClosed);
        return unexpected(ProcessError::ioFailure);
    }
    return {};
}

// The child sees end of file once every copy of the write end is closed. After takeStdin() the end
// belongs to the caller and this does nothing.
void ChildProcess::closeStdin() { m_stdin.reset(); }

// Does not read the pipes. A child blocked on a full stdout or stderr pipe never exits, so drain
// them first or alongside.
Expected<ExitStatus, ProcessError> ChildProcess::wait() {
    // The stored status has to be checked first, because m_pidfd is closed once the exit is
    // collected.
    if (m_status) return *m_status;
    if (!m_pidfd) return unexpected(ProcessError::notRunning);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info, WEXITED) != 0) {
        if (errno != EINTR) return unexpected(ProcessError::ioFailure);
    }
    // si_status holds the exit code for CLD_EXITED and the signal number otherwise: exit(3) gives
    // {false, 3}, a SIGKILL gives {true, 9}.
    m_status = ExitStatus{.signalled = info.si_code != CLD_EXITED, .code = info.si_status};
    m_pidfd.reset();
    return *m_status;
}

Expected<ExitStatus, ProcessError> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (m_status) return *m_status;
    if (!m_pidfd) return unexpected(ProcessError::notRunning);
    using Clock = std::chrono::steady_clock;
    // Fixed once, so polls interrupted by signals do not stretch the timeout.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounded up so the wait does not end early: 69.4 ms left becomes 70, where cutting off
        // would give 69. The clamp turns a passed deadline into 0, since poll takes a negative
        // timeout as endless, and keeps the value within int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const auto wait = std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX);
        // A pidfd becomes readable when the process exits.
        pollfd entry{m_pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait));
        // The child has exited, so this collects it without a long wait. `this->` is needed
        // because the local `wait` hides the method.
        if (ready > 0) return this->wait();
        if (ready == 0) return unexpected(ProcessError::timedOut);
        if (errno != EINTR) return unexpected(ProcessError::ioFailure);
    }
}

// Success means that the signal was sent, not that the child has ended; the exit is still to be
// collected.
Expected<void, ProcessError> ChildProcess::terminate() { return sendSignal(SIGTERM); }

void ChildProcess::detach() {
    // Without a pidfd shutDown() has nothing to signal or wait for, which is what lets the child
    // live on. The pipe ends close too: a child still writing to a piped stdout then meets SIGPIPE
    // at its default action.
    m_pidfd.reset();
    m_stdin.reset();
    m_stdout.reset();
    m_stderr.reset();
    m_pid = -1;
    m_status.reset();
}

Expected<void, ProcessError> ChildProcess::kill() { return sendSignal(SIGKILL); }

Expected<void, ProcessError> ChildProcess::sendSignal(int signal) {
    if (m_status || !m_pidfd) return unexpected(ProcessError::notRunning);
    if (::pidfd_send_signal(m_pidfd.get(), signal, nullptr, 0) == 0) return {};
    return unexpected(errno == ESRCH ? ProcessError::notRunning : ProcessError::ioFailure);
}

// Used by the destructor and by move assignment. An owner that is empty or has collected its exit
// skips straight to closing the handles.
void ChildProcess::shutDown() noexcept {
    if (m_pidfd && !m_status) {
        // Closed before the signal so that a child waiting for input sees end of file. The output
        // pipes stay open until the child is gone, so its last writes do not fail.
        m_stdin.reset();
        sendSignal(SIGTERM);
        const auto status = waitFor(m_terminateGrace);
        // Only a timeout leads to SIGKILL. It cannot be caught or blocked, so the unlimited wait
        // that follows can count on the exit.
        if (!status && status.error() == ProcessError::timedOut) {
            sendSignal(SIGKILL);
            wait();
        }
    }
    m_pidfd.reset();
    m_stdin.reset();
    m_stdout.reset();
    m_stderr.reset();
}

// Feeds and drains the child from a single thread. Each early return destroys `spawned`, whose
// destructor ends and reaps the child. There is no time limit.
Expected<RunResult, ProcessError> run(const SpawnOptions& options, ByteView input) {
    SpawnOptions piped = options;
    piped.stdinMode = StreamMode::pipe;
    piped.stdoutMode = StreamMode::pipe;
    piped.stderrMode = StreamMode::pipe;
    auto spawned = ChildProcess::spawn(piped);
    if (!spawned) return unexpected(spawned.error());
    ChildProcess& child = *spawned;

    if (input.empty()) child.closeStdin();
    // Poll may report room for less than a chunk. A blocking write would then stall here while the
    // child, stuck on a full output pipe, stops reading its input.
    for (const int fd : {child.stdinFd(), child.stdoutFd(), child.stderrFd()})
        if (fd >= 0 && !setNonBlocking(fd)) return unexpected(ProcessError::ioFailure);

    RunResult result;
    Bytes* const sinks[2] = {&result.standardOutput, &result.standardError};
    // Cleared at end of file; the descriptors themselves stay open in `child`.
    bool open[2] = {true, true};
    std::size_t written = 0;
    // End of file on an output needs every holder of its write end gone, so a grandchild that
    // inherited it keeps this loop running after the child has exited.
    while (child.stdinFd() >= 0 || open[0] || open[1]) {
        // poll skips negative descriptors, which is how finished streams drop out.
        pollfd entries[3] = {{child.stdinFd(), POLLOUT, 0},
                             {open[0] ? child.stdoutFd() : -1, POLLIN, 0},
                             {open[1] ? child.stderrFd() : -1, POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return unexpected(ProcessError::ioFailure);
        }
        // Any event counts, not just POLLOUT: when the child closes its stdin poll reports an
        // error, and the write turns that into EPIPE.
        if (entries[0].revents != 0) {
            // 150,000 bytes go out as 65,536, 65,536 and 18,928 if each write is taken whole;
            // `written` advances by what was really accepted.
            const std::size_t size = std::min(ioChunk, input.size() - written);
            const ssize_t n = ::write(child.stdinFd(), input.data() + written, size);
            if (n > 0) written += static_cast<std::size_t>(n);
            // Counting the rest as written makes the check below close stdin, which takes it out
            // of the loop.
            if (n < 0 && errno == EPIPE) written = input.size();
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return unexpected(ProcessError::ioFailure);
            if (written == input.size()) child.closeStdin();
        }
        for (int stream = 0; stream < 2; ++stream) {
            if (entries[stream + 1].revents == 0) continue;
            Bytes& sink = *sinks[stream];
            const std::size_t used = sink.size();
            // Grown by a full chunk for the read, then cut to what arrived: with 10,000 bytes held
            // and 4,096 read, the size goes to 75,536 and back to 14,096. A failed read restores
            // the old size.
            sink.resize(used + ioChunk);
            const ssize_t n = ::read(entries[stream + 1].fd, sink.data() + used, ioChunk);
            sink.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            // Zero is end of file. After a hang-up poll keeps reporting the stream, so data left
            // in the pipe is read before this is reached.
            if (n == 0) open[stream] = false;
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return unexpected(ProcessError::ioFailure);
        }
    }
    // Closed outputs do not mean that the child has ended; it may still run, and this blocks until
    // it exits.
    const auto status = child.wait();
    if (!status) return unexpected(status.error());
    result.status = *status;
    return result;
}

}  // namespace tessora::base
