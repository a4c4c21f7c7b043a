#pragma once
// lingrel's command line: required model and tokenizer folders, options with one value each
// and the flag "--ohne-sperre", with the error texts of the usual strict parsers. Read once on
// the main thread at start.

#include <cstdint>
#include <optional>
#include <string>

namespace mt {

struct Optionen {
    std::string modell;
    std::string tokenizer;
    std::string marke;
    std::string strategie = "wait4";
    std::string ziel;
    double stabil = 0.25;  // seconds before a partial recognition's end that make a word stable
    std::int32_t threads = 4;
    bool sperre = true;  // the guard against loops, overlong and appended output
};

// The usage line, without its line end.
extern const char* const kAufruf;

// Gives the options, or none with `fehlerText` set; an empty text means help was asked for.
std::optional<Optionen> leseOptionen(int argc, const char* const* argv, std::string& fehlerText);

}  // namespace mt
