/*
 * Checks the coefficients of the Biquad designs, the limit on their frequency, and the filtering
 * itself. The table test turns the design string of a row into a filter through designNamed and
 * compares its five coefficients with reference values. The limit test needs no reference: it
 * compares a filter asked for too high a frequency with one designed at the limit. The last two
 * tests run samples through process, where z1 and z2 carry state from call to call, so an output
 * depends on the calls before it until reset clears them.
 */
#include "CharacterVoice/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace tessora {
namespace {

// A named design that still lacks its sample rate, so that one rate can be given to two lists of
// designs and the results compared.
struct Design {
    std::string name;
    std::function<Biquad(double fs)> make;
};

// sox's coefficients (`sox -r FS -n -n --plot octave ...`, the freqz line), which come from
// the same cookbook designs in double: b0, b1, b2, a1, a2.
struct SoxCase {
    // Has to match one of the strings in designNamed exactly, as it selects the design.
    const char* design;
    double fs;
    // Scaled so that the leading denominator coefficient is 1 and can be left out. The rows fill
    // these by position, so the order matters.
    double b0, b1, b2, a1, a2;
};

// Fixes all parameters but the sample rate, so one string can be checked at several rates. A new
// string in the table needs a line here with the values its reference was computed from.
Biquad designNamed(const std::string& design, double fs) {
    if (design == "lowpass 7000") return Biquad::lowPass(7000, 0.7071, fs);
    if (design == "lowpass 3920") return Biquad::lowPass(3920, 0.7071, fs);
    if (design == "highpass 150") return Biquad::highPass(150, 0.7071, fs);
    if (design == "equalizer 1800 +5") return Biquad::peaking(1800, 1.4, 5, fs);
    if (design == "equalizer 2600 -5") return Biquad::peaking(2600, 1.2, -5, fs);
    if (design == "bass +5 220") return Biquad::lowShelf(220, 5, fs);
    if (design == "treble +3 4000") return Biquad::highShelf(4000, 3, fs);
    if (design == "bandpass 1700") return Biquad::bandPass(1700, 0.9, fs);
    // Records a failure without stopping; the caller goes on with a default filter, and its trace
    // names the row.
    ADD_FAILURE() << "no design " << design;
    return {};
}

void expectRelative(float ours, double reference) {
    // One part in a million of the reference: for 0.125 the result may be off by 1.25e-7. Rounding
    // to float costs at most about 6e-8 of the value, so this leaves room for it. The floor covers
    // a reference of zero, such as b1 of the band-pass, where the tolerance is 1e-18 and in
    // practice asks for zero.
    const double tolerance = std::max(std::fabs(reference), 1e-12) * 1e-6;
    EXPECT_NEAR(ours, reference, tolerance);
}

TEST(BiquadTest, DesignsMatchSox) {
    const SoxCase cases[] = {
        {"lowpass 7000", 48000, 1.253173767078429e-01, 2.506347534156858e-01, 1.253173767078429e-01, -7.799679375272134e-01, 2.812374443585850e-01},
        {"highpass 150", 48000, 9.862117951198143e-01, -1.972423590239629e+00, 9.862117951198143e-01, -1.972233470205696e+00, 9.726137102735609e-01},
        {"equalizer 1800 +5", 48000, 1.045795748734837e+00, -1.830306880145353e+00, 8.365196558766100e-01, -1.830306880145353e+00, 8.823154046114465e-01},
        {"bass +5 220", 48000, 1.005897758214063e+00, -1.964497508415399e+00, 9.596864866868364e-01, -1.964735318240455e+00, 9.653464350758433e-01},
        {"treble +3 4000", 48000, 1.327279882166252e+00, -1.771448848238039e+00, 6.719538383624384e-01, -1.220826978259253e+00, 4.486118505499049e-01},
        {"bandpass 1700", 48000, 1.092184466593104e-01, 0, -1.092184466593104e-01, -1.737633894602971e+00, 7.815631066813793e-01},
        {"equalizer 2600 -5", 48000, 9.315257365146928e-01, -1.590319415604526e+00, 7.555625474541405e-01, -1.590319415604526e+00, 6.870882839688334e-01},
        {"lowpass 7000", 44100, 1.434929540551144e-01, 2.869859081102288e-01, 1.434929540551144e-01, -6.807382689367104e-01, 2.547100851571680e-01},
        {"equalizer 1800 +5", 44100, 1.049508067059479e+00, -1.811526213596775e+00, 8.232675289003245e-01, -1.811526213596775e+00, 8.727755959598034e-01},
        {"bass +5 220", 44100, 1.006420836489020e+00, -1.961335956080630e+00, 9.562005936876641e-01, -1.961617255525320e+00, 9.623401307319932e-01},
        {"treble +3 4000", 44100, 1.320333481285922e+00, -1.687132729105379e+00, 6.293601318165252e-01, -1.156057496753072e+00, 4.186183807501418e-01},
        {"highpass 150", 16000, 9.592027820111444e-01, -1.918405564022289e+00, 9.592027820111444e-01, -1.916740488541399e+00, 9.200706395031789e-01},
        {"lowpass 7000", 16000, 7.570748290823633e-01, 1.514149658164727e+00, 7.570748290823633e-01, 1.454240616106919e+00, 5.740587002225345e-01},
        {"treble +3 4000", 16000, 1.188502227437018e+00, -1.201179339256708e-01, 2.060614842267849e-01, 1.010666460295178e-01, 1.733791317086148e-01},
        {"bandpass 1700", 16000, 2.559197626394217e-01, 0, -2.559197626394217e-01, -1.168677616666051e+00, 4.881604747211565e-01},
        // above 0.49·fs the design uses 0.49·fs: sox's 3920 Hz low-pass at 8000 Hz
        {"lowpass 7000", 8000, 9.565428355774839e-01, 1.913085671154968e+00, 9.565428355774839e-01, 1.911196288237583e+00, 9.149750540723529e-01},
    };
    for (const SoxCase& c : cases) {
        SCOPED_TRACE(std::string(c.design) + " at " + std::to_string(c.fs));
        const Biquad filter = designNamed(c.design, c.fs);
        expectRelative(filter.b0, c.b0);
        expectRelative(filter.b1, c.b1);
        expectRelative(filter.b2, c.b2);
        expectRelative(filter.a1, c.a1);
        expectRelative(filter.a2, c.a2);
        // A new design must start with empty state, or its first outputs would carry a remainder
        // of nothing that was fed in.
        EXPECT_EQ(filter.z1, 0.0f);
        EXPECT_EQ(filter.z2, 0.0f);
    }
}

TEST(BiquadTest, FrequenciesAboveTheLimitAreDesignedAtIt) {
    // The frequency asked for is the sample rate itself, twice the highest one it can represent,
    // so the limit must take effect in all six designs.
    const Design designs[] = {
        {"lowPass", [](double fs) { return Biquad::lowPass(fs, 0.7071, fs); }},
        {"highPass", [](double fs) { return Biquad::highPass(fs, 0.7071, fs); }},
        {"bandPass", [](double fs) { return Biquad::bandPass(fs, 0.7071, fs); }},
        {"peaking", [](double fs) { return Biquad::peaking(fs, 1.2, 6, fs); }},
        {"lowShelf", [](double fs) { return Biquad::lowShelf(fs, 5, fs); }},
        {"highShelf", [](double fs) { return Biquad::highShelf(fs, 3, fs); }},
    };
    // Same order and same other arguments as the list above, because the loop pairs the two by
    // index.
    const Design atLimit[] = {
        {"lowPass", [](double fs) { return Biquad::lowPass(0.49 * fs, 0.7071, fs); }},
        {"highPass", [](double fs) { return Biquad::highPass(0.49 * fs, 0.7071, fs); }},
        {"bandPass", [](double fs) { return Biquad::bandPass(0.49 * fs, 0.7071, fs); }},
        {"peaking", [](double fs) { return Biquad::peaking(0.49 * fs, 1.2, 6, fs); }},
        {"lowShelf", [](double fs) { return Biquad::lowShelf(0.49 * fs, 5, fs); }},
        {"highShelf", [](double fs) { return Biquad::highShelf(0.49 * fs, 3, fs); }},
    };
    for (std::size_t i = 0; i < std::size(designs); ++i) {
        SCOPED_TRACE(designs[i].name);
        const Biquad above = designs[i].make(8000);
        const Biquad limit = atLimit[i].make(8000);
        // Exact equality, not a tolerance: once the frequency is limited, both calls should
        // compute from the same numbers.
        EXPECT_EQ(above.b0, limit.b0);
        EXPECT_EQ(above.b1, limit.b1);
        EXPECT_EQ(above.b2, limit.b2);
        EXPECT_EQ(above.a1, limit.a1);
        EXPECT_EQ(above.a2, limit.a2);
    }
}

TEST(BiquadTest, ProcessesInTransposedDirectFormTwo) {
    Biquad filter;
    filter.b0 = 0.5f;
    filter.b1 = 0.25f;
    filter.b2 = 0.125f;
    filter.a1 = -0.5f;
    filter.a2 = 0.25f;
    // the impulse response of (b0 + b1 z⁻¹ + b2 z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²)
    const float expected[] = {0.5f, 0.5f, 0.25f, 0.0f, -0.0625f};
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        EXPECT_FLOAT_EQ(filter.process(n == 0 ? 1.0f : 0.0f), expected[n]) << n;
    }
    filter.reset();
    EXPECT_EQ(filter.z1, 0.0f);
    EXPECT_EQ(filter.z2, 0.0f);
    // b0 again, so reset clears the state but keeps the coefficients. With the old state left in,
    // the output would be 0.5 − 0.03125 = 0.46875.
    EXPECT_FLOAT_EQ(filter.process(1.0f), 0.5f);
}

TEST(BiquadTest, LowPassSettlesAtUnityForAConstant) {
    Biquad filter = Biquad::lowPass(1000, 0.7071, 48000);
    float y = 0;
    // One second of samples at this rate, long enough for the start-up swing to die away. What
    // remains is the gain for a constant, (b0 + b1 + b2) / (1 + a1 + a2), which is 1 for a
    // low-pass.
    for (int n = 0; n < 48000; ++n) y = filter.process(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-4f);
}

}  // namespace
}  // namespace tessora
