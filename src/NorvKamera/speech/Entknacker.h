#pragma once
// Repairs clicks and abrupt drop-outs in synthesized speech. The analysis runs on a 24000 Hz
// copy in 1 ms frames; the repair is applied to the samples at their own rate. Plosive bursts,
// onsets and hard onsets are found too but left as they are.
// Thread: any; there is no state. Not real-time: every call allocates.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessora {

struct Entknacker final {
    Entknacker() = delete;

    enum class Art {
        impuls,   // isolated click
        abriss,   // sudden drop into silence
        plosiv,   // short burst followed by sound
        einsatz,  // sudden rise of high-frequency energy that continues
        hart,     // sound starting abruptly out of silence
    };

    struct Ereignis {
        // Milliseconds from the start of the signal.
        std::int64_t millisekunde = 0;
        Art art = Art::impuls;
        // impuls, plosiv, einsatz: rise over the preceding high-frequency level; abriss: level
        // before the drop; hart: level before the onset.
        double vorDb = 0;
        // impuls, plosiv, einsatz: excess over the following high-frequency level; abriss:
        // level after the drop; hart: level of the onset.
        double nachDb = 0;

        bool operator==(const Ereignis&) const = default;
    };

    // "impuls", "abriss", "plosiv", "einsatz", "hart".
    static std::string_view rohwert(Art art);

    // The repaired samples, same length and rate. `ausblenden` adds short fades at both ends.
    static std::vector<float> entknacke(std::span<const float> samples, bool ausblenden,
                                        double rate);

    // Events sorted by millisecond; at the same millisecond high-frequency events come first.
    static std::vector<Ereignis> findeEreignisse(std::span<const float> samples, double rate,
                                                 double sprungDb, double abrissDb);

    // Rational-ratio resampling, each value rounded to float precision. Nothing when either rate
    // rounds below 1, is not finite or does not stay below 2^31, or when there are no samples.
    static std::vector<double> neuAbtasten(std::span<const float> samples, double vonRate,
                                           double zuRate);
};

}  // namespace tessora
