#pragma once
// The audio input devices the microphone pipeline lists (its `inputs`) and the default-input
// keeper switches between. Thread: any; a plain value.
// Least layer until the microphone issue lists the real devices through PipeWire: only the
// record is here, and nobody fills a list yet.

#include <string>

namespace tessora {

struct AudioInputDevice {
    // PipeWire's node name, stable across restarts.
    std::string uid{};
    std::string name{};

    bool operator==(const AudioInputDevice&) const = default;
};

}  // namespace tessora
