/*
 * Maps a stored numeric id to an activation and applies that activation element by element. The
 * switch runs once per call, outside the loop, and each case hands its formula to the same helper.
 */
#include "inference/seq2seq/ops/Aktivierung.h"

#include <cmath>

namespace tessora::seq2seq {

std::optional<AktivierungsArt> aktivierungAusId(double id) {
    // The negated range test also rejects NaN, for which both comparisons are false. 2.5 fails
    // against its floor 2, while 3.0 passes and becomes gelu.
    if (!(id >= 0 && id <= 5) || id != std::floor(id)) {
        return std::nullopt;
    }
    return static_cast<AktivierungsArt>(static_cast<std::uint8_t>(id));
}

namespace {

template <class F>
void jedes(const float* x, std::size_t n, float* y, F f) {
    // Each element is read before its own slot is written, which is what permits y to equal x.
    for (std::size_t i = 0; i < n; ++i) y[i] = f(x[i]);
}

}  // namespace

void Aktivierung::operator()(AktivierungsArt art, const float* x, std::size_t n, float* y) const {
    switch (art) {
    case AktivierungsArt::relu:
        jedes(x, n, y, [](float v) { return v > 0 ? v : 0.0f; });
        break;
    case AktivierungsArt::geluTanh:
        jedes(x, n, y, [](float v) {
            constexpr float kWurzel2DurchPi = 0.7978845608028654f;
            return 0.5f * v * (1.0f + std::tanh(kWurzel2DurchPi * (v + 0.044715f * v * v * v)));
        });
        break;
    case AktivierungsArt::swish:
        // For a strongly negative v such as -100, exp overflows to infinity and the quotient
        // becomes -0, not NaN.
        jedes(x, n, y, [](float v) { return v / (1.0f + std::exp(-v)); });
        break;
    case AktivierungsArt::gelu:
        // The constant is 1/√2, which turns erf into the normal distribution function.
        jedes(x, n, y, [](float v) { return 0.5f * v * (1.0f + std::erf(v * 0.7071067811865476f)); });
        break;
    case AktivierungsArt::geluSigmoid:
        jedes(x, n, y, [](float v) { return v / (1.0f + std::exp(-1.702f * v)); });
        break;
    case AktivierungsArt::tanh:
        jedes(x, n, y, [](float v) { return std::tanh(v); });
        break;
    }
}

}  // namespace tessora::seq2seq
