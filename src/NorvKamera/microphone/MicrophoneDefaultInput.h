#pragma once
// Keeps the system's default input on the virtual microphone while that is wanted, and gives
// the real device back (restoreRealDefault) when the app stops owning it. Owned by the
// microphone pipeline. Thread: main.
// Least layer until the microphone issue switches PipeWire's default through its metadata:
// restoreRealDefault changes nothing and logs once that switching is not available yet.

#include <vector>

#include "NorvKamera/speech/AudioDevices.h"

namespace tessora {

class MicrophoneDefaultInput {
public:
    void restoreRealDefault(const std::vector<AudioInputDevice>& inputs);

private:
    bool m_gemeldet = false;
};

}  // namespace tessora
