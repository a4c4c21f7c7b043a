#pragma once
// One voice the microphone can give the user: its identity and the settings of its effect chain
// (pitch, filters, combs, ring modulation, crushing, saturation, compression, gain, breath),
// and the five built-in voices. A profile made from an id and a name has neutral settings.
// Thread: any; a plain value, the built-ins are made once on first use.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessora {

struct VoiceProfile {
    struct Filter {
        // The design of a filter; the peaking filter and the shelves carry their gain in dB.
        struct Kind {
            enum class Case { highPass, lowPass, peaking, lowShelf, highShelf };
            Case which = Case::highPass;
            std::optional<double> gainDB{};

            static Kind highPass() { return {Case::highPass, std::nullopt}; }
            static Kind lowPass() { return {Case::lowPass, std::nullopt}; }
            static Kind peaking(double gainDB) { return {Case::peaking, gainDB}; }
            static Kind lowShelf(double gainDB) { return {Case::lowShelf, gainDB}; }
            static Kind highShelf(double gainDB) { return {Case::highShelf, gainDB}; }

            friend bool operator==(const Kind&, const Kind&) = default;
        };

        static constexpr double defaultQ = 0.7071;

        Kind kind{};
        double frequency = 0;
        // not used by the shelves
        double q = defaultQ;

        friend bool operator==(const Filter&, const Filter&) = default;
    };

    struct Comb {
        double delayMs = 0;
        float feedback = 0;
        float mix = 0;

        friend bool operator==(const Comb&, const Comb&) = default;
    };

    // "original" is the neutral voice, passed through untouched whatever the other settings.
    std::string id;
    std::string name;
    float semitones = 0;
    double pitchWindowMs = 40;
    // applied in list order
    std::vector<Filter> filters{};
    std::vector<Comb> combs{};
    // no ring modulator when unset
    std::optional<double> ringFrequency{};
    float ringDepth = 0;
    // no bit crusher when unset
    std::optional<std::int64_t> crushBits{};
    std::int64_t crushHold = 1;
    float drive = 1.0f;
    float compressorThresholdDB = -20;
    float compressorRatio = 3;
    float outputGainDB = 0;
    // adds a synthetic breath during silence
    bool breath = false;

    // (frequency, depth), or none without a ring modulator; setting none also zeroes the depth.
    std::optional<std::pair<double, float>> ringSettings() const;
    void setRingSettings(std::optional<std::pair<double, float>> settings);
    // (bits, hold), or none without a crusher; setting none also resets the hold to 1.
    std::optional<std::pair<std::int64_t, std::int64_t>> crushSettings() const;
    void setCrushSettings(std::optional<std::pair<std::int64_t, std::int64_t>> settings);

    static const VoiceProfile& original();
    static const VoiceProfile& kommandant();
    static const VoiceProfile& cyborg();
    static const VoiceProfile& kobold();
    static const VoiceProfile& funk();
    // The five in the order original, kommandant, cyborg, kobold, funk.
    static const std::vector<VoiceProfile>& all();

    friend bool operator==(const VoiceProfile&, const VoiceProfile&) = default;
};

}  // namespace tessora

template <>
struct std::hash<tessora::VoiceProfile::Filter::Kind> {
    std::size_t operator()(const tessora::VoiceProfile::Filter::Kind& kind) const noexcept;
};

template <>
struct std::hash<tessora::VoiceProfile::Filter> {
    std::size_t operator()(const tessora::VoiceProfile::Filter& filter) const noexcept;
};

template <>
struct std::hash<tessora::VoiceProfile::Comb> {
    std::size_t operator()(const tessora::VoiceProfile::Comb& comb) const noexcept;
};

template <>
struct std::hash<tessora::VoiceProfile> {
    std::size_t operator()(const tessora::VoiceProfile& profile) const noexcept;
};
