// Products by a stored matrix in 8-bit integers: every kernel against an exact reference of the
// quantisation (and against the float product within its error), rows that are not finite or
// all zero, matrices that stay in float, and a session loaded with the 8-bit products.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ModellBau.h"
#include "inference/onnx/Ganzzahl8.h"
#include "inference/onnx/Rechenkontext.h"

namespace tessora::onnx {
namespace {

namespace fs = std::filesystem;
using test::ModellBau;

// A fixed seed gives the same values on every run; streuung is the standard deviation.
std::vector<float> zufall(std::size_t anzahl, unsigned saat, float streuung = 1.0f) {
    std::mt19937 z(saat);
    std::normal_distribution<float> v(0.0f, streuung);
    std::vector<float> werte(anzahl);
    for (auto& x : werte) x = v(z);
    return werte;
}

// The documented scheme written out plainly: per column q = round(w / (max|w| / 127)), per row
// of A q = round(x / s) + z with s = max(0, max x) / 255 − min(0, min x) / 255, z = round(−min / s),
// and the result (Σ qa·qw − z·Σ qw) · s_a · s_w + bias.
std::vector<float> referenz(std::int64_t m, std::int64_t k, std::int64_t n,
                            const std::vector<float>& a, const std::vector<float>& b,
                            const std::vector<float>& bias) {
    // One scale per column. b is stored row by row as k×n, so column j is found at p * n + j.
    std::vector<float> sw(n);
    std::vector<std::int32_t> qw(k * n);
    for (std::int64_t j = 0; j < n; ++j) {
        float groesste = 0;
        for (std::int64_t p = 0; p < k; ++p) groesste = std::max(groesste, std::fabs(b[p * n + j]));
        // With a largest value of 0.5 the scale is about 0.00394, so -0.5 becomes -127 and 0.1
        // becomes 25. A column of zeros takes 1 to avoid dividing by zero.
        sw[j] = groesste > 0 ? groesste / 127.0f : 1.0f;
        for (std::int64_t p = 0; p < k; ++p)
            qw[p * n + j] = static_cast<std::int32_t>(
                std::clamp(std::nearbyint(b[p * n + j] / sw[j]), -127.0f, 127.0f));
    }
    std::vector<float> c(m * n);
    for (std::int64_t i = 0; i < m; ++i) {
        // Starting both at 0 keeps zero inside the range, so an input of 0 maps to z exactly and
        // adds nothing to the sum.
        float tief = 0, hoch = 0;
        for (std::int64_t p = 0; p < k; ++p) {
            tief = std::min(tief, a[i * k + p]);
            hoch = std::max(hoch, a[i * k + p]);
        }
        // For a row from -1 to 3 the scale is 4 / 255 and z is round(63.75) = 64, so -1 becomes 0,
        // 0 becomes 64 and 3 becomes 255. Each end is divided on its own because their difference
        // may overflow a float.
        float sa = hoch / 255.0f - tief / 255.0f;
        std::int32_t z = 0;
        // Only a row without any range gets here; with scale 1 and z = 0 all its integers are 0
        // and the result is the bias.
        if (sa == 0) sa = 1;
        else z = static_cast<std::int32_t>(std::clamp(std::nearbyint(-tief / sa), 0.0f, 255.0f));
        for (std::int64_t j = 0; j < n; ++j) {
            std::int64_t summe = 0;
            for (std::int64_t p = 0; p < k; ++p) {
                const auto qa = static_cast<std::int32_t>(
                    std::clamp(std::nearbyint(a[i * k + p] / sa) + float(z), 0.0f, 255.0f));
                // The terms are whole numbers of at most 255 * 127 in size, so the 64-bit sum is
                // exact and rounding enters only when it is scaled back.
                summe += std::int64_t{qa - z} * qw[p * n + j];
            }
            c[i * n + j] = float(summe) * sa * sw[j] + (bias.empty() ? 0.0f : bias[j]);
        }
    }
    return c;
}

// Lists only what this processor can run. With neither kernel the list is empty and the loops over
// it do nothing.
std::vector<Ganzzahl8Kerne> laufendeKerne() {
    std::vector<Ganzzahl8Kerne> kerne;
    for (auto k : {Ganzzahl8Kerne::avx512vnni, Ganzzahl8Kerne::avx2})
        if (laeuft(k)) kerne.push_back(k);
    return kerne;
}

std::vector<float> produkt(int faeden, std::int64_t m, const std::vector<float>& a,
                           const Ganzzahl8Gewichte& b, const std::vector<float>& bias,
                           Ganzzahl8Kerne kerne) {
    Rechenkontext kontext(faeden);
    // Filled with -7 so that an element the kernel leaves out shows up as a wrong value.
    std::vector<float> c(m * b.n, -7.0f);
    produktGanzzahl8(kontext, m, a.data(), b.k, b, bias.empty() ? nullptr : bias.data(), c.data(),
                     b.n, kerne);
    return c;
}

// Shapes around the kernels' edges: one row, groups of six (and of two for AVX2), k not a
// multiple of four, n inside one strip of 64 and across several, on one and four threads.
TEST(Ganzzahl8Test, JederKernRechnetWieDieReferenz) {
    struct Fall {
        std::int64_t m, k, n;
        int faeden;
        bool mitBias;
    };
    // For instance 7 rows are a group of six and one over, 49 are eight groups and one; k = 1027
    // leaves 3 after groups of four; n = 300 is four strips of 64 and 44 columns, n = 129 two
    // strips and one column.
    const Fall faelle[] = {{1, 3, 1, 1, false},   {2, 64, 17, 1, true},  {7, 130, 64, 1, false},
                           {25, 1027, 300, 4, true}, {49, 256, 129, 4, false},
                           {100, 512, 1024, 4, true}};
    for (const auto& fall : faelle) {
        SCOPED_TRACE(testing::Message() << fall.m << "×" << fall.k << "·" << fall.k << "×"
                                        << fall.n << ", " << fall.faeden << " Fäden");
        const auto a = zufall(fall.m * fall.k, 1, 2.0f);
        const auto b = zufall(fall.k * fall.n, 2, 0.05f);
        const auto bias = fall.mitBias ? zufall(fall.n, 3) : std::vector<float>{};
        const auto gewichte = quantisiereGewichte(b.data(), fall.k, fall.n, fall.n);
        ASSERT_TRUE(gewichte);
        const auto erwartet = referenz(fall.m, fall.k, fall.n, a, b, bias);
        // the float product, for the size of the quantisation's error
        std::vector<float> gleit(fall.m * fall.n, 0.0f);
        double streuung = 0;
        for (std::int64_t i = 0; i < fall.m; ++i)
            for (std::int64_t j = 0; j < fall.n; ++j) {
                double s = bias.empty() ? 0.0 : bias[j];
                for (std::int64_t p = 0; p < fall.k; ++p) s += double(a[i * fall.k + p]) * b[p * fall.n + j];
                gleit[i * fall.n + j] = float(s);
                streuung += s * s;
            }
        // The root mean square of the float results. It serves as the yardstick below because a
        // single result may lie near zero, where an error relative to itself would say nothing.
        streuung = std::sqrt(streuung / double(gleit.size()));
        // Holds the result of the first kernel that ran, for comparison with the later ones.
        std::vector<float> erstes;
        for (const auto kerne : laufendeKerne()) {
            SCOPED_TRACE(kernName(kerne));
            const auto c = produkt(fall.faeden, fall.m, a, *gewichte, bias, kerne);
            for (std::size_t i = 0; i < c.size(); ++i) {
                // Tight, because kernel and reference share the same integers and may differ only
                // in the final float steps.
                ASSERT_NEAR(c[i], erwartet[i], 1e-5f * (1.0f + std::fabs(erwartet[i]))) << i;
                // Looser, because here the error of the quantisation itself counts.
                ASSERT_NEAR(c[i], gleit[i], 0.05 * streuung) << i;
            }
            // the sums are exact integers, so the kernels agree to the bit
            if (erstes.empty()) erstes = c;
            else EXPECT_EQ(c, erstes);
        }
    }
}

TEST(Ganzzahl8Test, ZeilenOhneEndlicheWerteWerdenNaNUndNullzeilenNull) {
    const std::int64_t m = 5, k = 40, n = 70;
    auto a = zufall(m * k, 4);
    // Each row has its own case: 0 holds a NaN, 1 is ordinary, 2 has an infinity in its last
    // element, 3 is all zero and 4 spans nearly the whole float range.
    a[0 * k + 5] = std::numeric_limits<float>::quiet_NaN();
    a[2 * k + 39] = std::numeric_limits<float>::infinity();
    std::fill(a.begin() + 3 * k, a.begin() + 4 * k, 0.0f);
    // finite, and so is its scale, though the range is not
    a[4 * k + 1] = 3e38f;
    // The distance of 6e38 exceeds the largest float, about 3.4e38, but the two ends divided by
    // 255 add up to only about 2.4e36.
    a[4 * k + 2] = -3e38f;
    const auto b = zufall(k * n, 5);
    const auto bias = zufall(n, 6);
    const auto gewichte = quantisiereGewichte(b.data(), k, n, n);
    ASSERT_TRUE(gewichte);
    for (const auto kerne : laufendeKerne()) {
        SCOPED_TRACE(kernName(kerne));
        const auto c = produkt(1, m, a, *gewichte, bias, kerne);
        for (std::int64_t j = 0; j < n; ++j) {
            EXPECT_TRUE(std::isnan(c[0 * n + j])) << j;
            // The ordinary row sits between two bad ones and must not be touched by either.
            EXPECT_TRUE(std::isfinite(c[1 * n + j])) << j;
            EXPECT_TRUE(std::isnan(c[2 * n + j])) << j;
            // Compared exactly: the integer sum is 0, so nothing but the bias is left.
            EXPECT_EQ(c[3 * n + j], bias[j]) << j;
            // Only NaN is ruled out, since products of values this large may well overflow to
            // infinity.
            EXPECT_FALSE(std::isnan(c[4 * n + j])) << j;
        }
    }
}

TEST(Ganzzahl8Test, MatrizenDieNichtPassenBleibenGleitkomma) {
    auto b = zufall(8 * 5, 7);
    // Row 2, column 3 of the 8×5 matrix; a single such value makes the whole matrix unfit.
    b[13] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(quantisiereGewichte(b.data(), 8, 5, 5));
    b[13] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(quantisiereGewichte(b.data(), 8, 5, 5));
    // The values are all finite, so it is the length alone, one above the limit, that leads to the
    // refusal.
    const std::vector<float> lang(ganzzahl8HoechstesK + 1, 0.5f);
    EXPECT_FALSE(quantisiereGewichte(lang.data(), ganzzahl8HoechstesK + 1, 1, 1));
    // a column of zeros keeps scale 1 and contributes nothing
    std::vector<float> null(6 * 3, 1.0f);
    for (int p = 0; p < 6; ++p) null[p * 3 + 1] = 0.0f;
    const auto g = quantisiereGewichte(null.data(), 6, 3, 3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->skala()[1], 1.0f);
    EXPECT_EQ(g->summe()[1], 0);
    // Every 1.0 in column 0 becomes 127, and six rows add up to 762.
    EXPECT_EQ(g->summe()[0], 6 * 127);
    // and so does one whose largest value is too small for a scale above 0
    for (int p = 0; p < 6; ++p) null[p * 3 + 2] = p % 2 ? 1e-44f : 0.0f;
    // 1e-44 is a subnormal float, and a 127th of it rounds to 0. As a scale that would mean
    // dividing by zero, so the column is treated like one of zeros.
    const auto winzig = quantisiereGewichte(null.data(), 6, 3, 3);
    ASSERT_TRUE(winzig);
    EXPECT_EQ(winzig->skala()[2], 1.0f);
    EXPECT_EQ(winzig->summe()[2], 0);
}

class Ganzzahl8SitzungTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ordner = test::neuerOrdner("onnx-ganzzahl8");
        // A fatal failure in SetUp keeps the test body from running without a folder.
        ASSERT_FALSE(m_ordner.empty());
    }
    void TearDown() override { fs::remove_all(m_ordner); }

    Sitzung lade(const ModellBau& bau, Produktpraezision praezision) {
        auto sitzung = Sitzung::lade(bau.schreibe(m_ordner / "modell.onnx"), 2, praezision);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_TRUE(sitzung) << sitzung.error().text;
        return std::move(sitzung).value();
    }

    fs::path m_ordner;
};

// LayerNormalization, MatMul + Add of a bias (fused), a MatMul by the same matrix again, and a
// product of two computed values, which stays in float.
ModellBau schichten(const std::vector<float>& w, const std::vector<float>& bias) {
    // The shapes run from 1×9×96 through two products by the 96×96 matrix, which keep it, to 1×9×9
    // at the end.
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {1, 9, 96});
    bau.initializer("w", {96, 96}, w);
    bau.initializer("b", {96}, bias);
    // A scale of ones and an offset of zeros leave the normalisation without any effect of its own
    // weights.
    bau.initializer("eins", {96}, std::vector<float>(96, 1.0f));
    bau.initializer("null", {96}, std::vector<float>(96, 0.0f));
    auto& ln = bau.knoten("LayerNormalization", {"x", "eins", "null"}, {"n"});
    ModellBau::attribut(ln, "axis", std::int64_t{-1});
    bau.knoten("MatMul", {"n", "w"}, {"p"});
    bau.knoten("Add", {"p", "b"}, {"y"});
    bau.knoten("MatMul", {"y", "w"}, {"z"});
    auto& t = bau.knoten("Transpose", {"z"}, {"zt"});
    // Swaps the last two axes, so zt is 1×96×9 and fits behind z in the final product.
    ModellBau::attribut(t, "perm", std::vector<std::int64_t>{0, 2, 1});
    bau.knoten("MatMul", {"z", "zt"}, {"aus"});
    bau.ausgabe("aus");
    return bau;
}

TEST_F(Ganzzahl8SitzungTest, ProdukteMitGespeicherterMatrixRechnenGanzzahlig) {
    // Without a kernel both sessions would compute in float, and the check at the end that the
    // results differ would fail.
    if (!ganzzahl8Kerne()) GTEST_SKIP() << "no AVX2: the products stay in float";
    const auto w = zufall(96 * 96, 8, 0.1f);
    const auto bias = zufall(96, 9);
    const Eingaben eingaben{{"x", Tensor::aus<float>({1, 9, 96}, zufall(9 * 96, 10))}};
    const Sitzung gleit = lade(schichten(w, bias), Produktpraezision::gleitkomma32);
    const Sitzung ganz = lade(schichten(w, bias), Produktpraezision::ganzzahl8);
    Knotenzeiten zeiten;
    // Measuring covers only the 8-bit run. It is switched off before the float run so the counts
    // stay those of one run, and zeiten is local, so it must not stay registered.
    messeKnotenzeiten(&zeiten);
    auto q = ganz.lauf(eingaben, "aus");
    messeKnotenzeiten(nullptr);
    auto f = gleit.lauf(eingaben, "aus");
    ASSERT_TRUE(q) << q.error().text;
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(zeiten.jeOperator["LayerNormalization"].laeufe, 1);
    // Two products by w and the one of z with zt, each counted under MatMul whichever way it is
    // computed.
    EXPECT_EQ(zeiten.jeOperator["MatMul"].laeufe, 3);
    // Asked with contains, since the index operator would create the entry. Add is absent because
    // it was merged into the product before it.
    EXPECT_FALSE(zeiten.jeOperator.contains("Add"));
    ASSERT_EQ(q->form(), (Form{1, 9, 9}));
    const auto fw = f->alsFloats();
    const auto qw = q->alsFloats();
    double streuung = 0;
    for (float v : fw) streuung += double(v) * v;
    streuung = std::sqrt(streuung / double(fw.size()));
    bool gleich = true;
    for (std::size_t i = 0; i < fw.size(); ++i) {
        // The bound is 5 % of the root mean square of the float results, as in the kernel test.
        EXPECT_NEAR(qw[i], fw[i], 0.05 * streuung) << i;
        gleich = gleich && qw[i] == fw[i];
    }
    // The tolerance alone would also accept a session that never left float; identical results
    // throughout give that away.
    EXPECT_FALSE(gleich) << "the products ran in float";
}

TEST_F(Ganzzahl8SitzungTest, EineMatrixMitNichtEndlichemWertBleibtGleitkomma) {
    auto w = zufall(96 * 96, 11, 0.1f);
    // Row 5, column 20, since 500 = 5 * 96 + 20. w is used by two of the products, and both have
    // to fall back to float.
    w[500] = std::numeric_limits<float>::infinity();
    const auto bias = zufall(96, 12);
    const Eingaben eingaben{{"x", Tensor::aus<float>({1, 9, 96}, zufall(9 * 96, 13))}};
    auto f = lade(schichten(w, bias), Produktpraezision::gleitkomma32).lauf(eingaben, "aus");
    auto q = lade(schichten(w, bias), Produktpraezision::ganzzahl8).lauf(eingaben, "aus");
    ASSERT_TRUE(f) << f.error().text;
    ASSERT_TRUE(q) << q.error().text;
    const auto fw = f->alsFloats();
    const auto qw = q->alsFloats();
    ASSERT_EQ(fw.size(), qw.size());
    // Exact equality can be asked here because both sessions take the float path. NaN is paired
    // with NaN, as the infinity may spread through the later products.
    for (std::size_t i = 0; i < fw.size(); ++i)
        EXPECT_TRUE(fw[i] == qw[i] || (std::isnan(fw[i]) && std::isnan(qw[i]))) << i;
}

}  // namespace
}  // namespace tessora::onnx
