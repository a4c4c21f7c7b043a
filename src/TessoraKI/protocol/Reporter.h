#pragma once
// The image helper's side of its status lines: one line per write(2) to standard output (or a
// given descriptor), and the Reporter that lets a progress value through only when it has grown
// by 0.005 or reaches 1, so the written fractions never go down and stay few.
// Thread: sendeNachricht and schreibeTextzeile on any; Reporter::report on any, serialised by its
// lock. Writing cannot fail in a way the helper reacts to: a closed reader is ignored.

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "TessoraKI/protocol/KIMessage.h"

namespace tessora::ki {

// "TSKI " + the message's JSON + line feed, in one write.
void sendeNachricht(const KIMessage& message, int fd = STDOUT_FILENO);
// A plain line (the image package's warnings), with its line feed, in one write.
void schreibeTextzeile(std::string_view text, int fd = STDOUT_FILENO);

class Reporter {
public:
    explicit Reporter(int fd = STDOUT_FILENO) : m_fd(fd) {}

    // Offers a progress value: clamped to 0…1, written when it is 1 or at least 0.005 above the
    // last written one; NaN is never written. `text` goes with the line when it is written.
    void report(double fraction, const std::optional<std::string>& text = std::nullopt);

    // The fraction of the last line written, -1 before the first.
    double last() const;

private:
    mutable std::mutex lock;
    double m_last = -1.0;
    int m_fd;
};

}  // namespace tessora::ki
