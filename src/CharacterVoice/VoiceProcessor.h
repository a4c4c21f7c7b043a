#pragma once
// Runs one voice profile over mono 32-bit float samples at one sample rate, in place.
// For now every profile passes the samples through unchanged with no latency: the units of the
// effect chain are added with the voice effects, which complete this class.
// Thread: construction anywhere; process() on one thread at a time (the microphone renderer's
// real-time thread: no lock, no allocation); the accessors on any thread.

#include <cstdint>

#include "CharacterVoice/VoiceProfile.h"

namespace tessora {

class VoiceProcessor final {
public:
    VoiceProcessor(VoiceProfile profile, double sampleRate);

    const VoiceProfile& profile() const noexcept { return m_profile; }
    double sampleRate() const noexcept { return m_sampleRate; }

    // Processes `count` samples in place; a count below 1 does nothing.
    void process(float* samples, std::int64_t count) noexcept;
    // Seconds the chain delays its input.
    double latency() const noexcept { return 0; }
    // The longest delay any unit of the chain may reach, in samples.
    std::int64_t maxDelay() const noexcept { return 0; }

private:
    VoiceProfile m_profile;
    double m_sampleRate;
};

}  // namespace tessora
