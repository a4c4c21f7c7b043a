#include "CharacterVoice/VoiceProcessor.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

namespace {

// The settings every voice shares: detector, breath, compressor timing and output limit.
constexpr float speechThresholdDB = -42;
constexpr double hangoverMs = 250;
constexpr float breathLevelDB = -27;
constexpr double breathSilenceMs = 700;
constexpr double compressorAttackMs = 3;
constexpr double compressorReleaseMs = 120;
constexpr float outputLimit = 0.98f;
// The neutral voice's id: any profile with it passes the samples through untouched.
constexpr std::string_view originalId = "original";

}  // namespace

Biquad VoiceProcessor::design(const VoiceProfile::Filter& filter, double fs) {
    using Case = VoiceProfile::Filter::Kind::Case;
    const double gain = filter.kind.gainDB.value_or(0);
    switch (filter.kind.which) {
    case Case::highPass: return Biquad::highPass(filter.frequency, filter.q, fs);
    case Case::lowPass: return Biquad::lowPass(filter.frequency, filter.q, fs);
    case Case::peaking: return Biquad::peaking(filter.frequency, filter.q, gain, fs);
    case Case::lowShelf: return Biquad::lowShelf(filter.frequency, gain, fs);
    case Case::highShelf: return Biquad::highShelf(filter.frequency, gain, fs);
    }
    return {};
}

namespace {

std::vector<Biquad> designs(const VoiceProfile& profile, double fs) {
    std::vector<Biquad> filters;
    filters.reserve(profile.filters.size());
    for (const auto& filter : profile.filters) filters.push_back(VoiceProcessor::design(filter, fs));
    return filters;
}

std::vector<CombFilter> combsOf(const VoiceProfile& profile, double fs) {
    std::vector<CombFilter> combs;
    combs.reserve(profile.combs.size());
    for (const auto& comb : profile.combs) combs.emplace_back(comb.delayMs, comb.feedback, comb.mix, fs);
    return combs;
}

}  // namespace

VoiceProcessor::VoiceProcessor(VoiceProfile profile, double sampleRate)
    : m_profile(std::move(profile)),
      m_sampleRate(sampleRate),
      m_filters(designs(m_profile, sampleRate)),
      m_pitch(m_profile.semitones, m_profile.pitchWindowMs, sampleRate),
      m_combs(combsOf(m_profile, sampleRate)),
      m_clipper(m_profile.drive),
      m_compressor(m_profile.compressorThresholdDB, m_profile.compressorRatio, compressorAttackMs,
                   compressorReleaseMs, 0, sampleRate),
      m_vad(speechThresholdDB, hangoverMs, sampleRate),
      m_outputGain(voicemath::linearGain(m_profile.outputGainDB)) {
    if (m_profile.ringFrequency) m_ring.emplace(*m_profile.ringFrequency, m_profile.ringDepth, sampleRate);
    if (m_profile.crushBits) m_crusher.emplace(*m_profile.crushBits, m_profile.crushHold);
    if (m_profile.breath) m_breath.emplace(breathLevelDB, breathSilenceMs, sampleRate);
}

void VoiceProcessor::process(float* samples, std::int64_t count) noexcept {
    // The neutral voice stays bit-identical and touches no unit's state.
    if (count < 1 || samples == nullptr || m_profile.id == originalId) return;
    const bool shifts = m_pitch.ratio != 1.0f;
    for (std::int64_t n = 0; n < count; ++n) {
        const float x = samples[n];
        float y = x;
        for (Biquad& filter : m_filters) y = filter.process(y);
        if (shifts) y = m_pitch.process(y);
        if (m_ring) y = m_ring->process(y);
        for (CombFilter& comb : m_combs) y = comb.process(y);
        if (m_crusher) y = m_crusher->process(y);
        y = m_clipper.process(y);
        // the envelope follows the clipped signal
        y = m_compressor.process(y);
        // the detector hears the dry input, so the voice's own effects never count as speech
        const bool speaking = m_vad.process(x);
        // after the compressor: the output gain applies to the breath, the compression not
        if (m_breath) y += m_breath->next(speaking, m_vad.silentSamples);
        samples[n] = std::clamp(y * m_outputGain, -outputLimit, outputLimit);
    }
}

void VoiceProcessor::process(std::vector<float>& samples) noexcept {
    process(samples.data(), static_cast<std::int64_t>(samples.size()));
}

double VoiceProcessor::latency() const noexcept {
    // a passed-through voice is not delayed, whatever its pitch settings
    if (m_profile.id == originalId) return 0;
    return static_cast<double>(m_pitch.latencySamples()) / m_sampleRate;
}

double VoiceProcessor::maxDelay() const noexcept {
    if (m_profile.id == originalId) return 0;
    return static_cast<double>(m_pitch.maxDelaySamples()) / m_sampleRate;
}

}  // namespace tessora
