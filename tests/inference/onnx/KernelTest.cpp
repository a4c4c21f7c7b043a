// What the node cases leave out: convolutions with groups, dilations and strides together,
// MatMul's vector and batch broadcasting, products large enough to be split over the pool,
// the vector loops of Sigmoid, Softmax and LayerNormalization, the integer and cast paths, and
// the kernels' errors.
// References are plain loops over the definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "ModellBau.h"

namespace tessora::onnx {
namespace {

using test::ModellBau;
using test::rechneKnoten;

// Fills the vector from a generator seeded with saat, so a given pair of n and saat yields the
// same inputs on each call and a failure can be repeated. Values stay within [-1, 1), which keeps
// the sums below in a range that suits the absolute part of erwarteNahe's tolerance.
std::vector<float> zufall(std::int64_t n, unsigned saat) {
    std::mt19937 gen(saat);
    std::uniform_real_distribution<float> v(-1.0f, 1.0f);
    std::vector<float> werte(static_cast<std::size_t>(n));
    for (auto& w : werte) w = v(gen);
    return werte;
}

// Starts at 1, so an empty Form counts as one element: a scalar, or the single pass of the batch
// loop in MatMulTest when there are no batch axes. An extent of 0 makes the result 0.
std::int64_t produkt(const Form& f) {
    std::int64_t p = 1;
    for (auto d : f) p *= d;
    return p;
}

// Compares the shape first, then the element count, and only then indexes both buffers. The ASSERT
// macros leave just this helper, so a caller goes on after a mismatch. The tolerance is 1e-4
// absolute plus 1e-4 relative: for an expected 50 the result may be off by about 0.0051.
void erwarteNahe(const Tensor& ist, const Form& form, const std::vector<double>& soll) {
    ASSERT_EQ(ist.form(), form);
    const auto w = ist.werte<float>();
    ASSERT_EQ(w.size(), soll.size());
    for (std::size_t i = 0; i < soll.size(); ++i)
        ASSERT_NEAR(w[i], soll[i], 1e-4 + 1e-4 * std::fabs(soll[i])) << "Element " << i;
}

// One case for both operators. schritte and dehnung hold one entry per spatial axis; pads holds
// the front paddings of all axes and then the back paddings, hence pads[d] and pads[d + raum] in
// referenz. zusatz is read only when transponiert is set and may stay empty otherwise.
struct Faltung {
    const char* name;
    bool transponiert;
    Form x, w;  // w: [M, C/g, k…] for Conv, [C, M/g, k…] for ConvTranspose
    std::int64_t gruppe;
    std::vector<std::int64_t> schritte, dehnung, pads, zusatz;  // zusatz: output_padding
    bool bias;
};

// Output position o and input position i meet where i = o·s - pad + k·d (Conv), or
// o = i·s - pad + k·d (ConvTranspose).
std::vector<double> referenz(const Faltung& f, const std::vector<float>& x,
                             const std::vector<float>& w, const std::vector<float>& b,
                             Form& form) {
    // The first two axes are batch and channel; what remains is spatial, so the same code serves
    // one and two spatial axes.
    const std::size_t raum = f.x.size() - 2;
    const std::int64_t n = f.x[0], c = f.x[1];
    // ConvTranspose stores output channels per group in its second weight axis, so they are
    // multiplied up: w = {4, 3, 3} with 2 groups gives m = 6. Conv has the full count in front.
    const std::int64_t m = f.transponiert ? f.w[1] * f.gruppe : f.w[0];
    const std::int64_t cg = c / f.gruppe, mg = m / f.gruppe;
    Form ein(f.x.begin() + 2, f.x.end()), kern(f.w.begin() + 2, f.w.end()), aus(raum);
    for (std::size_t d = 0; d < raum; ++d) {
        // Extent the kernel covers once dilated: 3 taps at dilation 2 reach over (3 - 1)·2 + 1 = 5
        // positions.
        const std::int64_t k = (kern[d] - 1) * f.dehnung[d] + 1;
        // The Conv division rounds down, dropping a last incomplete step: length 11, pads 1 and 2,
        // extent 5, stride 2 give (11 + 3 - 5) / 2 + 1 = 5. The transposed formula inverts this:
        // length 6, stride 2, output padding 1, extent 5, pads 1 and 0 give 10 + 1 + 5 - 1 = 15.
        aus[d] = f.transponiert
                     ? f.schritte[d] * (ein[d] - 1) + f.zusatz[d] + k - f.pads[d] - f.pads[d + raum]
                     : (ein[d] + f.pads[d] + f.pads[d + raum] - k) / f.schritte[d] + 1;
    }
    // Handed back through the reference parameter, so the caller checks the kernel's output shape
    // against this computation too.
    form = {n, m};
    form.insert(form.end(), aus.begin(), aus.end());
    std::vector<double> y(static_cast<std::size_t>(produkt(form)), 0.0);
    const std::int64_t ka = produkt(kern), ea = produkt(ein), aa = produkt(aus);
    // The bias goes in before the products are accumulated, once per output element. Adding it
    // inside the loops below would count it once per tap. b is read only if the case has a bias.
    for (std::int64_t bild = 0; bild < n; ++bild)
        for (std::int64_t mm = 0; mm < m; ++mm)
            for (std::int64_t o = 0; o < aa; ++o)
                y[(bild * m + mm) * aa + o] = f.bias ? b[mm] : 0.0;
    // Turns a flat row-major index into coordinates, peeling off the last axis first because it
    // varies fastest. For dims {3, 4} and i = 7: 7 % 4 = 3, then 7 / 4 = 1, giving {1, 3}.
    const auto zerlege = [](std::int64_t i, const Form& dims) {
        std::vector<std::int64_t> idx(dims.size());
        for (std::size_t d = dims.size(); d-- > 0;) {
            idx[d] = i % dims[d];
            i /= dims[d];
        }
        return idx;
    };
    // cc and mm count channels inside group g only, so input and output channels of different
    // groups do not meet. The global channel numbers are rebuilt below as kanal and merkmal.
    for (std::int64_t bild = 0; bild < n; ++bild)
        for (std::int64_t g = 0; g < f.gruppe; ++g)
            for (std::int64_t cc = 0; cc < cg; ++cc)
                for (std::int64_t mm = 0; mm < mg; ++mm)
                    for (std::int64_t kk = 0; kk < ka; ++kk) {
                        const auto ki = zerlege(kk, kern);
                        // The two operators order the weight differently: ConvTranspose has the
                        // input channel first and the output channel within the group second, Conv
                        // the other way round. The group offset belongs to whichever comes first.
                        const float gewicht =
                            f.transponiert ? w[((g * cg + cc) * mg + mm) * ka + kk]
                                           : w[((g * mg + mm) * cg + cc) * ka + kk];
                        const std::int64_t kanal = g * cg + cc, merkmal = g * mg + mm;
                        // o walks the side that is multiplied by the stride: output positions for
                        // Conv, input positions for ConvTranspose. ziel is then the matching
                        // position on the other side, which is why grenze swaps as well.
                        for (std::int64_t o = 0; o < (f.transponiert ? ea : aa); ++o) {
                            const auto oi = zerlege(o, f.transponiert ? ein : aus);
                            std::int64_t ziel = 0;
                            bool drin = true;
                            for (std::size_t d = 0; d < raum; ++d) {
                                // Example conv1d_tiefenweise_taps_im_rand: length 4, dilation 3,
                                // pads 2 and 2, so there are 2 outputs. For o = 0 the taps land on
                                // -2, 1 and 4, for o = 1 on -1, 2 and 5. Only the middle tap ever
                                // hits the input; the outer two contribute nothing.
                                const std::int64_t p =
                                    oi[d] * f.schritte[d] - f.pads[d] + ki[d] * f.dehnung[d];
                                const Form& grenze = f.transponiert ? aus : ein;
                                // The range has to be tested per axis, before flattening: a
                                // coordinate past the end of a row would otherwise yield a valid
                                // flat index in the next row. Once drin is false, ziel has no
                                // meaning and is dropped below.
                                if (p < 0 || p >= grenze[d]) drin = false;
                                ziel = ziel * grenze[d] + p;
                            }
                            if (!drin) continue;
                            // ConvTranspose scatters one input element to output ziel, Conv
                            // gathers input ziel into output o. Several taps may reach the same
                            // output element, so both accumulate, in double to keep the
                            // reference's own rounding far below the tolerance.
                            if (f.transponiert)
                                y[(bild * m + merkmal) * aa + ziel] +=
                                    double(x[(bild * c + kanal) * ea + o]) * gewicht;
                            else
                                y[(bild * m + merkmal) * aa + o] +=
                                    double(x[(bild * c + kanal) * ea + ziel]) * gewicht;
                        }
                    }
    return y;
}

class FaltungTest : public ::testing::TestWithParam<Faltung> {};

// Runs the operator on the case's shapes with one and with three threads and holds both results
// against the same plain sum, so a mistake in how work is divided shows up as a wrong element.
TEST_P(FaltungTest, GleichtDerDirektenSumme) {
    const Faltung& f = GetParam();
    const auto x = zufall(produkt(f.x), 1);
    const auto w = zufall(produkt(f.w), 2);
    const std::int64_t m = f.transponiert ? f.w[1] * f.gruppe : f.w[0];
    const auto b = zufall(m, 3);
    std::vector<std::pair<std::string, Tensor>> ein{{"x", Tensor::aus(f.x, x)},
                                                    {"w", Tensor::aus(f.w, w)}};
    // Without a bias the node gets two inputs only, which exercises the kernel's path for the
    // absent third input.
    if (f.bias) ein.emplace_back("b", Tensor::aus({m}, b));
    for (int faeden : {1, 3}) {
        auto y = rechneKnoten(f.transponiert ? "ConvTranspose" : "Conv", ein,
                              [&](::onnx::NodeProto& k) {
            ModellBau::attribut(k, "group", f.gruppe);
            ModellBau::attribut(k, "strides", f.schritte);
            ModellBau::attribut(k, "dilations", f.dehnung);
            ModellBau::attribut(k, "pads", f.pads);
            // output_padding is an attribute of ConvTranspose alone, so it is left off the Conv
            // nodes.
            if (f.transponiert) ModellBau::attribut(k, "output_padding", f.zusatz);
        }, faeden);
        ASSERT_TRUE(y) << y.error().text;
        Form form;
        const auto soll = referenz(f, x, w, b, form);
        erwarteNahe(*y, form, soll);
    }
}

// The name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores. After the shapes come groups, strides, dilations, pads, output
// padding and bias; neighbouring lists have the same type, so a swapped pair still compiles.
INSTANTIATE_TEST_SUITE_P(
    Faelle, FaltungTest,
    ::testing::Values(
        Faltung{"conv1d_gruppen_dehnung_schritt", false, {2, 4, 11}, {6, 2, 3}, 2, {2}, {2}, {1, 2}, {}, true},
        Faltung{"conv1d_kern1_direkt", false, {1, 5, 7}, {3, 5, 1}, 1, {1}, {1}, {0, 0}, {}, true},
        Faltung{"conv2d_gruppen", false, {1, 6, 7, 6}, {3, 2, 3, 2}, 3, {1, 2}, {2, 1}, {1, 0, 2, 1}, {}, false},
        Faltung{"conv2d_tiefenweise", false, {2, 3, 5, 5}, {3, 1, 3, 3}, 3, {2, 2}, {1, 1}, {1, 1, 1, 1}, {}, true},
        Faltung{"convT1d_gruppen_dehnung", true, {2, 4, 6}, {4, 3, 3}, 2, {2}, {2}, {1, 0}, {1}, true},
        Faltung{"convT2d_gruppen", true, {1, 4, 3, 4}, {4, 2, 2, 3}, 2, {2, 1}, {1, 2}, {0, 1, 1, 0}, {1, 0}, false},
        // large enough for the pool: many groups in parts, one group's product by column blocks
        Faltung{"conv1d_tiefenweise_verteilt", false, {2, 48, 300}, {48, 1, 31}, 48, {1}, {1}, {15, 15}, {}, true},
        // one channel per group along one axis runs tap by tap: strides, dilations, and taps
        // that fall wholly into the padding
        Faltung{"conv1d_tiefenweise_schritt_dehnung", false, {2, 8, 37}, {8, 1, 5}, 8, {2}, {2}, {3, 1}, {}, false},
        Faltung{"conv1d_tiefenweise_taps_im_rand", false, {1, 3, 4}, {3, 1, 3}, 3, {1}, {3}, {2, 2}, {}, true},
        Faltung{"conv1d_ein_kanal", false, {3, 1, 20}, {1, 1, 4}, 1, {3}, {1}, {0, 2}, {}, true},
        Faltung{"conv1d_spaltenbloecke", false, {1, 16, 2000}, {64, 16, 3}, 1, {1}, {1}, {1, 1}, {}, true},
        Faltung{"convT1d_spaltenbloecke", true, {1, 32, 500}, {32, 8, 4}, 1, {2}, {1}, {1, 1}, {0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvTest, SameLowerLegtDieUngeradePolsterungNachVorn) {
    // length 5, kernel 2, stride 1: one padding element, which SAME_LOWER puts in front
    auto y = rechneKnoten("Conv", {{"x", Tensor::aus<float>({1, 1, 5}, {1, 2, 3, 4, 5})},
                                   {"w", Tensor::aus<float>({1, 1, 2}, {1, 10})}},
                          [](auto& k) { ModellBau::attribut(k, "auto_pad", std::string("SAME_LOWER")); });
    ASSERT_TRUE(y) << y.error().text;
    // With a 0 in front the pairs are (0, 1), (1, 2) up to (4, 5), so the first result is 0·1 +
    // 1·10 = 10 and the last 4·1 + 5·10 = 54. Padding at the end would start with 21 and finish
    // with 5 instead.
    EXPECT_EQ(std::vector<float>(y->werte<float>().begin(), y->werte<float>().end()),
              (std::vector<float>{10, 21, 32, 43, 54}));
}

// y is the expected output shape, written out rather than derived, so that it also pins down which
// axes disappear when an operand is a vector.
struct Produkt {
    const char* name;
    Form a, b, y;
};

class MatMulTest : public ::testing::TestWithParam<Produkt> {};

// Rebuilds the broadcast on its own copies of the shapes, while the node gets the original ones.
// The buffers need no change, since inserting axes of extent 1 leaves the row-major order as it
// is.
TEST_P(MatMulTest, StrahltWieNumpyAus) {
    const Produkt& p = GetParam();
    const auto a = zufall(produkt(p.a), 4);
    const auto b = zufall(produkt(p.b), 5);
    auto y = rechneKnoten("MatMul", {{"a", Tensor::aus(p.a, a)}, {"b", Tensor::aus(p.b, b)}});
    ASSERT_TRUE(y) << y.error().text;
    // promote vectors, then broadcast the batch dimensions by hand
    Form fa = p.a, fb = p.b;
    // A vector on the left becomes a row, one on the right a column: {4} turns into {1, 4} or {4,
    // 1}. This must precede the filling with leading ones, which would make a right-hand vector a
    // row as well.
    if (fa.size() == 1) fa.insert(fa.begin(), 1);
    if (fb.size() == 1) fb.push_back(1);
    const std::size_t r = std::max(fa.size(), fb.size());
    while (fa.size() < r) fa.insert(fa.begin(), 1);
    while (fb.size() < r) fb.insert(fb.begin(), 1);
    const std::int64_t m = fa[r - 2], k = fa[r - 1], n = fb[r - 1];
    Form stapel(r - 2);
    // Taking the larger extent is enough because in these cases the batch extents are equal or one
    // of them is 1.
    for (std::size_t d = 0; d + 2 < r; ++d) stapel[d] = std::max(fa[d], fb[d]);
    std::vector<double> soll;
    // When both operands are plain matrices stapel is empty, its product is 1, and the body runs
    // once with both offsets 0.
    for (std::int64_t s = 0; s < produkt(stapel); ++s) {
        std::int64_t rest = s, oa = 0, ob = 0, sa = 1, sb = 1;
        for (std::size_t d = stapel.size(); d-- > 0;) {
            const std::int64_t i = rest % stapel[d];
            rest /= stapel[d];
            // An axis of extent 1 contributes offset 0, so its one matrix is reused. For {2, 1, 3,
            // 4} against {3, 4, 5}, stapel is {2, 3}; s = 4 splits into (1, 1), which picks matrix
            // 1 of a and matrix 1 of b.
            oa += (fa[d] == 1 ? 0 : i) * sa;
            ob += (fb[d] == 1 ? 0 : i) * sb;
            sa *= fa[d];
            sb *= fb[d];
        }
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                // With k = 0 the inner loop does not run and the sum stays 0, so the case leeres_k
                // expects a 2×3 result full of zeros, not an empty tensor.
                double summe = 0;
                for (std::int64_t q = 0; q < k; ++q)
                    summe += double(a[(oa * m + i) * k + q]) * b[(ob * k + q) * n + j];
                soll.push_back(summe);
            }
    }
    erwarteNahe(*y, p.y, soll);
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, MatMulTest,
    ::testing::Values(Produkt{"stapel_gegen_stapel", {2, 1, 3, 4}, {3, 4, 5}, {2, 3, 3, 5}},
                      Produkt{"stapel_gegen_matrix", {2, 3, 4}, {4, 5}, {2, 3, 5}},
                      Produkt{"matrix_gegen_stapel", {3, 4}, {2, 4, 5}, {2, 3, 5}},
                      Produkt{"vektor_links", {4}, {2, 4, 3}, {2, 3}},
                      Produkt{"vektor_rechts", {2, 3, 4}, {4}, {2, 3}},
                      Produkt{"leeres_k", {2, 0}, {0, 3}, {2, 3}},
                      // large enough to be split over the pool: by column blocks (the last one
                      // shorter), by batch entry, and one row by column blocks
                      Produkt{"spaltenbloecke", {37, 300}, {300, 1000}, {37, 1000}},
                      Produkt{"stapel_verteilt", {8, 20, 64}, {8, 64, 30}, {8, 20, 30}},
                      Produkt{"zeile_in_bloecken", {1, 640}, {640, 1030}, {1, 1030}}),
    [](const auto& info) { return std::string(info.param.name); });

struct GemmFall {
    const char* name;
    bool ta, tb;
};

class GemmTest : public ::testing::TestWithParam<GemmFall> {};

// Big enough that the product is split by column blocks of op(B), with C broadcast along rows.
TEST_P(GemmTest, TeiltDieSpaltenVonOpBAuf) {
    const auto& p = GetParam();
    constexpr std::int64_t m = 23, k = 200, n = 700;
    const auto a = zufall(m * k, 6);
    const auto b = zufall(k * n, 7);
    const auto c = zufall(n, 8);
    // Only the shape is swapped, not the data: the same random buffer is read as k×m instead of
    // m×k. The reference has to follow this in its indexing below.
    const Form fa = p.ta ? Form{k, m} : Form{m, k};
    const Form fb = p.tb ? Form{n, k} : Form{k, n};
    auto y = rechneKnoten("Gemm", {{"a", Tensor::aus(fa, a)}, {"b", Tensor::aus(fb, b)},
                                   {"c", Tensor::aus(Form{n}, c)}},
                          [&](auto& knoten) {
        ModellBau::attribut(knoten, "transA", std::int64_t{p.ta});
        ModellBau::attribut(knoten, "transB", std::int64_t{p.tb});
        // Both factors differ from 1 and from each other, so leaving one out or swapping them
        // changes the result. 0.5 and 2 are exact in binary and add no rounding error.
        for (const auto& [name, wert] : {std::pair{"alpha", 0.5f}, std::pair{"beta", 2.0f}}) {
            auto* attribut = knoten.add_attribute();
            attribut->set_name(name);
            attribut->set_type(::onnx::AttributeProto::FLOAT);
            attribut->set_f(wert);
        }
    }, 4);
    ASSERT_TRUE(y) << y.error().text;
    std::vector<double> soll;
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double summe = 0;
            // op(A)[i, q] lies at q·m + i if A is stored as k×m, otherwise at i·k + q; op(B)[q, j]
            // lies at j·k + q if B is stored as n×k, otherwise at q·n + j.
            for (std::int64_t q = 0; q < k; ++q)
                summe += double(p.ta ? a[q * m + i] : a[i * k + q]) *
                         (p.tb ? b[j * k + q] : b[q * n + j]);
            // alpha scales the product only and beta only C. c has one entry per column, so c[j]
            // is added in all m rows.
            soll.push_back(0.5 * summe + 2.0 * c[j]);
        }
    erwarteNahe(*y, {m, n}, soll);
}

INSTANTIATE_TEST_SUITE_P(Faelle, GemmTest,
                         ::testing::Values(GemmFall{"gerade", false, false},
                                           GemmFall{"a_transponiert", true, false},
                                           GemmFall{"b_transponiert", false, true},
                                           GemmFall{"beide_transponiert", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The vector loop's exponential against the definition, across both sides of zero, the far
// tails, the values that are not finite and a length that is no multiple of its vector width.
TEST(ElementweiseTest, SigmoidGleichtDerDefinition) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Beyond about 88.7 the exponential overflows a float, so ±88 sit just inside that range and
    // ±200 outside it, where a result of 0 or 1 is still expected.
    std::vector<float> x{0.0f, -0.0f, 1e-8f, -1e-8f, 88.0f, -88.0f, 200.0f, -200.0f, inf, -inf, nan};
    // Covers -40 to 40 in steps of 0.02, both ends included, which makes 4001 values. With the 11
    // above and the one below the length is 4013, an odd number, so vectors of 4, 8 or 16 floats
    // leave a remainder.
    for (int i = 0; i <= 4000; ++i) x.push_back(-40.0f + 0.02f * float(i));
    x.push_back(0.5f);  // 4012 values
    auto y = rechneKnoten("Sigmoid", {{"x", Tensor::aus(Form{std::int64_t(x.size())}, x)}});
    ASSERT_TRUE(y) << y.error().text;
    const auto w = y->werte<float>();
    for (std::size_t i = 0; i < x.size(); ++i) {
        // NaN needs its own check because ASSERT_NEAR fails on it whatever was expected. The
        // infinities go through the formula: exp(-inf) = 0 gives 1, and exp(inf) = inf gives 0.
        if (std::isnan(x[i])) {
            EXPECT_TRUE(std::isnan(w[i])) << "Element " << i;
            continue;
        }
        const double soll = 1.0 / (1.0 + std::exp(-double(x[i])));
        // Far to the left the expected value is nearly 0 and the absolute 1e-7 decides, so a
        // kernel may return plain 0 there. Near 1 both parts add up to about 1.1e-6.
        ASSERT_NEAR(w[i], soll, 1e-7 + 1e-6 * soll) << "x = " << x[i];
    }
}

// The vector loops of Softmax over the last axis and of LayerNormalization against plain double
// loops: rows long enough for them, a tail beyond whole vectors, large and masked (-inf) inputs.
TEST(ReduktionTest, SoftmaxUndLayerNormGleichenDerDefinition) {
    // 1030 = 64·16 + 6, so a remainder is left for vectors of 4, 8 and 16 floats.
    constexpr std::int64_t zeilen = 3, laenge = 1030;
    auto x = zufall(zeilen * laenge, 9);
    // Stretches the inputs to [-30, 30), so a row's probabilities differ by many orders of
    // magnitude.
    for (auto& v : x) v *= 30.0f;
    // Masks one element of the first row. Its expected probability is exp(-inf) = 0, and the rest
    // of the row must still sum to 1.
    x[5] = -std::numeric_limits<float>::infinity();
    auto soft = rechneKnoten("Softmax", {{"x", Tensor::aus(Form{zeilen, laenge}, x)}});
    ASSERT_TRUE(soft) << soft.error().text;
    std::vector<double> soll;
    for (std::int64_t z = 0; z < zeilen; ++z) {
        const float* q = x.data() + z * laenge;
        // Subtracting the maximum leaves the quotient unchanged but makes the largest exponent 0,
        // so the sum is at least 1 and cannot overflow.
        const double groesstes = *std::max_element(q, q + laenge);
        double summe = 0;
        for (std::int64_t i = 0; i < laenge; ++i) summe += std::exp(q[i] - groesstes);
        for (std::int64_t i = 0; i < laenge; ++i) soll.push_back(std::exp(q[i] - groesstes) / summe);
    }
    erwarteNahe(*soft, {zeilen, laenge}, soll);

    const auto skala = zufall(laenge, 10);
    const auto bias = zufall(laenge, 11);
    // Replaces the -inf, which would make the mean infinite and the differences NaN. A single
    // large outlier takes its place and dominates the variance of the first row.
    x[5] = 1e4f;
    auto norm = rechneKnoten("LayerNormalization",
                             {{"x", Tensor::aus(Form{zeilen, laenge}, x)},
                              {"skala", Tensor::aus(Form{laenge}, skala)},
                              {"bias", Tensor::aus(Form{laenge}, bias)}});
    ASSERT_TRUE(norm) << norm.error().text;
    // The vector is shared with the Softmax part above; without clearing it the element counts
    // would no longer agree.
    soll.clear();
    for (std::int64_t z = 0; z < zeilen; ++z) {
        const float* q = x.data() + z * laenge;
        double summe = 0, quadrate = 0;
        for (std::int64_t i = 0; i < laenge; ++i) summe += q[i];
        const double mw = summe / laenge;
        for (std::int64_t i = 0; i < laenge; ++i) quadrate += (q[i] - mw) * (q[i] - mw);
        // The variance divides by the full length, not by length - 1, and 1e-5 is added under the
        // root. That is the operator's default epsilon, and the node sets no attribute to change
        // it.
        const double inv = 1.0 / std::sqrt(quadrate / laenge + 1e-5);
        for (std::int64_t i = 0; i < laenge; ++i)
            soll.push_back((q[i] - mw) * inv * skala[i] + bias[i]);
    }
    erwarteNahe(*norm, {zeilen, laenge}, soll);
}

// Copies a tensor's elements into a vector, so that EXPECT_EQ can compare and print them as a
// whole.
template <class T>
std::vector<T> werte(const Tensor& t) {
    const auto w = t.werte<T>();
    return {w.begin(), w.end()};
}

TEST(ElementweiseTest, GanzzahlenLaufenUmStattUeberzulaufen) {
    constexpr std::int64_t klein = std::numeric_limits<std::int64_t>::lowest();
    // max + 1 must wrap to the smallest value. The right operand has a single element and is
    // broadcast, so the second result is 1 + 1 = 2.
    auto summe = rechneKnoten("Add", {{"a", Tensor::aus<std::int64_t>({2}, {std::numeric_limits<std::int64_t>::max(), 1})},
                                      {"b", Tensor::aus<std::int64_t>({1}, {1})}});
    ASSERT_TRUE(summe);
    EXPECT_EQ(werte<std::int64_t>(*summe), (std::vector<std::int64_t>{klein, 2}));
    // The smallest int64 divided by -1 has no int64 result and is undefined in plain C++, so the
    // kernel has to handle it apart; the wrapped value is expected. -7 / 2 = -3 pins rounding
    // towards zero, where rounding down would give -4.
    auto quotient = rechneKnoten("Div", {{"a", Tensor::aus<std::int64_t>({2}, {klein, -7})},
                                         {"b", Tensor::aus<std::int64_t>({2}, {-1, 2})}});
    ASSERT_TRUE(quotient);
    EXPECT_EQ(werte<std::int64_t>(*quotient), (std::vector<std::int64_t>{klein, -3}));
}

// One zero among the divisors fails the whole node, although 4 / 2 alone would have a result.
TEST(ElementweiseTest, GanzzahligeDivisionDurchNullIstEinFehler) {
    auto y = rechneKnoten("Div", {{"a", Tensor::aus<std::int32_t>({2}, {4, 5})},
                                  {"b", Tensor::aus<std::int32_t>({2}, {2, 0})}});
    ASSERT_FALSE(y);
    EXPECT_EQ(y.error().art, OnnxFehler::Art::lauf);
    EXPECT_NE(y.error().text.find("Division durch 0"), std::string::npos) << y.error().text;
}

TEST(CastTest, KlemmtUndRundetZurNullHin) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 1e20 and NaN have no int32 value, and converting them directly is undefined in C++. The
    // expected results fix the rule instead: clamp to the nearer limit, and turn NaN into 0.
    auto y = rechneKnoten("Cast", {{"x", Tensor::aus<float>({5}, {2.9f, -2.9f, 1e20f, -1e20f, nan})}},
                          [](auto& k) { ModellBau::attribut(k, "to", std::int64_t{6}); });
    ASSERT_TRUE(y) << y.error().text;
    EXPECT_EQ(werte<std::int32_t>(*y),
              (std::vector<std::int32_t>{2, -2, std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::lowest(), 0}));
    // Anything but 0 becomes true, negative numbers included.
    auto b = rechneKnoten("Cast", {{"x", Tensor::aus<std::int64_t>({3}, {0, 7, -1})}},
                          [](auto& k) { ModellBau::attribut(k, "to", std::int64_t{9}); });
    ASSERT_TRUE(b);
    EXPECT_EQ(werte<bool>(*b), (std::vector<bool>{false, true, true}));
}

// The flags are 0 or 1 and go straight into the node's attributes. soll is kept as integers and
// converted for the float run, so one row serves both element types.
struct Kumuliert {
    const char* name;
    std::int64_t exklusiv, rueckwaerts;
    std::vector<std::int64_t> soll;
};

class CumSumTest : public ::testing::TestWithParam<Kumuliert> {};

TEST_P(CumSumTest, SummiertEntlangDerAchse) {
    const auto& p = GetParam();
    for (ElementTyp typ : {ElementTyp::float32, ElementTyp::int64}) {
        const std::vector<std::int64_t> x{1, 2, 3, 4, 5, 6};
        Tensor t = typ == ElementTyp::int64
                       ? Tensor::aus<std::int64_t>({2, 3}, x)
                       : Tensor::aus<float>({2, 3}, std::vector<float>(x.begin(), x.end()));
        // The axis is an input, not an attribute: an int32 scalar, hence the empty shape. Axis 1
        // sums within the rows {1, 2, 3} and {4, 5, 6}, starting afresh in the second.
        auto y = rechneKnoten("CumSum", {{"x", t}, {"achse", Tensor::aus<std::int32_t>({}, {1})}},
                              [&](auto& k) {
            ModellBau::attribut(k, "exclusive", p.exklusiv);
            ModellBau::attribut(k, "reverse", p.rueckwaerts);
        });
        ASSERT_TRUE(y) << y.error().text;
        if (typ == ElementTyp::int64) {
            EXPECT_EQ(werte<std::int64_t>(*y), p.soll);
        } else {
            // Exact comparison works for float here because the sums are small integers.
            EXPECT_EQ(werte<float>(*y), std::vector<float>(p.soll.begin(), p.soll.end()));
        }
    }
}

// For the row {1, 2, 3}: exclusive leaves out the element itself, giving 0, 1, 1 + 2; reverse
// starts at the end, giving 6, 5, 3; both together give 2 + 3, 3, 0.
INSTANTIATE_TEST_SUITE_P(Faelle, CumSumTest,
                         ::testing::Values(Kumuliert{"vorwaerts", 0, 0, {1, 3, 6, 4, 9, 15}},
                                           Kumuliert{"exklusiv", 1, 0, {0, 1, 3, 0, 4, 9}},
                                           Kumuliert{"rueckwaerts", 0, 1, {6, 5, 3, 15, 11, 6}},
                                           Kumuliert{"beides", 1, 1, {5, 3, 0, 11, 6, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// typ is the operator to run and also what the node's label in the message must begin with. text
// is a fragment of the message, so the wording around it may change.
struct Kernfehler {
    const char* name;
    const char* typ;
    std::vector<std::pair<std::string, Tensor>> ein;
    const char* text;
};

class KernfehlerTest : public ::testing::TestWithParam<Kernfehler> {};

// Expects an error of kind lauf whose message names the node as well as the cause. The two are
// searched for separately, so their order in the message does not matter.
TEST_P(KernfehlerTest, NenntKnotenUndGrund) {
    const auto& p = GetParam();
    auto y = rechneKnoten(p.typ, p.ein);
    ASSERT_FALSE(y);
    EXPECT_EQ(y.error().art, OnnxFehler::Art::lauf);
    EXPECT_NE(y.error().text.find(std::string("Knoten „") + p.typ), std::string::npos)
        << y.error().text;
    EXPECT_NE(y.error().text.find(p.text), std::string::npos) << y.error().text;
}

// Each case breaks one rule: 3 against 4 where neither is 1; index 3 where 0 to 2 exist; 6
// elements in rows of 4, which leaves no whole number for the -1; and inner extents 3 and 2 that
// differ.
INSTANTIATE_TEST_SUITE_P(
    Faelle, KernfehlerTest,
    ::testing::Values(
        Kernfehler{"formen", "Add", {{"a", Tensor(ElementTyp::float32, {2, 3})}, {"b", Tensor(ElementTyp::float32, {4})}},
                   "Formen [2,3] und [4] passen nicht zusammen"},
        Kernfehler{"index", "Gather", {{"a", Tensor(ElementTyp::float32, {3})}, {"i", Tensor::aus<std::int64_t>({1}, {3})}},
                   "Index 3 außerhalb von 3"},
        Kernfehler{"reshape", "Reshape", {{"a", Tensor(ElementTyp::float32, {6})}, {"s", Tensor::aus<std::int64_t>({2}, {4, -1})}},
                   "lässt sich nicht auf"},
        Kernfehler{"matmul", "MatMul", {{"a", Tensor(ElementTyp::float32, {2, 3})}, {"b", Tensor(ElementTyp::float32, {2, 3})}},
                   "MatMul: Formen [2,3] und [2,3] passen nicht zusammen"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessora::onnx
