/*
 * Line-based input and output for helper programs: JSON messages and diagnostics go out as single
 * lines, input lines come in whole or not at all, and options are read from the command line. Both
 * kinds of output go through schreibeGanz straight to the descriptor, past the stdio buffer.
 */
#include "helper-line/HelperLine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "base/HostClock.h"
#include "base/JsonWriter.h"
#include "base/LineReader.h"

namespace tessora::helperline {

double hostSekunden() { return base::HostClock::monotonicSeconds(); }

// Call before anything else uses stdout, as setvbuf requires. With SIGPIPE ignored, writing to a
// closed pipe fails with EPIPE, which schreibeGanz returns as false.
void richteAusgabeEin() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
}

// write may accept only part of the text, so the rest is offered again. After false, some of it
// may already be out.
bool schreibeGanz(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string describe(ZeilenFehler fehler) {
    switch (fehler) {
    case ZeilenFehler::keinJson:
        return "Die Nachricht enthält einen Wert ohne JSON-Form.";
    case ZeilenFehler::ausgabe:
        return "Die Standardausgabe nimmt keine Zeile mehr an.";
    }
    return "Unbekannter Fehler beim Schreiben einer Zeile.";
}

base::Expected<void, ZeilenFehler> schreibeZeile(const nlohmann::json& nachricht,
                                                 std::mutex* sperre, int fd) {
    auto text = base::encodeProtocol(nachricht);
    if (!text) return base::unexpected(ZeilenFehler::keinJson);
    text.value() += '\n';
    std::unique_lock<std::mutex> lock;
    // One line can take several writes, so threads sharing a descriptor must pass the same mutex
    // to keep lines from mixing. Encoding is done before locking. Null means no locking.
    if (sperre) lock = std::unique_lock(*sperre);
    if (!schreibeGanz(fd, text.value())) return base::unexpected(ZeilenFehler::ausgabe);
    return {};
}

Zeilenleser::Zeilenleser(int fd, std::size_t grenze)
    : m_leser(std::make_unique<base::LineReader>(fd, grenze)) {}

// Defined here because destroying the unique_ptr needs the complete base::LineReader.
Zeilenleser::~Zeilenleser() = default;

std::optional<std::string> Zeilenleser::naechste() {
    for (;;) {
        // The line reader hands out the head of an over-long line, cut; we want none of it.
        const std::size_t gekuerzt = m_leser->truncatedLines();
        auto zeile = m_leser->next();
        // A raised counter means the line just read was cut, so the loop moves on to the next one.
        // The end of input is returned at once, whatever the counter says.
        if (!zeile || m_leser->truncatedLines() == gekuerzt) return zeile;
    }
}

void meldeDiagnose(std::string_view name, std::string_view text, int fd) {
    std::string zeile;
    // The 3 covers the colon, the space and the newline.
    zeile.reserve(name.size() + text.size() + 3);
    zeile.append(name).append(": ").append(text).append("\n");
    // Nobody is left to tell when standard error is gone.
    schreibeGanz(fd, zeile);
}

LoseOptionen leseLoseOptionen(int argc, const char* const* argv) {
    LoseOptionen optionen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // The next argument is taken as the value even if it starts with "--": "--a --b x" stores
        // "--b" under "a" and skips "x". A last option without a value is ignored, and a repeated
        // one keeps its last value.
        if (argument.starts_with("--") && i + 1 < argc) {
            optionen[std::string(argument.substr(2))] = argv[i + 1];
            ++i;
        }
    }
    return optionen;
}

}  // namespace tessora::helperline
