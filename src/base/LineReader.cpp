/*
 * Turns the byte stream of a descriptor into lines of limited length through one buffer. fill()
 * waits for bytes and appends them, and takeLine() cuts lines off the front until no whole one is
 * left. next() runs this pair on the caller's thread, readOnThread() on a thread of its own; the
 * buffer state has no lock, which is why only one of the two may be used. stop() reaches a busy
 * thread through m_stopping and a waiting one through the eventfd.
 */
#include "base/LineReader.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace tessora::base {

namespace {

constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t threadNameLength = 15;

}  // namespace

// A limit of 0 is raised to 1.
LineReader::LineReader(int fd, std::size_t maxLineLength)
    : m_fd(fd), m_maxLineLength(maxLineLength > 0 ? maxLineLength : 1) {}

LineReader::~LineReader() {
    // The thread polls m_wakeFd, so it must be joined before the descriptor is closed.
    stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

std::optional<std::string> LineReader::next() {
    assert(!m_thread.joinable());
    for (;;) {
        // After the end, buffered lines still come out one per call, an unfinished last one
        // included, before nullopt.
        if (auto line = takeLine(m_ended)) return line;
        if (m_ended) return std::nullopt;
        switch (fill(-1)) {
        case Fill::data:
            break;
        case Fill::failed:
            m_failed = true;
            m_ended = true;
            break;
        case Fill::end:
        case Fill::stopped:
            m_ended = true;
            break;
        }
    }
}

Expected<void, ProcessError> LineReader::start(const std::string& label) {
    // stop() leaves m_wakeFd open, so a descriptor here marks a reader that was started before.
    if (m_wakeFd >= 0 || m_ended) return unexpected(ProcessError::invalidOptions);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) return unexpected(ProcessError::ioFailure);
    try {
        m_thread = std::thread([this] { readOnThread(); });
    } catch (const std::system_error&) {
        return unexpected(ProcessError::ioFailure);
    }
    ::pthread_setname_np(m_thread.native_handle(), label.substr(0, threadNameLength).c_str());
    return {};
}

void LineReader::stop() {
    if (!m_thread.joinable()) return;
    // Joining ourselves would never return.
    assert(m_thread.get_id() != std::this_thread::get_id());
    // Set before the wake-up, so that a thread working through buffered lines sees it as well.
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
}

void LineReader::readOnThread() noexcept {
    for (;;) {
        // Buffered lines go out before the next wait, because poll() knows nothing of bytes
        // already read.
        while (auto line = takeLine(false)) {
            if (m_stopping) return;
            if (onLine) onLine(std::move(*line));
        }
        const Fill result = fill(m_wakeFd);
        if (result == Fill::stopped) return;
        if (result == Fill::data) continue;

        m_ended = true;
        if (result == Fill::failed) m_failed = true;
        // The unterminated last line is delivered before onEnd reports the end.
        while (auto line = takeLine(true)) {
            if (m_stopping) return;
            if (onLine) onLine(std::move(*line));
        }
        if (m_stopping) return;
        if (onEnd) onEnd(result == Fill::failed ? std::optional(ProcessError::ioFailure)
                                                : std::nullopt);
        return;
    }
}

LineReader::Fill LineReader::fill(int wakeFd) {
    for (;;) {
        // For next() wakeFd is -1: poll() gets one entry, and the second keeps its revents of 0.
        pollfd entries[2] = {{m_fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(entries, wakeFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return Fill::failed;
        }
        // Tested first, so a stop wins over data that is also waiting.
        if (entries[1].revents != 0) return Fill::stopped;
        // A hang-up is not treated as the end: read() still delivers what a closed pipe holds and
        // then returns 0.
        if (entries[0].revents & POLLNVAL) return Fill::failed;
        if (entries[0].revents == 0) continue;

        // Drop what was handed out once it is most of the buffer, so long streams of short
        // lines do not shift the whole buffer for every line.
        if (m_begin > 0 && m_begin * 2 >= m_buffer.size()) {
            // m_scanned counts from m_begin, so it stays right after this shift.
            m_buffer.erase(0, m_begin);
            m_begin = 0;
        }
        const std::size_t used = m_buffer.size();
        m_buffer.resize(used + readChunk);
        const ssize_t n = ::read(m_fd, m_buffer.data() + used, readChunk);
        m_buffer.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) return Fill::data;
        if (n == 0) return Fill::end;
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fill::failed;
    }
}

// With a limit of 3, "abc\r" is held back, since a "\n" may follow and make it "abc". "abcd\n" is
// cut to "abc" by finishLine, and "abcde" without a newline is cut at once, with the rest dropped
// up to the next "\n".
std::optional<std::string> LineReader::takeLine(bool atEnd) {
    for (;;) {
        const char* start = m_buffer.data() + m_begin;
        const std::size_t available = m_buffer.size() - m_begin;
        // Starts behind the bytes already searched, so a long line arriving in pieces is not
        // searched from its start each time.
        const void* found = std::memchr(start + m_scanned, '\n', available - m_scanned);
        const std::size_t newline =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : available;

        if (m_dropping) {
            // Discarding each piece keeps the buffer small however long the overlong line runs.
            if (!found) {
                m_buffer.clear();
                m_begin = m_scanned = 0;
                return std::nullopt;
            }
            m_begin += newline + 1;
            m_scanned = 0;
            m_dropping = false;
            continue;
        }
        if (found) {
            std::string line(start, newline);
            m_begin += newline + 1;
            m_scanned = 0;
            return finishLine(std::move(line));
        }
        m_scanned = available;
        // One byte more than the limit may be the "\r" of a "\r\n" still on its way.
        if (available > m_maxLineLength + 1) {
            std::string line(start, m_maxLineLength);
            m_buffer.clear();
            m_begin = m_scanned = 0;
            m_dropping = true;
            ++m_truncatedLines;
            // Not passed through finishLine: a "\r" at the cut is content here, not part of a line
            // ending.
            return line;
        }
        if (atEnd && available > 0) {
            std::string line(start, available);
            m_buffer.clear();
            m_begin = m_scanned = 0;
            return finishLine(std::move(line));
        }
        return std::nullopt;
    }
}

std::string LineReader::finishLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > m_maxLineLength) {
        line.resize(m_maxLineLength);
        ++m_truncatedLines;
    }
    return line;
}

}  // namespace tessora::base
