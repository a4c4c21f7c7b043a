#pragma once
// Runs one voice profile over mono 32-bit float samples at one sample rate, in place: filters,
// pitch, ring modulation, combs, crushing, saturation, compression, breath, output gain and a
// ±0.98 clamp. A profile with the id "original" leaves the samples bit-identical.
// Thread: construction anywhere (it allocates every buffer); process() on one thread at a time
// (the microphone renderer's real-time thread: no lock, no allocation); the accessors on any.

#include <cstdint>
#include <optional>
#include <vector>

#include "CharacterVoice/Biquad.h"
#include "CharacterVoice/BitCrusher.h"
#include "CharacterVoice/BreathGenerator.h"
#include "CharacterVoice/CombFilter.h"
#include "CharacterVoice/Compressor.h"
#include "CharacterVoice/PitchShifter.h"
#include "CharacterVoice/RingModulator.h"
#include "CharacterVoice/SoftClipper.h"
#include "CharacterVoice/VoiceActivityDetector.h"
#include "CharacterVoice/VoiceProfile.h"

namespace tessora {

class VoiceProcessor final {
public:
    VoiceProcessor(VoiceProfile profile, double sampleRate);

    const VoiceProfile& profile() const noexcept { return m_profile; }
    double sampleRate() const noexcept { return m_sampleRate; }

    // Processes `count` samples in place; a count below 1 does nothing. The output does not
    // depend on how a stream is cut into calls.
    void process(float* samples, std::int64_t count) noexcept;
    void process(std::vector<float>& samples) noexcept;
    // Seconds the chain delays its input (the pitch shifter's half window).
    double latency() const noexcept;
    // The longest delay any tap of the pitch shifter reaches, in seconds.
    double maxDelay() const noexcept;

    // The biquad a profile's filter stands for at a sample rate.
    static Biquad design(const VoiceProfile::Filter& filter, double sampleRate);

private:
    VoiceProfile m_profile;
    double m_sampleRate;
    std::vector<Biquad> m_filters;
    PitchShifter m_pitch;
    std::vector<CombFilter> m_combs;
    std::optional<RingModulator> m_ring;
    std::optional<BitCrusher> m_crusher;
    SoftClipper m_clipper;
    Compressor m_compressor;
    VoiceActivityDetector m_vad;
    std::optional<BreathGenerator> m_breath;
    float m_outputGain;
};

}  // namespace tessora
