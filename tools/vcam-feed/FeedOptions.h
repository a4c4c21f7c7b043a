#pragma once
// vcam-feed's command line: --format WxH@F [--solid R,G,B] [--pause-after S --pause-for S]
// [--socket-dir DIR]. Thread: main. parse gives the problem as text for the usage line.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Expected.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora::vcamfeed {

struct FeedOptions {
    StreamFormatSpec format;
    // Blue, green, red of a solid picture; none: the test-pattern camera.
    std::optional<std::array<std::uint8_t, 3>> solidBgr;
    // Sending pauses once, pauseFor seconds long, pauseAfter seconds after the start.
    std::optional<double> pauseAfter;
    double pauseFor = 0;
    std::string socketDirectory;  // empty: the extension's default

    // Whether no frame goes out at `seconds` after the start.
    bool pausedAt(double seconds) const {
        return pauseAfter && seconds >= *pauseAfter && seconds < *pauseAfter + pauseFor;
    }
};

base::Expected<FeedOptions, std::string> parse(const std::vector<std::string>& arguments);

}  // namespace tessora::vcamfeed
