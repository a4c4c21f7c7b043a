#pragma once
// The read-aloud's sample helpers: the pause after a spoken piece, silence trimming with fades,
// and the plain linear conversion to 48000 Hz. The helper voice runs them on the samples the
// speech-synthesis helper returns; the system voice's synthesiser is not part of this build.
// Thread: any; there is no state. Every call allocates.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessora {

struct Vorleser final {
    Vorleser() = delete;

    struct Geschnitten {
        std::vector<float> proben;
        double dauerS = 0;  // kept samples ÷ rate
    };

    // Seconds of silence after a piece, by the text's last character: 0.25 after a sentence
    // end, 0.12 after a comma or a dash, else (a trailing blank too) 0.
    static double nachpause(std::string_view text);

    // Cuts leading and trailing silence in 5 ms frames (frames within 40 dB of the loudest
    // count, 15 ms kept around them) and fades both ends, raised-cosine when `kosinus`, else
    // linear. None when shorter than a frame or when the loudest frame is below -70 dB.
    static std::optional<Geschnitten> schneideStille(std::span<const float> proben, bool kosinus,
                                                     double hz, double einMs, double ausMs);

    // Linear interpolation without low-pass, count ÷ (hz ÷ 48000) samples; unchanged at 48000
    // Hz. A rate that is not a positive finite number gives no samples.
    static std::vector<float> auf48kHz(std::span<const float> proben, double hz);
};

}  // namespace tessora
