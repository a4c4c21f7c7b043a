/*
 * Each block is copied into a work buffer behind three kept samples, low-passed in place when the
 * rate drops, then read at fractional steps by a cubic interpolator. The constructor checks the
 * rates and designs the filters. After that, process carries filter state, read position and kept
 * samples from call to call, so blocks must arrive in stream order. Equal rates bypass all of this
 * and copy the input.
 */
#include "NorvKamera/speech/StreamResampler.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tessora {

namespace {

constexpr double lowestRate = 1000;
constexpr double highestRate = 768000;
// The interpolator reads k - 1 to k + 2, and the read position can fall to -2 between blocks, so
// -3 is the lowest index reached.
constexpr std::int64_t history = 3;

// Section Qs of an eighth-order Butterworth low-pass, in cascade order.
constexpr std::array<double, 4> sectionQ = {0.509796, 0.601345, 0.899976, 2.562915};
// The cut-off sits a little below the new Nyquist frequency.
constexpr double cutOffShare = 0.42;

std::string numberText(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

// A rate of 0 or below would stall the read position (an endless loop past the output), an
// infinite or NaN one would index far outside the work buffer.
double checkedRate(double rate, const char* which) {
    // NaN compares false with both limits, so the range test alone would let it through.
    if (!std::isfinite(rate) || rate < lowestRate || rate > highestRate) {
        throw std::invalid_argument(std::string(which) + " " + numberText(rate) +
                                    " Hz ungültig: erlaubt sind 1000 bis 768000 Hz");
    }
    return rate;
}

std::int64_t checkedMaxInput(std::int64_t maxInput) {
    if (maxInput < 1) {
        throw std::invalid_argument("Größte Blocklänge " + std::to_string(maxInput) +
                                    " ungültig: mindestens 1 Abtastwert");
    }
    return maxInput;
}

}  // namespace

StreamResampler::StreamResampler(std::int64_t maxInput, double inputRate, double outputRate)
    : inputRate_(checkedRate(inputRate, "Eingangsrate")),
      outputRate_(checkedRate(outputRate, "Ausgangsrate")),
      maxInput_(checkedMaxInput(maxInput)),
      step_(inputRate / outputRate),
      work_(static_cast<std::size_t>(maxInput + history), 0.0f) {
    if (outputRate_ >= inputRate_) return;
    // From 48000 to 16000 Hz the cut-off is 0.42 * 16000 = 6720 Hz, below the new Nyquist
    // frequency of 8000 Hz, and w0 is about 0.88.
    const double w0 = 2 * std::numbers::pi * cutOffShare * outputRate_ / inputRate_;
    const double sinW0 = std::sin(w0);
    const double cosW0 = std::cos(w0);
    for (const double q : sectionQ) {
        const double alpha = sinW0 / (2 * q);
        const double a0 = 1 + alpha;
        ResamplerLowPass& section = filters_[static_cast<std::size_t>(filterCount_++)];
        section.b0 = static_cast<float>((1 - cosW0) / 2 / a0);
        section.b1 = static_cast<float>((1 - cosW0) / a0);
        section.b2 = section.b0;
        section.a1 = static_cast<float>(-2 * cosW0 / a0);
        section.a2 = static_cast<float>((1 - alpha) / a0);
    }
}

std::int64_t StreamResampler::process(const float* input, std::int64_t count,
                                      float* output) noexcept {
    // Samples beyond maxInput_ are dropped, not kept for the next call.
    const std::int64_t n = count < 0 ? 0 : (count < maxInput_ ? count : maxInput_);
    if (inputRate_ == outputRate_) {
        if (output != input && n > 0) {
            std::memmove(output, input, static_cast<std::size_t>(n) * sizeof(float));
        }
        return n;
    }

    float* const block = work_.data() + history;
    if (n > 0) std::memcpy(block, input, static_cast<std::size_t>(n) * sizeof(float));

    for (std::int64_t s = 0; s < filterCount_; ++s) {
        ResamplerLowPass& f = filters_[static_cast<std::size_t>(s)];
        float z1 = f.z1;
        float z2 = f.z2;
        for (std::int64_t i = 0; i < n; ++i) {
            const float x = block[i];
            const float y = f.b0 * x + z1;
            // z1 takes the old z2, so it must be updated first.
            z1 = f.b1 * x - f.a1 * y + z2;
            z2 = f.b2 * x - f.a2 * y;
            block[i] = y;
        }
        f.z1 = z1;
        f.z2 = z2;
    }

    // Signed on purpose: for blocks under three samples n - 3 is negative and must stay so.
    std::int64_t written = 0;
    const std::int64_t last = n - 3;
    for (;;) {
        // A plain cast would turn -0.5 into 0 and make t negative; floor gives k = -1 and t = 0.5.
        const std::int64_t k = static_cast<std::int64_t>(std::floor(position_));
        if (k > last) break;
        const float t = static_cast<float>(position_ - static_cast<double>(k));
        const float p0 = block[k - 1];
        const float p1 = block[k];
        const float p2 = block[k + 1];
        const float p3 = block[k + 2];
        output[written++] =
            p1 + t * (0.5f * (p2 - p0) +
                      t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
                           t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
        position_ += step_;
    }

    // With step 3 and n = 10 from position 0, outputs fall at 0, 3 and 6; position 9 becomes -1,
    // the last kept sample.
    position_ -= static_cast<double>(n);
    // The ranges overlap when n is below 3, where older history moves down instead of being lost.
    std::memmove(work_.data(), work_.data() + n, history * sizeof(float));
    return written;
}

}  // namespace tessora
