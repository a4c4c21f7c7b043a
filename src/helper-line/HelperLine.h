#pragma once
// What the three interpreter helpers share on their side of the JSON-lines pipe: host time,
// exit statuses, start-up of the standard streams, whole-line writes, diagnostics and the loose
// "--name value" option reader. Called from the helpers' main threads (aurello writes from
// several, under its output lock). Writes report failure by value; nothing here throws except
// on exhausted memory. Nothing is owned: the standard streams stay the process's.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Expected.h"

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
