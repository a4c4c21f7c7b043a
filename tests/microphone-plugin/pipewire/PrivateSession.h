#pragma once
// A private desktop session (tests/session/start) whose PipeWire daemon loads the microphone
// module from the build folder, reading a ring named for this test process, and the clients
// the tests run in it: all spawned without a shell, with the session's environment only and
// with deadlines. The destructor stops whatever the session still runs and removes the ring.
// startWithoutModule() leaves the module out, for the tests of the application's installer,
// which puts a bundle (pluginBundle(): the app's copy, reading the same ring) into the
// session's own places and loads it through tests/session/restart.
// Used by the session tests and the latency benchmarks. Thread: the caller's.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Process.h"

namespace tessora::microphone::testing {

inline constexpr const char* microphoneUid = "3FE82EB7-ABF5-498D-A08F-932A025039DE";

struct RunResult {
    bool finished = false;  // within its deadline
    int exitCode = -1;
    std::string out;
    std::string err;
};

class PrivateSession {
public:
    PrivateSession();
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    const std::string& ringName() const { return m_ringName; }

    // Empty when the session runs, else what went wrong.
    std::string start();
    // The same without the module: nothing loads it until an installer puts it in place.
    std::string startWithoutModule();
    bool stop();

    // The session's folder (tests/session/start's <dir>): its logs, pids and XDG folders.
    const std::string& dir() const { return m_dir; }
    // A file of the session folder, `relative` to it; empty when it cannot be read.
    std::string file(const std::string& relative) const;
    // The installer's restart for this session (tests/session/restart), which clients of
    // the session find through TESSORA_SESSION_DIR.
    static std::string restartProgram();
    // A copy of the application's plug-in bundle `appBundle` (the TessoraMicrophone folder)
    // inside the session folder whose module reads this session's ring; the installer trusts
    // it (regular files of ours, not writable by others). Empty when it cannot be made.
    std::string pluginBundle(const std::string& appBundle) const;

    // A client of the session, waited for; killed at the deadline.
    RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline =
                                                            std::chrono::seconds(15)) const;
    // A client left running (the ring writer, recorders); its stdout is dropped unless
    // `readStdout`, its stderr is ours unless `readStderr`. An empty owner when it cannot be
    // started.
    base::ChildProcess spawn(const std::vector<std::string>& argv, bool readStdout = false,
                             bool readStderr = false) const;
    // The ring writer on this session's ring with `arguments` added.
    base::ChildProcess startWriter(const std::vector<std::string>& arguments,
                                   bool readStdout = false) const;
    // The session's KEY=VALUE lines (PATH first), for a client made in this process.
    const std::vector<std::string>& environment() const { return m_environment; }

    // What the daemon wrote to its stderr, our module's log lines included.
    std::string daemonLog() const;
    bool nodeListed() const;
    // The node's tessora.status, its keys in their order; none without the node.
    std::optional<nlohmann::ordered_json> status() const;

private:
    std::string startSession(bool withModule);
    // The session's environment only, no shell.
    base::SpawnOptions spawnOptions(const std::vector<std::string>& argv, base::StreamMode out,
                                    base::StreamMode err) const;

    std::string m_ringName;
    std::string m_dir;
    std::string m_dropin;
    std::vector<std::string> m_environment;
    bool m_started = false;
};

// How often `text` occurs in `haystack`.
std::size_t countOf(const std::string& haystack, const std::string& text);

}  // namespace tessora::microphone::testing
