#pragma once
// Where the microphone pipeline learns the camera's privacy mode: the current mode, then every
// change. The application model implements it and hands it to MicrophonePipeline::start.
// Thread: main; the observer runs on the main thread too.

#include <functional>

#include "NorvKamera/core/PrivacyMode.h"

namespace tessora {

class PrivacyModeQuelle {
public:
    virtual ~PrivacyModeQuelle() = default;

    virtual PrivacyMode privacyMode() const = 0;
    // One observer; a later call replaces it. Called after every change with the new mode.
    virtual void observePrivacyMode(std::function<void(PrivacyMode)> onChange) = 0;
};

}  // namespace tessora
