#pragma once
// A client of a private session whose stdout and stderr are collected while it runs (mic-probe:
// its status and JSON lines, its log), so a test can wait for a line and read everything it
// printed. A reader thread drains both pipes until the child closes them, so the child never
// stalls on a full pipe. Dropping the owner ends the child (SIGTERM, later SIGKILL) and joins
// the reader. Thread: the test's; the reader only appends under the lock.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Process.h"

namespace tessora::microphone::testing {

class WatchedProcess {
public:
    // `child` must have been spawned with both stdout and stderr as pipes; an empty owner
    // gives a process that has exited at once with nothing printed.
    explicit WatchedProcess(base::ChildProcess child);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool started() const { return m_started; }
    pid_t pid() const { return m_pid; }
    std::string out() const;
    std::string err() const;
    // True once `text` was printed on stdout (or stderr); false at the deadline, a generous
    // bound for a broken run.
    bool waitForOut(const std::string& text, std::chrono::milliseconds deadline =
                                                 std::chrono::seconds(20)) const;
    bool waitForErr(const std::string& text, std::chrono::milliseconds deadline =
                                                 std::chrono::seconds(20)) const;
    // SIGTERM (or SIGKILL), then the exit; none when it did not come before the deadline.
    std::optional<base::ExitStatus> terminate(std::chrono::milliseconds deadline =
                                                  std::chrono::seconds(20));
    std::optional<base::ExitStatus> kill(std::chrono::milliseconds deadline =
                                             std::chrono::seconds(20));
    // Waits for the exit and the end of its output.
    std::optional<base::ExitStatus> wait(std::chrono::milliseconds deadline =
                                             std::chrono::seconds(30));

private:
    void read(base::UniqueFd out, base::UniqueFd err);
    bool waitFor(const std::string& text, bool onStdout, std::chrono::milliseconds deadline) const;

    base::ChildProcess m_child;
    bool m_started = false;
    pid_t m_pid = -1;
    mutable std::mutex m_lock;
    std::string m_out;
    std::string m_err;
    bool m_closed = false;
    std::thread m_reader;
};

}  // namespace tessora::microphone::testing
