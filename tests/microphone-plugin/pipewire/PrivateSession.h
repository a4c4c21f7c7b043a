#pragma once
// A private desktop session (tests/session/start) whose PipeWire daemon loads the microphone
// module from the build folder, reading a ring named for this test process, and the clients
// the tests run in it: all spawned without a shell, with the session's environment only and
// with deadlines. The destructor stops whatever the session still runs and removes the ring.
// Used by the session tests and the latency benchmark. Thread: the caller's.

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
    bool stop();

    // A client of the session, waited for; killed at the deadline.
    RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline =
                                                            std::chrono::seconds(15)) const;
    // A client left running (the ring writer, recorders); its stdout is dropped unless
    // `readStdout`. An empty owner when it cannot be started.
    base::ChildProcess spawn(const std::vector<std::string>& argv, bool readStdout = false) const;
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
