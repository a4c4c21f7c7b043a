/*
 * Collects a child's output on a reader thread while the test thread waits for text or for the
 * exit. The two share m_out, m_err and m_closed, and m_lock guards them once the reader runs. The
 * reader gets the pipe ends as its own and does not touch m_child, so signals and waits for the
 * child stay with the owner's thread.
 */
#include "WatchedProcess.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "WaitUntil.h"

namespace tessora::microphone::testing {

using namespace std::chrono_literals;

WatchedProcess::WatchedProcess(base::ChildProcess child)
    : m_child(std::move(child)), m_started(m_child.pid() > 0), m_pid(m_child.pid()) {
    if (!m_started) {
        // No reader will run to set this, as there is nothing to read.
        m_closed = true;
        return;
    }
    m_reader = std::thread(&WatchedProcess::read, this, m_child.takeStdout(), m_child.takeStderr());
}

WatchedProcess::~WatchedProcess() {
    if (m_started) {
        (void)m_child.terminate();
        (void)m_child.waitFor(10s);
        (void)m_child.kill();
        (void)m_child.wait();
    }
    // The reader uses the lock and the strings, so it must end before the members are destroyed.
    // It does so once both pipes have ended.
    if (m_reader.joinable()) m_reader.join();
}

void WatchedProcess::read(base::UniqueFd out, base::UniqueFd err) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int open = 0;
    for (auto& fd : fds) open += fd.fd >= 0 ? 1 : 0;
    while (open > 0) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Any other poll error ends the reading too; m_closed is still set below, so wait() does
        // not sit out its time for the output.
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[16384];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Held only for the append, not during poll or read, so out() and err() do not
                // wait for a silent child.
                const std::lock_guard lock(m_lock);
                (i == 0 ? m_out : m_err).append(buffer, std::size_t(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so an ended pipe no longer wakes the loop while
                // the other is still read. The descriptor itself stays with `out` or `err`.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    const std::lock_guard lock(m_lock);
    m_closed = true;
}

std::string WatchedProcess::out() const {
    const std::lock_guard lock(m_lock);
    return m_out;
}

std::string WatchedProcess::err() const {
    const std::lock_guard lock(m_lock);
    return m_err;
}

bool WatchedProcess::waitFor(const std::string& text, bool onStdout,
                             std::chrono::milliseconds deadline) const {
    return test::waitUntil(
        [&] {
            // Searches everything collected since the start, so text printed before the call
            // matches at once, and a repeated line is found by its first printing.
            const std::lock_guard lock(m_lock);
            return (onStdout ? m_out : m_err).find(text) != std::string::npos;
        },
        deadline, test::Sleep{20ms});
}

bool WatchedProcess::waitForOut(const std::string& text, std::chrono::milliseconds deadline) const {
    return waitFor(text, true, deadline);
}

bool WatchedProcess::waitForErr(const std::string& text, std::chrono::milliseconds deadline) const {
    return waitFor(text, false, deadline);
}

std::optional<base::ExitStatus> WatchedProcess::terminate(std::chrono::milliseconds deadline) {
    (void)m_child.terminate();
    return wait(deadline);
}

std::optional<base::ExitStatus> WatchedProcess::kill(std::chrono::milliseconds deadline) {
    (void)m_child.kill();
    return wait(deadline);
}

std::optional<base::ExitStatus> WatchedProcess::wait(std::chrono::milliseconds deadline) {
    if (!m_started) return std::nullopt;
    const auto exit = m_child.waitFor(deadline);
    if (!exit) return std::nullopt;
    // the output ends with the child unless something it started keeps the pipes open
    test::waitUntil(
        [&] {
            const std::lock_guard lock(m_lock);
            return m_closed;
        },
        5s, test::Sleep{10ms});
    // The exit counts even when the output did not end within the 5 s; the deadline covers only
    // the exit.
    return *exit;
}

}  // namespace tessora::microphone::testing
