#pragma once
// The command line of mic-probe's pipeline run, read into one structure with its defaults.
// Thread: main. A bad command line gives a German message for stderr instead.

#include <optional>
#include <string>
#include <variant>

#include "NorvKamera/microphone/MicrophoneEffect.h"

namespace tessora::tools {

struct ProbeOptions {
    MicrophoneEffect effect = MicrophoneEffect::original;
    // None: the stored setting.
    std::optional<double> delayMs;
    // None: the stored setting.
    std::optional<std::string> inputUID;
    // The sound pane's microphone test: the real microphone runs without a recording program.
    bool test = false;
    // Leaves the system's default input alone (systemDefault false).
    bool noDefault = false;
    // The camera's privacy mode stays "frozen" the whole run.
    bool privacy = false;
    // None: the user's own ring.
    std::optional<std::string> ringName;
    // None: until SIGINT or SIGTERM.
    std::optional<double> seconds;
    // Also print the recording streams the usage watch examined.
    bool recorders = false;
    bool help = false;
};

struct ProbeOptionError {
    std::string message;
};

// argv[0] is the program; the install commands are not read here.
std::variant<ProbeOptions, ProbeOptionError> parseProbeOptions(int argc, char** argv);

extern const char* const probeUsage;

}  // namespace tessora::tools
