/*
 * Designs one low-pass tap set in the constructor and runs it in both directions. decimate() and
 * interpolate() share the taps but keep separate histories and positions, so neither disturbs the
 * other's stream. Both carry that state from call to call; reset() clears it and keeps the taps.
 */
#include "CharacterVoice/Resampler3.h"

#include <cmath>

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

Resampler3::Resampler3(std::int64_t taps, double cutoffHz, double sampleRate) {
    const std::int64_t n = taps;
    const double half = double(n - 1) / 2;
    const double f = cutoffHz / sampleRate;
    double sum = 0;
    m_taps.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double m = double(i) - half;
        // The sinc is 0/0 at its centre, so its limit 2f is used there. An odd n makes half whole:
        // with n = 5, half is 2 and m is exactly 0 at i = 2.
        const double h = m == 0 ? 2 * f : std::sin(voicemath::twoPiDouble * f * m) / (voicemath::piDouble * m);
        const double w = 0.42 - 0.5 * std::cos(voicemath::twoPiDouble * double(i) / double(n - 1)) +
                         0.08 * std::cos(2 * voicemath::twoPiDouble * double(i) / double(n - 1));
        m_taps[i] = static_cast<float>(w * h);
        sum += m_taps[i];
    }
    const float norm = static_cast<float>(sum);
    for (float& t : m_taps) t /= norm;
    m_history.assign(2 * static_cast<std::size_t>(n - 1), 0.0f);
    m_upHistory.assign(2 * static_cast<std::size_t>((n - 1) / 3 + 1), 0.0f);
}

// Filters only the inputs it keeps, but stores every one. A first call with 4 samples writes at
// inputs 0 and 3 and leaves m_phase at 1, so the next call writes first at its index 2.
std::int64_t Resampler3::decimate(const float* input, std::int64_t count, float* output) noexcept {
    const std::int64_t n = std::int64_t(m_taps.size());
    const std::int64_t length = n - 1;
    const float* taps = m_taps.data();
    float* history = m_history.data();
    std::int64_t written = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const float x = input[i];
        if (m_phase == 0) {
            // history[length - k] is the input k samples back
            const float* h = history + m_historyAt;
            float y = taps[0] * x;
            for (std::int64_t k = 1; k < n; ++k) y += taps[k] * h[length - k];
            output[written++] = y;
        }
        // Stored after the filter ran, because history must hold only earlier inputs while x goes
        // in through taps[0].
        history[m_historyAt] = x;
        history[m_historyAt + length] = x;
        if (++m_historyAt == length) m_historyAt = 0;
        m_phase = m_phase == 2 ? 0 : m_phase + 1;
    }
    return written;
}

// Output must not overlap input: the three results of one sample would overwrite inputs not yet
// read.
void Resampler3::interpolate(const float* input, std::int64_t count, float* output) noexcept {
    const std::int64_t n = std::int64_t(m_taps.size());
    const std::int64_t m = std::int64_t(m_upHistory.size()) / 2;
    const float* taps = m_taps.data();
    float* history = m_upHistory.data();
    for (std::int64_t i = 0; i < count; ++i) {
        history[m_upAt] = input[i];
        history[m_upAt + m] = input[i];
        if (++m_upAt == m) m_upAt = 0;
        // the newest m inputs, oldest first, at [m_upAt, m_upAt + m)
        const float* h = history + m_upAt;
        for (std::int64_t p = 0; p < 3; ++p) {
            float sum = 0;
            // The phases can differ in length: with n = 7, p = 0 uses taps 0, 3, 6 while p = 1
            // uses 1 and 4, so 3k + p needs its bound.
            for (std::int64_t k = 0; k < m && 3 * k + p < n; ++k) sum += taps[3 * k + p] * h[m - 1 - k];
            // Each phase holds about a third of the unit tap sum; the factor 3 restores the level.
            output[3 * i + p] = 3 * sum;
        }
    }
}

void Resampler3::reset() noexcept {
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    std::fill(m_upHistory.begin(), m_upHistory.end(), 0.0f);
    m_historyAt = 0;
    m_upAt = 0;
    m_phase = 0;
}

}  // namespace tessora
