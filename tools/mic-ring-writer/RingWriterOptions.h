#pragma once
// The command line of mic-ring-writer, read into one structure with its defaults. Thread: main.
// A bad command line gives a German message for stderr instead.

#include <optional>
#include <string>
#include <variant>

namespace tessora::tools {

struct RingWriterOptions {
    std::optional<std::string> name;  // none: the user's own ring
    std::optional<double> toneHz;  // none: silence
    double amplitude = 0.5;
    std::optional<double> seconds;  // none: until SIGINT or SIGTERM
    double ppm = 0;  // write this much faster (negative: slower) than 48000 Hz
    std::optional<double> writeSeconds;  // none: write the whole time; 0: heartbeat only
    bool heartbeat = true;
    bool unlinkFirst = false;
    std::optional<double> impulseEverySeconds;
    bool help = false;
};

struct OptionError {
    std::string message;
};

std::variant<RingWriterOptions, OptionError> parseRingWriterOptions(int argc, char** argv);

extern const char* const ringWriterUsage;

}  // namespace tessora::tools
