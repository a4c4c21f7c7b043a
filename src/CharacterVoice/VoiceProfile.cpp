/*
 * Builds the built-in voices and implements the hashes that accompany the defaulted equality of
 * the profile types. Each builder starts from an id and a name, sets the fields its voice needs
 * and leaves the others at the header's defaults. all() keeps the results in one static list,
 * which the named accessors index by position. The hashes nest: a profile folds in its filters and
 * combs, and a filter its kind, through combineValue().
 */
#include "CharacterVoice/VoiceProfile.h"

namespace tessora {

namespace {

using Filter = VoiceProfile::Filter;
using Kind = VoiceProfile::Filter::Kind;

// boost's combination step, widened to 64 bits
void combine(std::size_t& seed, std::size_t value) {
    // The shifted seed makes the result depend on the order of the calls. The constant lets a zero
    // count: folding 0 into a seed of 0 gives the constant, not 0.
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

// std::hash<T> also resolves to the specialisations at the end, which is how nested profile types
// are hashed.
template <typename T>
void combineValue(std::size_t& seed, const T& value) {
    combine(seed, std::hash<T>{}(value));
}

// The only built-in with breath. Its shift of -4.5 semitones is a frequency ratio of 2^(-4.5/12),
// about 0.77.
VoiceProfile kommandantProfile() {
    VoiceProfile p{"kommandant", "Dunkler Kommandant"};
    p.semitones = -4.5f;
    p.pitchWindowMs = 45;
    // VoiceProcessor runs these top to bottom. The shelf's q does not reach its design, yet it
    // still counts in equality and in the hash.
    p.filters = {
        {Kind::highPass(), 70, 0.7071},
        {Kind::lowShelf(5), 220, 0.7071},
        {Kind::peaking(3), 420, 1.0},
        {Kind::peaking(-5), 2600, 1.2},
        {Kind::lowPass(), 5200, 0.7071},
    };
    p.combs = {{1.3, 0.35f, 0.35f}, {2.9, 0.25f, 0.25f}};
    p.drive = 1.6f;
    p.compressorThresholdDB = -22;
    p.compressorRatio = 4;
    p.outputGainDB = 3;
    p.breath = true;
    return p;
}

VoiceProfile cyborgProfile() {
    VoiceProfile p{"cyborg", "Cyborg"};
    p.semitones = -2;
    p.pitchWindowMs = 30;
    p.filters = {
        {Kind::highPass(), 150, 0.7071},
        {Kind::peaking(5), 1800, 1.4},
        {Kind::lowPass(), 7000, 0.7071},
    };
    p.combs = {{6.0, 0.6f, 0.4f}};
    p.ringFrequency = 55;
    // RingModulator scales a sample by 1 - depth + g * depth, so with g from -1 to 1 the factor
    // swings between 0.30 and 1.
    p.ringDepth = 0.35f;
    p.crushBits = 10;
    p.crushHold = 2;
    p.drive = 2.0f;
    p.compressorThresholdDB = -20;
    p.compressorRatio = 4;
    p.outputGainDB = 4;
    return p;
}

// Drive stays at 1.0, which is no bypass: the clipper still turns 0.5 into tanh(0.5)/tanh(1),
// about 0.61.
VoiceProfile koboldProfile() {
    VoiceProfile p{"kobold", "Kobold"};
    p.semitones = 5;
    p.pitchWindowMs = 25;
    p.filters = {
        {Kind::highPass(), 200, 0.7071},
        {Kind::highShelf(3), 4000, 0.7071},
    };
    p.compressorThresholdDB = -18;
    p.compressorRatio = 3;
    p.outputGainDB = 3;
    return p;
}

// Leaves pitch, combs and ring modulation neutral; the sound comes from the narrow band, the
// crusher and the highest drive and compressor ratio of the built-ins.
VoiceProfile funkProfile() {
    VoiceProfile p{"funk", "Funkgerät"};
    p.filters = {
        {Kind::highPass(), 380, 1.0},
        {Kind::peaking(6), 1600, 1.2},
        {Kind::lowPass(), 3100, 1.0},
    };
    p.crushBits = 12;
    p.crushHold = 1;
    p.drive = 3.0f;
    p.compressorThresholdDB = -26;
    p.compressorRatio = 6;
    p.outputGainDB = 8;
    return p;
}

}  // namespace

// The frequency alone decides: a depth set without a frequency is not reported.
std::optional<std::pair<double, float>> VoiceProfile::ringSettings() const {
    if (!ringFrequency) return std::nullopt;
    return std::pair{*ringFrequency, ringDepth};
}

void VoiceProfile::setRingSettings(std::optional<std::pair<double, float>> settings) {
    if (settings) {
        ringFrequency = settings->first;
        ringDepth = settings->second;
    } else {
        // Both fields go back to their defaults, since equality and the hash compare the depth
        // even when no frequency is set.
        ringFrequency.reset();
        ringDepth = 0;
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> VoiceProfile::crushSettings() const {
    if (!crushBits) return std::nullopt;
    return std::pair{*crushBits, crushHold};
}

void VoiceProfile::setCrushSettings(std::optional<std::pair<std::int64_t, std::int64_t>> settings) {
    if (settings) {
        crushBits = settings->first;
        crushHold = settings->second;
    } else {
        // As with the ring settings, a leftover hold would make two profiles without a crusher
        // unequal.
        crushBits.reset();
        crushHold = 1;
    }
}

const std::vector<VoiceProfile>& VoiceProfile::all() {
    // A local static is initialised once, even when several threads call first. The order is fixed
    // by the indices below, so a new voice belongs at the end.
    static const std::vector<VoiceProfile> profiles{
        VoiceProfile{"original", "Original"},
        kommandantProfile(),
        cyborgProfile(),
        koboldProfile(),
        funkProfile(),
    };
    return profiles;
}

const VoiceProfile& VoiceProfile::original() { return all()[0]; }
const VoiceProfile& VoiceProfile::kommandant() { return all()[1]; }
const VoiceProfile& VoiceProfile::cyborg() { return all()[2]; }
const VoiceProfile& VoiceProfile::kobold() { return all()[3]; }
const VoiceProfile& VoiceProfile::funk() { return all()[4]; }

}  // namespace tessora

// Covers the same members as the defaulted ==, so equal kinds hash alike; a member that == ignored
// must not be folded in.
std::size_t std::hash<tessora::VoiceProfile::Filter::Kind>::operator()(
    const tessora::VoiceProfile::Filter::Kind& kind) const noexcept {
    std::size_t seed = 0;
    tessora::combineValue(seed, kind.which);
    tessora::combineValue(seed, kind.gainDB);
    return seed;
}

std::size_t std::hash<tessora::VoiceProfile::Filter>::operator()(
    const tessora::VoiceProfile::Filter& filter) const noexcept {
    std::size_t seed = 0;
    tessora::combineValue(seed, filter.kind);
    tessora::combineValue(seed, filter.frequency);
    tessora::combineValue(seed, filter.q);
    return seed;
}

std::size_t std::hash<tessora::VoiceProfile::Comb>::operator()(
    const tessora::VoiceProfile::Comb& comb) const noexcept {
    std::size_t seed = 0;
    tessora::combineValue(seed, comb.delayMs);
    tessora::combineValue(seed, comb.feedback);
    tessora::combineValue(seed, comb.mix);
    return seed;
}

// Takes in every field that == compares, name included, so two voices with the same settings but
// different names normally hash differently.
std::size_t std::hash<tessora::VoiceProfile>::operator()(
    const tessora::VoiceProfile& p) const noexcept {
    std::size_t seed = 0;
    tessora::combineValue(seed, p.id);
    tessora::combineValue(seed, p.name);
    tessora::combineValue(seed, p.semitones);
    tessora::combineValue(seed, p.pitchWindowMs);
    for (const auto& filter : p.filters) tessora::combineValue(seed, filter);
    // The count closes the list, so even an empty one changes the seed and the filters stay
    // separated from the combs that follow.
    tessora::combine(seed, p.filters.size());
    for (const auto& comb : p.combs) tessora::combineValue(seed, comb);
    tessora::combine(seed, p.combs.size());
    tessora::combineValue(seed, p.ringFrequency);
    tessora::combineValue(seed, p.ringDepth);
    tessora::combineValue(seed, p.crushBits);
    tessora::combineValue(seed, p.crushHold);
    tessora::combineValue(seed, p.drive);
    tessora::combineValue(seed, p.compressorThresholdDB);
    tessora::combineValue(seed, p.compressorRatio);
    tessora::combineValue(seed, p.outputGainDB);
    tessora::combineValue(seed, p.breath);
    return seed;
}
