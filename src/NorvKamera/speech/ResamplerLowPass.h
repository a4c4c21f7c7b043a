#pragma once
// One biquad low-pass section of the resampler's anti-alias cascade, in transposed direct form
// II. Coefficients are designed in double and kept as float, like the samples they filter.
// Thread: that of the owning StreamResampler.

namespace tessora {

struct ResamplerLowPass {
    float b0 = 0;
    float b1 = 0;
    float b2 = 0;
    // Feedback coefficients, already divided by a0.
    float a1 = 0;
    float a2 = 0;
    float z1 = 0;
    float z2 = 0;
};

}  // namespace tessora
