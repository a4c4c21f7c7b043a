#pragma once
// A second-order filter in transposed direct form II with the Audio EQ Cookbook designs.
// Designs run in double and round to float only when the coefficients are stored; a frequency
// above 0.49 of the sample rate is designed at 0.49 of it.
// Thread: the one thread that processes its stream; no state is shared.

namespace tessora {

struct Biquad {
    // Coefficients already divided by a0; a default Biquad passes its input through.
    float b0 = 1;
    float b1 = 0;
    float b2 = 0;
    float a1 = 0;
    float a2 = 0;
    float z1 = 0;
    float z2 = 0;

    float process(float x) noexcept {
        const float y = b0 * x + z1;
        // the new z1 takes the old z2
        z1 = z2 + (b1 * x - a1 * y);
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept {
        z1 = 0;
        z2 = 0;
    }

    static Biquad lowPass(double frequency, double q, double sampleRate);
    static Biquad highPass(double frequency, double q, double sampleRate);
    // Constant 0 dB peak gain.
    static Biquad bandPass(double frequency, double q, double sampleRate);
    static Biquad peaking(double frequency, double q, double gainDB, double sampleRate);
    // The shelves have a slope of 1 and no q.
    static Biquad lowShelf(double frequency, double gainDB, double sampleRate);
    static Biquad highShelf(double frequency, double gainDB, double sampleRate);
};

}  // namespace tessora
