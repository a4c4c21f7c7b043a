/*
 * Drives the session scripts under tests/session and runs client programs against the session they
 * bring up. The constructor derives the names from the process id; startSession() then writes the
 * drop-in, runs the start script and collects the session's variables from its env file into
 * m_environment. spawnOptions() hands that list to each child, so a client started before
 * startSession() gets none of it. run() collects a client's output up to a deadline, and the
 * queries at the end parse such output. stop() cuts the list back to PATH, after which clients no
 * longer reach the session.
 */
#include "PrivateSession.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "microphone-ring/MicrophoneRing.h"

namespace tessora::microphone::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error; dropinFor() then finds no
// flags line and reports that in turn with an empty result.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The shipped drop-in with the test's ring as the module's argument.
std::string dropinFor(const std::string& ringName) {
    std::string text = readFile(TESSORA_SOURCE_DIR "/src/microphone-plugin/50-tessora-microphone.conf");
    const std::string flags = "      flags = [";
    // The searched text includes the line's indentation, so the insertion lands at the start of
    // the flags line and pushes it down. For ring "/x" the line `args = { ring.name = "/x" }`
    // appears just above it, equally indented.
    const auto at = text.find(flags);
    if (at == std::string::npos) return {};
    text.insert(at, "      args = { ring.name = \"" + ringName + "\" }\n");
    return text;
}

}  // namespace

// The process id in each name keeps test processes that run side by side apart; two sessions
// within one process would share ring, folder and drop-in.
PrivateSession::PrivateSession()
    : m_ringName("/qtz.tessora.mic-test-" + std::to_string(::getpid())),
      // Short: the session's sockets live below it.
      m_dir("/tmp/tessora-mic-" + std::to_string(::getpid())),
      m_dropin(std::filesystem::temp_directory_path().string() + "/50-tessora-microphone-" +
               std::to_string(::getpid()) + ".conf") {
    // Process ids get reused, so a run that ended without its destructor may have left a ring
    // under this very name.
    KameraMicUnlink(m_ringName.c_str());
}

// The session is stopped before its ring and drop-in are removed, as its daemon may still be using
// them.
PrivateSession::~PrivateSession() {
    stop();
    KameraMicUnlink(m_ringName.c_str());
    ::unlink(m_dropin.c_str());
}

std::string PrivateSession::start() { return startSession(true); }

std::string PrivateSession::startWithoutModule() { return startSession(false); }

// The start script itself runs with PATH alone. The options go in front and the session folder is
// the last argument, so a new option belongs before the push of m_dir.
std::string PrivateSession::startSession(bool withModule) {
    const char* path = std::getenv("PATH");
    m_environment = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin")};
    std::vector<std::string> argv{TESSORA_SOURCE_DIR "/tests/session/start"};
    if (withModule) {
        const std::string dropin = dropinFor(m_ringName);
        if (dropin.empty()) return "the shipped drop-in has no flags line";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the script gets its path.
        std::ofstream(m_dropin) << dropin;
        argv.insert(argv.end(), {"--pipewire-dropin", m_dropin, "--module-dir", MODULE_DIR});
    }
    argv.push_back("--no-device-monitors");
#ifdef SANITIZER_RUNTIME
    // the module is built with a sanitizer, whose runtime must come first in the daemon
    argv.insert(argv.end(), {"--preload", SANITIZER_RUNTIME});
#endif
    argv.push_back(m_dir);
    const RunResult started = run(argv, std::chrono::seconds(60));
    // Set before the result is checked, so that stop() also clears up after a start that failed or
    // ran out of time halfway.
    m_started = true;
    if (!started.finished || started.exitCode != 0) {
        return "session start failed:\n" + started.out + started.err;
    }
    std::istringstream lines(readFile(m_dir + "/env"));
    // The lines are appended behind PATH, which has to stay the first entry because stop() keeps
    // just that one.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) m_environment.push_back(line);
    }
    // for tests/session/restart, which a client (the installer) runs
    m_environment.push_back("TESSORA_SESSION_DIR=" + m_dir);
    return {};
}

std::string PrivateSession::file(const std::string& relative) const {
    return readFile(m_dir + "/" + relative);
}

std::string PrivateSession::restartProgram() { return TESSORA_SOURCE_DIR "/tests/session/restart"; }

// The drop-in is generated for this session's ring, while module and version are copied unchanged.
// Existing files are overwritten, so a repeated call refreshes the same folder.
std::string PrivateSession::pluginBundle(const std::string& appBundle) const {
    namespace fs = std::filesystem;
    const std::string bundle = m_dir + "/bundle/TessoraMicrophone";
    const std::string conf = "50-tessora-microphone.conf";
    const std::string module = "libpipewire-module-tessora-microphone.so";
    std::error_code error;
    fs::create_directories(bundle, error);
    if (error) return {};
    const std::string dropin = dropinFor(m_ringName);
    if (dropin.empty() || !fs::exists(appBundle + "/version")) return {};
    fs::copy_file(appBundle + "/" + module, bundle + "/" + module,
                  fs::copy_options::overwrite_existing, error);
    if (error) return {};
    fs::copy_file(appBundle + "/version", bundle + "/version",
                  fs::copy_options::overwrite_existing, error);
    if (error) return {};
    std::ofstream(bundle + "/" + conf) << dropin;
    // the session folder is made with umask 077, the installer wants no group or other writes
    const auto mode = [&](const std::string& name, fs::perms perms) {
        fs::permissions(bundle + "/" + name, perms, error);
        return !error;
    };
    using fs::perms;
    if (!mode(module, perms::owner_all | perms::group_read | perms::group_exec |
                          perms::others_read | perms::others_exec) ||
        !mode("version", perms::owner_read | perms::owner_write | perms::group_read |
                             perms::others_read) ||
        !mode(conf, perms::owner_read | perms::owner_write | perms::group_read |
                        perms::others_read)) {
        return {};
    }
    return bundle;
}

// Clearing m_started first makes a second call, such as the destructor's after an explicit stop,
// return true without running the script again. A script that cannot be started or misses its
// deadline leaves exitCode at -1 and so gives false.
bool PrivateSession::stop() {
    if (!m_started) return true;
    m_started = false;
    m_environment.resize(1);  // PATH only: stop runs outside the session
    const RunResult stopped =
        run({TESSORA_SOURCE_DIR "/tests/session/stop", m_dir}, std::chrono::seconds(30));
    if (stopped.exitCode != 0) std::fprintf(stderr, "session stop: %s", stopped.err.c_str());
    return stopped.exitCode == 0;
}

// An empty argv throws std::out_of_range from at(0) before begin() + 1 is formed, since braced
// initialisers are evaluated in order.
base::SpawnOptions PrivateSession::spawnOptions(const std::vector<std::string>& argv,
                                               base::StreamMode out, base::StreamMode err) const {
    return base::SpawnOptions{
        .executable = argv.at(0),
        .arguments = {argv.begin() + 1, argv.end()},
        .environment = m_environment,
        .stdoutMode = out,
        .stderrMode = err,
    };
}

// Both pipes are drained together, because a child blocked on a full stderr would never finish its
// stdout. `finished` needs both streams closed and the exit seen, so a descendant that keeps a
// pipe open past the deadline leaves it false even when the exit code is known.
RunResult PrivateSession::run(const std::vector<std::string>& argv,
                              std::chrono::milliseconds deadline) const {
    RunResult result;
    auto child = base::ChildProcess::spawn(
        spawnOptions(argv, base::StreamMode::pipe, base::StreamMode::pipe));
    if (!child) {
        result.err = "cannot start " + argv.at(0) + ": " + describe(child.error());
        return result;
    }
    // One end time covers reading and waiting for the exit; each round recomputes what is left, so
    // interruptions do not extend it.
    const auto end = Clock::now() + deadline;
    pollfd fds[2] = {{child->stdoutFd(), POLLIN, 0}, {child->stderrFd(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        const int ready = ::poll(fds, 2, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a closed pipe may report POLLHUP alone, and
            // the read returning 0 is what ends that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, std::size_t(got));
            } else if (got == 0 || errno != EINTR) {
                // poll() skips negative descriptors and zeroes their revents, so the other stream
                // can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    const auto exit = child->waitFor(std::max(left, std::chrono::milliseconds(0)));
    if (exit) {
        result.finished = open == 0;
        // Follows the shell's convention: a child killed by signal 9 gives 137.
        result.exitCode = exit->signalled ? 128 + exit->code : exit->code;
    }
    return result;
}

base::ChildProcess PrivateSession::spawn(const std::vector<std::string>& argv, bool readStdout,
                                         bool readStderr) const {
    auto child = base::ChildProcess::spawn(spawnOptions(
        argv, readStdout ? base::StreamMode::pipe : base::StreamMode::null,
        readStderr ? base::StreamMode::pipe : base::StreamMode::inherit));
    return child ? std::move(*child) : base::ChildProcess();
}

base::ChildProcess PrivateSession::startWriter(const std::vector<std::string>& arguments,
                                               bool readStdout) const {
    std::vector<std::string> argv{RING_WRITER, "--name", m_ringName};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(argv, readStdout);
}

std::string PrivateSession::daemonLog() const { return readFile(m_dir + "/pipewire.log"); }

// The closing quote is part of the match, so a node whose name merely begins with the uid does not
// count. If pw-cli fails without output, the answer is false.
bool PrivateSession::nodeListed() const {
    const RunResult listed = run({"pw-cli", "ls", "Node"});
    return listed.out.find("node.name = \"" + std::string(microphoneUid) + "\"") !=
           std::string::npos;
}

std::optional<nlohmann::ordered_json> PrivateSession::status() const {
    const RunResult dumped = run({"pw-dump"});
    // With exceptions turned off, output that is not JSON gives a discarded value, which fails the
    // array test below.
    const auto objects = nlohmann::json::parse(dumped.out, nullptr, false);
    if (!objects.is_array()) return std::nullopt;
    for (const auto& object : objects) {
        // Objects without properties fall back to an empty object and are passed over by the name
        // test.
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (!props.is_object() || props.value("node.name", "") != microphoneUid) continue;
        // The property holds JSON as text, so it needs a second parse, here into the ordered type
        // to keep its keys in sequence.
        const auto status =
            nlohmann::ordered_json::parse(props.value("tessora.status", ""), nullptr, false);
        if (status.is_object()) return status;
    }
    return std::nullopt;
}

// Overlapping matches count, as the search resumes one character further on: "aa" occurs twice in
// "aaa".
std::size_t countOf(const std::string& haystack, const std::string& text) {
    std::size_t count = 0;
    for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace tessora::microphone::testing
