#pragma once
// The recogniser's front end: pre-emphasis, centred Hann frames, power spectrum by our own
// radix-2 FFT, triangular mel bands, log, and optionally each band normalised over the
// segment. Samples that are not finite count as 0, so one NaN cannot spoil a segment.
// Thread: any; a LogMel never changes after construction.

#include <cstdint>
#include <span>
#include <vector>

namespace aurello {

struct LogMelWerte {
    int abtastrate = 16000;
    int fenster = 400;
    int schritt = 160;
    int fft = 512;  // a power of two, at least `fenster`
    int mel = 128;
    double vorbetonung = 0.97;
    bool proBand = true;
};

// Band-major features: wert(band, frame) = werte[band · frames + frame].
struct Merkmale {
    std::int64_t frames = 0;
    std::vector<float> werte;
};

class LogMel {
public:
    explicit LogMel(const LogMelWerte& werte);

    // samples.size() / schritt + 1 frames.
    Merkmale berechne(std::span<const float> samples) const;

private:
    struct Band {
        int erster = 0;              // first FFT bin with a weight
        std::vector<double> gewicht;  // from `erster` on
    };

    void fft(std::vector<double>& re, std::vector<double>& im) const;

    LogMelWerte m_werte;
    std::vector<double> m_fenster;  // fft long, the Hann window centred
    std::vector<Band> m_baender;
    std::vector<double> m_cos, m_sin;  // twiddles
};

}  // namespace aurello
