/*
 * Reads the command line in one pass from left to right and fills an Optionen value whose defaults
 * stand until an argument replaces them. Each failure returns at once with its message in
 * fehlerText, so the first bad argument decides which one the user sees. Whether the two required
 * folders were given is judged only after the loop.
 */
#include "lingrel/Optionen.h"

#include <stdexcept>
#include <string_view>

namespace mt {

const char* const kAufruf =
    "usage: lingrel [-h] --modell MODELL --tokenizer TOKENIZER [--marke MARKE] "
    "[--strategie STRATEGIE] [--stabil STABIL] [--threads THREADS] [--ziel ZIEL] "
    "[--ohne-sperre]";

namespace {

constexpr const char* kPflicht = "the following arguments are required: --modell, --tokenizer";

}  // namespace

std::optional<Optionen> leseOptionen(int argc, const char* const* argv, std::string& fehlerText) {
    Optionen optionen;
    if (argc <= 1) {
        fehlerText = kPflicht;
        return std::nullopt;
    }
    bool mitModell = false;
    bool mitTokenizer = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            // The cleared text is what tells a request for help from an error, as both return no
            // options.
            fehlerText.clear();
            return std::nullopt;
        }
        if (argument == "--ohne-sperre") {
            optionen.sperre = false;
            continue;
        }
        // An argument "--stabil=0.5" splits into name "--stabil" and value "0.5". The split is at
        // the first '=', so a value may contain further ones, and "--ziel=" gives an empty value
        // rather than taking the next argument.
        std::string_view name = argument;
        std::optional<std::string> wert;
        if (argument.starts_with("--")) {
            if (const auto gleich = argument.find('='); gleich != std::string_view::npos) {
                name = argument.substr(0, gleich);
                wert = std::string(argument.substr(gleich + 1));
            }
        }
        std::string* text = nullptr;
        if (name == "--modell") {
            text = &optionen.modell;
            mitModell = true;
        } else if (name == "--tokenizer") {
            text = &optionen.tokenizer;
            mitTokenizer = true;
        } else if (name == "--marke") {
            text = &optionen.marke;
        } else if (name == "--ziel") {
            text = &optionen.ziel;
        } else if (name == "--strategie") {
            text = &optionen.strategie;
        } else if (name != "--stabil" && name != "--threads") {
            fehlerText = "unrecognized arguments: " + std::string(argument);
            return std::nullopt;
        }
        if (!wert) {
            if (i + 1 >= argc) {
                fehlerText = "argument " + std::string(name) + ": expected one argument";
                return std::nullopt;
            }
            // Whatever comes next is the value, even if it begins with "--"; the increment keeps
            // the loop from reading it again as a name.
            wert = argv[++i];
        }
        if (text) {
            *text = std::move(*wert);
            continue;
        }
        // the standard conversions: leading blanks skipped, trailing text ignored, C locale
        try {
            if (name == "--stabil") {
                optionen.stabil = std::stod(*wert);
            } else {
                optionen.threads = std::stoi(*wert);
            }
        } catch (const std::invalid_argument&) {
            fehlerText = "argument " + std::string(name) + ": invalid value";
            return std::nullopt;
        } catch (const std::out_of_range& fehler) {
            fehlerText = fehler.what();
            return std::nullopt;
        }
    }
    // The flags record that the option appeared, so "--modell=" with an empty value passes here.
    if (!mitModell || !mitTokenizer) {
        fehlerText = kPflicht;
        return std::nullopt;
    }
    return optionen;
}

}  // namespace mt
