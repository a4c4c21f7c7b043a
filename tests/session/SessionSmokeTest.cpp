// Proves the private desktop session works the way the session tests rely on: its
// environment is applied, D-Bus answers, PipeWire lists its drivers and WirePlumber's
// default-nodes metadata, and a tone played into a null sink comes out of its monitor.
// Uses the daemons' own command-line clients, run without a shell and with deadlines.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WaitUntil.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a client may take, and a node or the metadata to appear; the daemons answer in
// milliseconds when they are healthy and the machine idle.
constexpr auto clientDeadline = 10s;
constexpr auto nodeDeadline = 20s;
constexpr int toneHz = 1000;
constexpr int sampleRate = 48000;

// Owns one spawned program (no shell; the test process's environment, which session_env has
// filled in). Its stdout — and stderr, if asked — is read into `output`; otherwise stdout is
// dropped and stderr goes to ours, so ctest shows it. The destructor kills and reaps it.
class ChildProcess {
public:
    enum class Output { Drop, Stdout, StdoutAndStderr };

    ChildProcess(const std::vector<std::string>& argv, Output output)
    {
        int pipeFds[2] = {-1, -1};
        if (output != Output::Drop && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output == Output::Drop) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            if (output == Output::StdoutAndStderr) {
                posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
            }
        }
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        pid_t pid = -1;
        const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (output != Output::Drop) {
            ::close(pipeFds[1]);
            m_outputFd = pipeFds[0];
        }
        if (error == 0) {
            m_pid = pid;
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_outputFd >= 0) {
            ::close(m_outputFd);
        }
    }

    bool started() const { return m_pid > 0; }

    void signal(int number) const
    {
        if (m_pid > 0) {
            ::kill(m_pid, number);
        }
    }

    // The exit code once the program has ended, or nothing if it was still running at the
    // deadline (the destructor kills it) or could not be started.
    std::optional<int> wait(Clock::duration deadline)
    {
        const auto end = Clock::now() + deadline;
        while (m_pid > 0 && Clock::now() < end) {
            readAvailable(10ms);
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                while (readAvailable(0ms)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (done < 0 && errno != EINTR) {
                break;
            }
            if (m_outputFd < 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return std::nullopt;
    }

    std::string output;

private:
    // Reads what the pipe holds, waiting at most `timeout` for the first byte; false at the
    // end of the output.
    bool readAvailable(std::chrono::milliseconds timeout)
    {
        if (m_outputFd < 0) {
            return false;
        }
        pollfd entry{.fd = m_outputFd, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        std::array<char, 65536> buffer{};
        const ssize_t got = ::read(m_outputFd, buffer.data(), buffer.size());
        if (got <= 0) {
            ::close(m_outputFd);
            m_outputFd = -1;
            return false;
        }
        output.append(buffer.data(), static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_outputFd = -1;
};

struct RunResult {
    std::optional<int> exitCode;
    std::string output;
};

RunResult run(const std::vector<std::string>& argv,
    ChildProcess::Output output = ChildProcess::Output::Stdout)
{
    ChildProcess child(argv, output);
    const auto exitCode = child.wait(clientDeadline);
    return {exitCode, std::move(child.output)};
}

nlohmann::json dumpGraph()
{
    const auto result = run({"pw-dump"});
    if (result.exitCode != 0) {
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(result.output, nullptr, false);
}

// pw-dump keeps a node's properties under info, a metadata object's at the top.
std::string propString(const nlohmann::json& object, const std::string& key)
{
    for (const auto* where : {"/info/props", "/props"}) {
        const auto props = object.value(nlohmann::json::json_pointer(where), nlohmann::json::object());
        const auto found = props.find(key);
        if (found != props.end() && found->is_string()) {
            return found->get<std::string>();
        }
    }
    return {};
}

const nlohmann::json* findObject(const nlohmann::json& graph, const std::string& type,
    const std::string& key, const std::string& value)
{
    if (!graph.is_array()) {
        return nullptr;
    }
    for (const auto& object : graph) {
        if (object.value("type", "") == type && propString(object, key) == value) {
            return &object;
        }
    }
    return nullptr;
}

// Polls the graph until `found` holds for it or the deadline passes.
template <typename Predicate> bool waitForGraph(Predicate found, Clock::duration deadline)
{
    return tessora::test::waitUntil([&] { return found(dumpGraph()); }, deadline,
                                    tessora::test::Sleep{50ms});
}

// A folder of its own under $TMPDIR for the test's sound files, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessora-tone-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A null sink made with object.linger, so it outlives pw-cli; destroyed by name at the end.
class NullSink {
public:
    explicit NullSink(std::string name)
        : m_name(std::move(name))
    {
        const std::string properties = "{ factory.name=support.null-audio-sink node.name="
            + m_name
            + " media.class=Audio/Sink audio.position=[FL FR] monitor.channel-volumes=true"
              " object.linger=true }";
        m_created = run({"pw-cli", "create-node", "adapter", properties}).exitCode == 0;
    }
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;
    ~NullSink()
    {
        if (m_created) {
            run({"pw-cli", "destroy", m_name});
        }
    }
    bool created() const { return m_created; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    bool m_created = false;
};

// One figure from `sox … stat`, which prints lines like "RMS     amplitude:     0.275067".
std::optional<double> statFigure(const std::string& stat, const std::string& label)
{
    const auto at = stat.find(label + ":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* number = stat.c_str() + at + label.size() + 1;
    char* end = nullptr;
    const double value = std::strtod(number, &end);
    if (end == number) {
        return std::nullopt;
    }
    return value;
}

TEST(SessionTest, EnvironmentPointsIntoTheSession)
{
    const std::string dir = TESSORA_SESSION_DIR;
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"XDG_RUNTIME_DIR", dir + "/run"},
        {"PIPEWIRE_RUNTIME_DIR", dir + "/run"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/run/bus"},
        {"PULSE_SERVER", "unix:" + dir + "/run/pulse/native"},
        {"XDG_CONFIG_HOME", dir + "/config"},
        {"XDG_DATA_HOME", dir + "/data"},
        {"XDG_STATE_HOME", dir + "/state"},
        {"XDG_CACHE_HOME", dir + "/cache"},
        {"HOME", dir + "/home"},
    };
    for (const auto& [name, value] : expected) {
        const char* actual = std::getenv(name);
        ASSERT_NE(actual, nullptr) << name;
        EXPECT_EQ(actual, value) << name;
    }
}

TEST(SessionTest, SessionBusAnswers)
{
    const auto reply = run({"dbus-send", "--session", "--print-reply",
        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"});
    EXPECT_EQ(reply.exitCode, 0);
    EXPECT_NE(reply.output.find("string \""), std::string::npos) << reply.output;
}

TEST(SessionTest, PipeWireListsItsDriversAndTheSessionManagersMetadata)
{
    const auto graph = dumpGraph();
    ASSERT_TRUE(graph.is_array() && !graph.empty()) << "pw-dump gave no graph";
    for (const char* driver : {"Dummy-Driver", "Freewheel-Driver"}) {
        EXPECT_NE(findObject(graph, "PipeWire:Interface:Node", "node.name", driver), nullptr)
            << driver;
    }
    // WirePlumber makes the "default" metadata; its presence says the session manager runs. On
    // a loaded machine it may come a moment after the session started.
    EXPECT_TRUE(waitForGraph(
        [](const nlohmann::json& now) {
            return findObject(now, "PipeWire:Interface:Metadata", "metadata.name", "default") !=
                nullptr;
        },
        nodeDeadline));
}

TEST(SessionTest, ToneIntoANullSinkComesOutOfItsMonitor)
{
    TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string tone = temp.path() / "tone.wav";
    const std::string recording = temp.path() / "recording.wav";
    ASSERT_EQ(run({"sox", "-n", "-r", std::to_string(sampleRate), "-c", "2", "-b", "16", tone,
                  "synth", "1", "sine", std::to_string(toneHz), "vol", "0.5"})
                  .exitCode,
        0);

    NullSink sink("tessora-test-sink-" + std::to_string(::getpid()));
    ASSERT_TRUE(sink.created());
    std::optional<int> sinkId;
    ASSERT_TRUE(waitForGraph(
        [&](const nlohmann::json& graph) {
            const auto* node = findObject(graph, "PipeWire:Interface:Node", "node.name", sink.name());
            if (node != nullptr) {
                sinkId = node->value("id", -1);
            }
            return node != nullptr;
        },
        nodeDeadline))
        << "the null sink did not appear";

    ChildProcess recorder({"pw-record", "--target", sink.name(), "-P", "{ stream.capture.sink=true }",
                              "--rate", std::to_string(sampleRate), "--channels", "2",
                              "--format", "s16", recording},
        ChildProcess::Output::Drop);
    ASSERT_TRUE(recorder.started());
    // Play only once WirePlumber has linked the monitor to the recorder, so the whole tone
    // is caught rather than whatever arrives after a guessed pause.
    ASSERT_TRUE(waitForGraph(
        [&](const nlohmann::json& graph) {
            for (const auto& object : graph) {
                if (object.value("type", "") == "PipeWire:Interface:Link"
                    && object.value("/info/output-node-id"_json_pointer, -1) == *sinkId
                    && object.value("/info/state"_json_pointer, "") == "active") {
                    return true;
                }
            }
            return false;
        },
        nodeDeadline))
        << "the monitor was never linked to the recorder";

    EXPECT_EQ(run({"pw-play", "--target", sink.name(), tone}).exitCode, 0);
    recorder.signal(SIGINT);
    ASSERT_TRUE(recorder.wait(clientDeadline).has_value()) << "pw-record did not stop";

    // Mono for stat: its rough frequency counts the step between neighbouring samples, which
    // interleaved stereo would halve.
    const auto stat = run({"sox", recording, "-n", "remix", "1", "stat"},
        ChildProcess::Output::StdoutAndStderr);
    ASSERT_EQ(stat.exitCode, 0) << stat.output;
    const auto peak = statFigure(stat.output, "Maximum amplitude");
    const auto rms = statFigure(stat.output, "RMS     amplitude");
    const auto frequency = statFigure(stat.output, "Rough   frequency");
    ASSERT_TRUE(peak && rms && frequency) << stat.output;
    // The tone peaks at 0.5 (-6 dBFS) and the monitor passes it at unit volume; the recording
    // also holds some silence around it, which lowers the RMS but not the frequency estimate.
    EXPECT_GT(*peak, 0.4) << stat.output;
    EXPECT_GT(*rms, 0.1) << stat.output;
    EXPECT_NEAR(*frequency, toneHz, toneHz * 0.05) << stat.output;
}

} // namespace
