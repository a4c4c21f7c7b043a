#pragma once
// Splits what arrives on a file descriptor into lines: "\n" ends one, a "\r" before it is dropped,
// a last line without "\n" still counts, other bytes (NUL too) pass unchanged. A line longer than
// maxLineLength is cut there and the rest of it dropped, so a runaway writer never stalls us.
// Thread: next() on the caller's thread, or start() a labelled reader thread calling onLine/onEnd;
// not both. The fd is borrowed and must stay open until stop() returned or the reader is gone.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/Expected.h"
#include "base/Process.h"

namespace tessora::base {

class LineReader {
public:
    static constexpr std::size_t defaultMaxLineLength = 1024 * 1024;

    explicit LineReader(int fd, std::size_t maxLineLength = defaultMaxLineLength);
    // Stops the reader thread if one runs.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Blocks for the next line; nullopt once the stream ended (failed() tells if by an error).
    std::optional<std::string> next();

    // Both run on the reader thread; they must not throw and must not call stop().
    std::function<void(std::string line)> onLine;
    // Once, when the stream ended: nullopt at end of file, ioFailure after a read error. Not
    // called when stop() ended the reading.
    std::function<void(std::optional<ProcessError> failure)> onEnd;

    // Starts the reader thread, named `label` (cut to the 15 bytes the kernel keeps). Set the
    // callbacks first. Only once per reader.
    Expected<void, ProcessError> start(const std::string& label);
    // Ends the reader thread and joins it: no callback runs after this returns. Safe to call
    // twice, and without start().
    void stop();

    bool failed() const { return m_failed.load(); }
    std::size_t truncatedLines() const { return m_truncatedLines.load(); }

private:
    enum class Fill { data, end, failed, stopped };

    Fill fill(int wakeFd);
    std::optional<std::string> takeLine(bool atEnd);
    std::string finishLine(std::string line);
    void readOnThread() noexcept;

    const int m_fd;
    const std::size_t m_maxLineLength;

    // Reading state: the caller's thread for next(), the reader thread after start().
    std::string m_buffer;
    std::size_t m_begin = 0;    // first byte not yet handed out
    std::size_t m_scanned = 0;  // bytes after m_begin known to hold no "\n"
    bool m_dropping = false;    // inside the cut-off rest of an overlong line
    bool m_ended = false;

    // Read from anywhere.
    std::atomic<bool> m_failed{false};
    std::atomic<std::size_t> m_truncatedLines{0};
    std::atomic<bool> m_stopping{false};

    int m_wakeFd = -1;  // eventfd owned here; stop() writes to it to end the poll
    std::thread m_thread;
};

}  // namespace tessora::base
