#pragma once
// What the three interpreter helpers share on their side of the JSON-lines pipe: host time,
// exit statuses, start-up of the standard streams, whole-line writes, the bounded request-line
// reader, diagnostics and the loose "--name value" option reader. Called from the helpers' main
// threads (aurello writes from several, under its output lock; lingrel reads on its own). Writes
// report failure by value; nothing here throws except on exhausted memory. Nothing is owned:
// the standard streams stay the process's.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"

namespace tessora::base {
class LineReader;
}

namespace tessora::helperline {

// Exit statuses of every helper.
inline constexpr int statusEnde = 0;          // input ended and "ende" was written; lingrel's help
inline constexpr int statusFatal = 1;         // a fatal "fehler" line was written
inline constexpr int statusBefehlszeile = 2;  // lingrel only: invalid command line

// Host time in seconds: the monotonic clock, which stands still during suspend. It is the
// clock of PipeWire timestamps and of the application's host seconds, so "t", "eu" and
// deadlines compare directly across processes.
double hostSekunden();

// Start-up of vocelle and aurello: stdout line-buffered, and a closed stdout makes writes fail
// instead of ending the process. lingrel does not call this (a broken pipe ends it).
void richteAusgabeEin();

// Writes all of `text` to `fd`; a write the kernel takes only in part is continued, and EINTR
// is retried. False when the descriptor refuses (closed pipe, bad fd).
bool schreibeGanz(int fd, std::string_view text);

enum class ZeilenFehler {
    keinJson,  // a value without a JSON form (NaN, infinity, binary)
    ausgabe,   // standard output refused the line
};

std::string describe(ZeilenFehler fehler);

// One protocol line in the platform form (compact, keys sorted at every level, "/" plain,
// non-ASCII as itself, invalid UTF-8 as U+FFFD) plus "\n", in one write, under `sperre` when
// given. A value without a JSON form writes nothing.
base::Expected<void, ZeilenFehler> schreibeZeile(const nlohmann::json& nachricht,
                                                 std::mutex* sperre = nullptr,
                                                 int fd = STDOUT_FILENO);

// The longest request line a helper takes, in bytes without its "\n" (and a "\r" before it).
// Far beyond any real request, which holds one sentence or the words of one.
inline constexpr std::size_t maxZeilenLaenge = 1024 * 1024;

// The request lines of vocelle and lingrel, split at "\n" ("\r\n" counts the same), a last
// line without "\n" included. A line longer than `grenze` is dropped whole, up to its "\n",
// like any other line that is no request: no answer, no error; the next line is read as usual.
// So one runaway or hostile line costs at most `grenze` bytes of buffer. The fd is borrowed.
// Thread: one caller at a time.
class Zeilenleser {
public:
    explicit Zeilenleser(int fd, std::size_t grenze = maxZeilenLaenge);
    ~Zeilenleser();
    Zeilenleser(const Zeilenleser&) = delete;
    Zeilenleser& operator=(const Zeilenleser&) = delete;

    // Blocks for the next line that fits; nullopt once the input ended or a read failed.
    std::optional<std::string> naechste();

private:
    std::unique_ptr<base::LineReader> m_leser;
};

// A diagnostic: name, ": ", text and "\n" in one unbuffered write to standard error.
void meldeDiagnose(std::string_view name, std::string_view text, int fd = STDERR_FILENO);

// The loose option reader of vocelle and aurello: an argument beginning with "--" that has
// another argument after it names an option (the text after the dashes) and takes that next
// argument as its value, whatever it looks like; both are consumed. Every other argument is
// skipped, so is a last "--x" without a value. There is no "=" form; a later pair wins;
// unknown names are kept.
using LoseOptionen = std::map<std::string, std::string>;
LoseOptionen leseLoseOptionen(int argc, const char* const* argv);

}  // namespace tessora::helperline
