/*
 * Computes the coefficients of six filter designs. Each one takes the cosine and sine of its angle
 * from angleOf, forms its coefficients in double and hands them to normalised, which returns a
 * filter with cleared state. The sample rate and q must be positive, as both are divisors.
 */
#include "CharacterVoice/Biquad.h"

#include <algorithm>
#include <cmath>

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

namespace {

// The design constants in double, as written, so coefficients match other cookbook designs.
constexpr double twoPi = voicemath::twoPiDouble;
constexpr double sqrt2 = 1.4142135623730951;

struct Angle {
    double c;
    double s;
};

Angle angleOf(double frequency, double sampleRate) {
    // At half the sample rate the sine would be 0 and alpha would vanish. At 48000 Hz a request
    // for 30000 is designed at 23520.
    const double f = std::min(frequency, 0.49 * sampleRate);
    const double w0 = twoPi * f / sampleRate;
    return {std::cos(w0), std::sin(w0)};
}

// z1 and z2 keep their zero defaults, so assigning a new design to a running filter also drops its
// history.
Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    Biquad filter;
    filter.b0 = static_cast<float>(b0 / a0);
    filter.b1 = static_cast<float>(b1 / a0);
    filter.b2 = static_cast<float>(b2 / a0);
    filter.a1 = static_cast<float>(a1 / a0);
    filter.a2 = static_cast<float>(a2 / a0);
    return filter;
}

// Divides by 40, not 20, because the designs apply the amplitude twice: 12 dB gives about 1.995,
// whose square is about 3.98, the full gain.
double shelfAmplitude(double gainDB) { return std::pow(10.0, gainDB / 40.0); }

double shelfBeta(double amplitude, double s) { return 2.0 * std::sqrt(amplitude) * (s / 2.0 * sqrt2); }

}  // namespace

Biquad Biquad::lowPass(double frequency, double q, double sampleRate) {
    const auto [c, s] = angleOf(frequency, sampleRate);
    const double alpha = s / (2.0 * q);
    // The numerator and denominator each sum to 2 - 2·c, so the gain at zero frequency is 1.
    return normalised((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Biquad Biquad::highPass(double frequency, double q, double sampleRate) {
    const auto [c, s] = angleOf(frequency, sampleRate);
    const double alpha = s / (2.0 * q);
    return normalised((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c,
                      1.0 - alpha);
}

Biquad Biquad::bandPass(double frequency, double q, double sampleRate) {
    const auto [c, s] = angleOf(frequency, sampleRate);
    const double alpha = s / (2.0 * q);
    return normalised(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Biquad Biquad::peaking(double frequency, double q, double gainDB, double sampleRate) {
    const auto [c, s] = angleOf(frequency, sampleRate);
    const double alpha = s / (2.0 * q);
    const double a = shelfAmplitude(gainDB);
    // At 0 dB a is 1, numerator and denominator match, and the signal passes unchanged.
    return normalised(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c,
                      1.0 - alpha / a);
}

Biquad Biquad::lowShelf(double frequency, double gainDB, double sampleRate) {
    const auto [c, s] = angleOf(frequency, sampleRate);
    const double a = shelfAmplitude(gainDB);
    const double beta = shelfBeta(a, s);
    // The gain is a² at zero frequency and 1 at half the sample rate; the high shelf swaps the
    // two.
    return normalised(a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c),
                      a * ((a + 1) - (a - 1) * c - beta), (a + 1) + (a - 1) * c + beta,
                      -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - beta);
}

Biquad Biquad::highShelf(double frequency, double gainDB, double sampleRate) {
    const auto [c, s] = angleOf(frequency, sampleRate);
    const double a = shelfAmplitude(gainDB);
    const double beta = shelfBeta(a, s);
    return normalised(a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c),
                      a * ((a + 1) + (a - 1) * c - beta), (a + 1) - (a - 1) * c + beta,
                      2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - beta);
}

}  // namespace tessora
