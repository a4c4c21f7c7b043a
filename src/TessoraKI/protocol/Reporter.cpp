#include "TessoraKI/protocol/Reporter.h"

#include <cmath>

#include "helper-line/HelperLine.h"

namespace tessora::ki {

void sendeNachricht(const KIMessage& message, int fd) {
    // a reader that went away is no concern of ours: the exit code still tells the outcome
    (void)helperline::schreibeGanz(fd, encode(message));
}

void schreibeTextzeile(std::string_view text, int fd) {
    std::string line(text);
    line += '\n';
    (void)helperline::schreibeGanz(fd, line);
}

void Reporter::report(double fraction, const std::optional<std::string>& text) {
    double x = fraction;
    if (x <= 0) x = 0;
    if (x > 1) x = 1;
    std::lock_guard guard(lock);
    if (std::isnan(x)) return;
    if (x != 1 && x - m_last < 0.005) return;
    m_last = x;
    KIMessage message{.kind = KIMessage::Kind::progress, .fraction = x};
    message.text = text;
    sendeNachricht(message, m_fd);
}

double Reporter::last() const {
    std::lock_guard guard(lock);
    return m_last;
}

}  // namespace tessora::ki
