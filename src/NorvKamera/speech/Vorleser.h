#pragma once
// The read-aloud: renders a text with one espeak-ng voice into 48 kHz samples, trimmed of
// leading and trailing silence and followed by the pause its last character asks for. The
// system voice owns one per target language. Its static sample helpers (the pause, silence
// trimming with fades, the plain linear conversion to 48000 Hz) also serve the helper voice.
// Thread: sprich blocks the calling thread, at most 10 s, and must not run on the
// synthesiser's queue; calls on one Vorleser are serialised by the caller. The statics: any.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/interpreter/SprechErgebnis.h"
#include "NorvKamera/speech/Sprachsynthese.h"

namespace tessora {

class Vorleser final {
public:
    struct Geschnitten {
        std::vector<float> proben;
        double dauerS = 0;  // kept samples ÷ rate
    };

    // The voice with the identifier `stimme`, else, with a language code, the system's voice
    // for that language; none when neither is installed.
    static std::optional<Vorleser> erstelle(const std::string& stimme,
                                            const std::optional<std::string>& sprache);

    const Sprachsynthese::Stimme& stimme() const { return m_stimme; }

    // Speaks `text` at `rate` (0…1, 0.5 normal). None when the synthesiser did not finish in
    // 10 s; empty samples with duration 0 when nothing audible came out.
    std::optional<SprechErgebnis> sprich(const std::string& text, float rate) const;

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

private:
    explicit Vorleser(Sprachsynthese::Stimme stimme) : m_stimme(std::move(stimme)) {}

    Sprachsynthese::Stimme m_stimme;
};

}  // namespace tessora
