#pragma once
// The speech analyser the system recogniser runs on: which modules and locales it offers, whether
// a locale's model is installed, the audio format it wants, an input stream keeping the 20 newest
// blocks, the sequence of its results and the final flush. The backend is PocketsphinxAnalyse;
// tests script a fake.
// Thread: the recogniser's start task prepares, starts, reads the results and finalises; gib and
// beende come from the feeding thread and stoppe and never block on the analysis.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

// The general transcription module ("apple-sprache") or dictation (every other art).
enum class AnalyseModul { sprache, diktat };

struct AnalyseFormat {
    double rate = 16000;
    bool int16 = true;  // false: 32-bit float; always one channel
    friend bool operator==(const AnalyseFormat&, const AnalyseFormat&) = default;
};

// One block of the input stream, in the analyser's format; `start` is the stream index (in
// 16 kHz samples) of its first sample.
struct AnalyseEingabe {
    std::vector<float> f;
    std::vector<std::int16_t> i;
    std::int64_t start = 0;
};

// A run of a result's text with its attributes.
struct AnalyseLauf {
    std::string text;
    std::optional<double> von;  // time range in stream seconds; both set or both absent
    std::optional<double> bis;
    std::optional<double> sicherheit;
};

struct AnalyseErgebnis {
    std::vector<AnalyseLauf> laeufe;
    double von = 0;  // the result's time range in stream seconds; may be non-finite
    double bis = 0;
    bool final = false;
};

// A float sample in the int16 format: × 32768, rounded, clamped to the int16 range, non-finite as
// 0. An int16 read as int16 ÷ 32768 comes back exactly.
inline std::int16_t analyseInt16(float wert) {
    if (!std::isfinite(wert)) return 0;
    const double skaliert = std::nearbyint(static_cast<double>(wert) * 32768.0);
    if (skaliert >= 32767.0) return 32767;
    if (skaliert <= -32768.0) return -32768;
    return static_cast<std::int16_t>(skaliert);
}

class Sprachanalyse {
public:
    // The input stream's size: past it the oldest block is dropped.
    static constexpr std::size_t maxEingaben = 20;

    virtual ~Sprachanalyse() = default;

    virtual bool verfuegbar(AnalyseModul modul) = 0;
    // The supported locale equivalent to `locale`, or none.
    virtual std::optional<std::string> gleichwertigeLocale(AnalyseModul modul, std::string_view locale) = 0;
    // "installed", "supported" or "unsupported" for the supported locale.
    virtual std::string status(AnalyseModul modul, std::string_view locale) = 0;
    virtual std::optional<AnalyseFormat> besterFormat(AnalyseModul modul) = 0;
    // Loads the analysis for the supported locale; the failure text, or none on success.
    virtual std::optional<std::string> bereite(AnalyseModul modul, std::string_view locale) = 0;
    // Starts analysing the input stream (after bereite succeeded).
    virtual void starte() = 0;
    // Adds one block to the input stream; never blocks.
    virtual void gib(AnalyseEingabe eingabe) = 0;
    // Ends the input stream: the results run out after the last block.
    virtual void beende() = 0;
    // The next result; waits for it. None once the input has ended and all results came.
    virtual std::optional<AnalyseErgebnis> naechstes() = 0;
    // Flushes what the analysis still holds through the end of input (after the results ran out);
    // the failure text, or none.
    virtual std::optional<std::string> finalisiere() = 0;
};

}  // namespace tessora
