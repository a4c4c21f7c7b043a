/*
 * Turns mic-probe's argument vector into a ProbeOptions, or stops at the first bad argument with a
 * ProbeOptionError holding a German message. Flags without a value set a bool; the five options
 * with a value take the following argument and check it before storing it. Nothing is printed
 * here: main writes the message and probeUsage and picks the exit status. main looks for the
 * install words before it calls this parser, so here they would count as unknown options.
 */
#include "ProbeOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tessora::tools {

const char* const probeUsage =
    "Aufruf: mic-probe [--effect original|cyborg|kobold|funk] [--delay-ms MS] [--input UID]\n"
    "                  [--test] [--no-default] [--private] [--ring NAME] [--seconds S]\n"
    "                  [--recorders]\n"
    "        mic-probe install|remove|state [--bundle ORDNER] [--restart PROGRAMM]\n";

namespace {

// Accepts text only if all of it is one finite number; everything else becomes nullopt, which the
// callers turn into their own message.
std::optional<double> number(const char* text) {
    // strtod sets errno on a range error but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // In order: "1e999" overflows, "" leaves end at the start, "5x" leaves end on the x, and "inf"
    // or "nan" parse but are not finite.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::variant<ProbeOptions, ProbeOptionError> parseProbeOptions(int argc, char** argv) {
    ProbeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Moves i on, so the loop does not read the value as an option. The next argument is taken
        // whatever it looks like: `--input --test` stores "--test" as the UID.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--test") {
            options.test = true;
        } else if (option == "--no-default") {
            options.noDefault = true;
        } else if (option == "--private") {
            options.privacy = true;
        } else if (option == "--recorders") {
            options.recorders = true;
        } else if (option == "--effect" || option == "--delay-ms" || option == "--input" ||
                   option == "--ring" || option == "--seconds") {
            const char* text = value();
            if (text == nullptr) return ProbeOptionError{std::string(option) + " braucht einen Wert"};
            if (option == "--effect") {
                const auto effect = microphoneEffectFromText(text);
                if (!effect) return ProbeOptionError{"Unbekannter Effekt: " + std::string(text)};
                options.effect = *effect;
            } else if (option == "--delay-ms") {
                const auto ms = number(text);
                // the pipeline clamps to its range; a negative or absurd value is a typing error
                if (!ms || *ms < 0 || *ms > 10000) {
                    return ProbeOptionError{"--delay-ms braucht Millisekunden ab 0, nicht " +
                                            std::string(text)};
                }
                options.delayMs = *ms;
            } else if (option == "--seconds") {
                const auto seconds = number(text);
                if (!seconds || *seconds <= 0) {
                    return ProbeOptionError{"--seconds braucht eine Zahl über 0, nicht " +
                                            std::string(text)};
                }
                options.seconds = *seconds;
            } else if (option == "--input") {
                if (*text == '\0') return ProbeOptionError{"--input braucht eine UID"};
                options.inputUID = text;
            } else {
                // Only --ring is left of the five names tested above. Empty text fails here too,
                // since its first character is the terminator.
                if (*text != '/') {
                    return ProbeOptionError{"--ring braucht einen Namen, der mit / beginnt"};
                }
                options.ringName = text;
            }
        } else {
            return ProbeOptionError{"Unbekannte Option: " + std::string(option)};
        }
    }
    return options;
}

}  // namespace tessora::tools
