/*
 * Parses mic-ring-writer's arguments into RingWriterOptions, or returns the first problem as an
 * OptionError with a German message. Switches and --name are handled by hand, while the numeric
 * options share one table that pairs each flag with its range, its error wording and the field it
 * fills. A numeric value must pass number() and then within() before it reaches that field. The
 * ranges matter beyond this parser, because main computes nanoseconds and block sizes from the
 * values without checking them again.
 */
#include "RingWriterOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

namespace tessora::tools {
namespace {

// from_chars ignores the locale, so "0,5" is refused everywhere, as is "5x" or "inf".
std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text and "1e999" come back as errors from from_chars; a leading plus or space is
    // refused as well.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A range whose ends can each be open or closed, plus the German object that completes "erwartet
// …" in the error message.
struct NumberRule {
    double low;
    bool lowIncluded;
    double high;
    bool highIncluded;
    const char* expectation;
};

// With --tone's rule, 0 and 24000 both fail and 23999.5 passes; with --amplitude's, 0 and 1 both
// pass.
bool within(double value, const NumberRule& rule) {
    return (rule.lowIncluded ? value >= rule.low : value > rule.low) &&
           (rule.highIncluded ? value <= rule.high : value < rule.high);
}

}  // namespace

const char* const ringWriterUsage =
    "Aufruf: mic-ring-writer [--name NAME] [--tone HZ] [--amplitude A] [--seconds S] [--ppm P]\n"
    "                        [--write-seconds W] [--no-heartbeat] [--unlink-first]\n"
    "                        [--impulse-every S]\n";

std::variant<RingWriterOptions, OptionError> parseRingWriterOptions(int argc, char** argv) {
    RingWriterOptions options;
    // One row per numeric flag. Exactly one of the two pointers is set: plain for a field with a
    // default number, optional for a field where being empty has its own meaning.
    struct NumberOption {
        std::string_view flag;
        NumberRule rule;
        double* plain;
        std::optional<double>* optional;
    };
    // The pointers lead into the local options, so a match writes straight into the result. The
    // 1e9 second limit keeps main's nanosecond values at 1e18, inside a signed 64-bit integer, and
    // 100000 ppm makes a block of 480 frames 528, below main's buffer of 1024.
    const NumberOption numbers[] = {
        {"--tone", {0, false, 24000, false, "eine Frequenz über 0 und unter 24000 Hz"}, nullptr, &options.toneHz},
        {"--amplitude", {0, true, 1, true, "eine Amplitude von 0 bis 1"}, &options.amplitude, nullptr},
        {"--seconds", {0, false, 1e9, true, "eine Dauer über 0 Sekunden"}, nullptr, &options.seconds},
        {"--ppm", {-100000, true, 100000, true, "eine Abweichung von -100000 bis 100000 ppm"}, &options.ppm, nullptr},
        {"--write-seconds", {0, true, 1e9, true, "eine Dauer ab 0 Sekunden"}, nullptr, &options.writeSeconds},
        {"--impulse-every", {0, false, 1e9, true, "einen Abstand über 0 Sekunden"}, nullptr,
         &options.impulseEverySeconds},
    };

    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--no-heartbeat") {
            options.heartbeat = false;
            continue;
        }
        if (flag == "--unlink-first") {
            options.unlinkFirst = true;
            continue;
        }
        if (flag == "--help") {
            options.help = true;
            continue;
        }
        const bool takesValue = flag == "--name" || std::any_of(std::begin(numbers), std::end(numbers),
                                                               [&](const NumberOption& o) { return o.flag == flag; });
        // Tested before the value is looked for, so an unknown flag at the end is reported as
        // unknown and not as lacking a value.
        if (!takesValue) return OptionError{"unbekannte Option »" + std::string(flag) + "«"};
        if (i + 1 >= argc) return OptionError{"»" + std::string(flag) + "« braucht einen Wert"};
        // A leading dash is no obstacle here, which lets `--ppm -50` through.
        const std::string_view value = argv[++i];
        if (flag == "--name") {
            if (value.empty()) return OptionError{"»--name« braucht einen Namen"};
            options.name = std::string(value);
            continue;
        }
        for (const NumberOption& option : numbers) {
            if (option.flag != flag) continue;
            const std::optional<double> parsed = number(value);
            if (!parsed || !within(*parsed, option.rule)) {
                return OptionError{"»" + std::string(flag) + "« erwartet " + option.rule.expectation +
                                   ", nicht »" + std::string(value) + "«"};
            }
            if (option.plain) *option.plain = *parsed;
            if (option.optional) *option.optional = *parsed;
        }
    }
    return options;
}

}  // namespace tessora::tools
