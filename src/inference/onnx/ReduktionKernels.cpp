// Operators that combine elements along axes: ReduceSum, ReduceMean, ReduceMax, Softmax,
// LayerNormalization and CumSum. Float sums are accumulated in double, so long rows keep their
// precision; integer sums wrap around like the element-wise additions. Softmax over the last
// axis and LayerNormalization's rows have AVX2 loops (the recogniser's attention and every
// layer's norms), with the same double sums.

#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"
#include "inference/onnx/VektorExp.h"

namespace tessora::onnx {

namespace {

// Accumulator for a sum over T: double for floating types, T itself for integers, so an int32 sum
// stays in 32 bits and wraps there.
template <class T>
using Summe = std::conditional_t<std::is_floating_point_v<T>, double, T>;

// Signed overflow is undefined in C++, so integers are added as their unsigned counterparts, where
// wrapping is defined, and converted back. For int32, 2147483647 + 1 becomes -2147483648.
template <class T>
T addiere(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    } else {
        return a + b;
    }
}

// Passed to reduziere as a template argument, so the choice of operation inside the innermost loop
// falls at compile time.
enum class Reduktion { summe, mittel, maximum };

// The reduced axes (all for an empty list unless `leerIstNichts`), or nothing when the input
// passes unchanged.
std::optional<std::vector<bool>> reduzierteAchsen(const KernelAufruf& a, std::size_t rang) {
    std::vector<std::int64_t> achsen;
    bool leerIstNichts = false;
    // From opset 13 on ReduceSum gets its axes from the optional input 1, so they are known when
    // the node runs; the other cases take them from the node's attribute. The limit 13 matches the
    // split of the two ReduceSum rows in `tabelle`.
    if (a.knoten.typ == "ReduceSum" && a.knoten.opset >= 13) {
        if (a.hatEingabe(1)) achsen = ganzzahlen(a.e(1), "ReduceSum-Achsen");
        leerIstNichts = a.knoten.ganz("noop_with_empty_axes", 0) != 0;
    } else {
        achsen = a.knoten.ganze("axes");
    }
    // No axes given means a reduction over the whole tensor, unless noop_with_empty_axes asks for
    // a pass-through; nullopt tells reduziere about that second case. A list of false flags would
    // not do, since it would still send the tensor through the element loop.
    if (achsen.empty()) {
        if (leerIstNichts) return std::nullopt;
        return std::vector<bool>(rang, true);
    }
    std::vector<bool> reduziert(rang, false);
    for (std::int64_t w : achsen) {
        const auto d = achse(w, rang, a.knoten.typ + "-Achse");
        // The test comes after achse has turned the axis into an index, so at rank 3 the axes 2
        // and -1 count as a duplicate too.
        if (reduziert[d]) throw KernelFehler(a.knoten.typ + ": Achse " + std::to_string(w) + " doppelt");
        reduziert[d] = true;
    }
    return reduziert;
}

// Splits the axes into kept ones, which the output walks, and reduced ones, which `element` walks
// for one output value. Form [2,3,4] with axis 1 has steps [12,4,1]: `voll` is [2,1,4] with outer
// steps [12,0,1], the sub-space is [3] with step 4, and each of the 8 outputs combines 3 elements
// lying 4 apart.
template <Reduktion R>
void reduziere(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto achsen = reduzierteAchsen(a, x.rang());
    if (!achsen) {
        a.aus[0] = x;
        return;
    }
    const bool behalten = a.knoten.ganz("keepdims", 1) != 0;
    const auto eigene = schritte(x.form());
    // the kept axes walk the output; the reduced ones form the sub-space of each output element
    Form voll;
    Form form;
    std::vector<std::int64_t> aussenSchritte;
    Form teilraum;
    std::vector<std::int64_t> teilSchritte;
    std::int64_t anzahl = 1;
    for (std::size_t d = 0; d < x.rang(); ++d) {
        if ((*achsen)[d]) {
            // A reduced axis stays in the walk with size 1 and step 0, whatever keepdims says.
            // `voll` therefore keeps the rank of x and has as many elements as `form`, which alone
            // depends on keepdims.
            voll.push_back(1);
            aussenSchritte.push_back(0);
            if (behalten) form.push_back(1);
            // Counted before size 1 is skipped and before axes are merged, so it stays the true
            // number of elements per output, the divisor of the mean. An axis of size 0 makes it
            // 0.
            anzahl *= x.form()[d];
            // An axis of size 1 adds no step to the walk, and leaving it out lets the reduced axes
            // on either side of it merge.
            if (x.form()[d] == 1) continue;
            // Two reduced axes that lie gapless in memory become one longer run. Form [2,3,4]
            // reduced over axes 1 and 2 has steps 4 and 1; since 4 == 1 * 4, the sub-space shrinks
            // from [3,4] to a single axis of 12 with step 1.
            if (!teilraum.empty() && teilSchritte.back() == eigene[d] * x.form()[d]) {
                teilraum.back() *= x.form()[d];
                teilSchritte.back() = eigene[d];
            } else {
                teilraum.push_back(x.form()[d]);
                teilSchritte.push_back(eigene[d]);
            }
        } else {
            voll.push_back(x.form()[d]);
            aussenSchritte.push_back(eigene[d]);
            form.push_back(x.form()[d]);
        }
    }
    mitZahlTyp(x.typ(), a.knoten.typ, [&]<class T>(Typ<T>) {
        // `form` and `voll` differ in nothing but axes of size 1, so a position counted along
        // `voll` is also the right index into y.
        Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
        const T* px = x.werte<T>().data();
        T* py = y.werte<T>().data();
        const std::size_t tiefe = teilraum.size();
        // Combines the sub-space that starts at offset `basis` in x. It reads shared data and
        // changes nothing outside itself, so calls for different outputs do not disturb one
        // another.
        const auto element = [&](std::int64_t basis) -> T {
            using S = std::conditional_t<R == Reduktion::maximum, T, Summe<T>>;
            // The start value is also the result of an empty sub-space: 0 for a sum, minus
            // infinity for a float maximum, the smallest value of T for an integer one.
            S wert = R == Reduktion::maximum ? (std::is_floating_point_v<T>
                                                    ? -std::numeric_limits<T>::infinity()
                                                    : std::numeric_limits<T>::lowest())
                                             : S(0);
            std::array<std::int64_t, hoechsterRang> index{};
            // Without a reduced axis longer than 1 the sub-space has no dimensions; length 1 and
            // step 0 then make the loops below read the single element at `basis`.
            const std::int64_t innen = tiefe ? teilraum[tiefe - 1] : 1;
            const std::int64_t schritt = tiefe ? teilSchritte[tiefe - 1] : 0;
            std::int64_t zeilen = 1;
            for (std::size_t d = 0; d + 1 < tiefe; ++d) zeilen *= teilraum[d];
            std::int64_t off = basis;
            for (std::int64_t q = 0; q < zeilen; ++q) {
                const T* p = px + off;
                for (std::int64_t i = 0; i < innen; ++i) {
                    const T v = p[i * schritt];
                    if constexpr (R == Reduktion::maximum) {
                        if constexpr (std::is_floating_point_v<T>) {
                            // A comparison with NaN is false, so `v > wert` alone would pass over
                            // it. With this test one NaN makes the result NaN, and it stays so for
                            // the remaining elements.
                            if (std::isnan(v) || std::isnan(wert))
                                wert = std::numeric_limits<T>::quiet_NaN();
                            else if (v > wert) wert = v;
                        } else if (v > wert) {
                            wert = v;
                        }
                    } else {
                        wert = addiere<S>(wert, static_cast<S>(v));
                    }
                }
                // Counts up the outer sub-space axes like an odometer; the innermost belongs to
                // the loop over i. With sub-space [2,3] and steps [12,1] the rows start at basis
                // and basis + 12, then the axis is full, 24 is taken off again and its index
                // returns to 0. With fewer than two dimensions the loop body is not entered.
                for (std::size_t d = tiefe > 0 ? tiefe - 1 : 0; d-- > 0;) {
                    off += teilSchritte[d];
                    if (++index[d] < teilraum[d]) break;
                    off -= teilraum[d] * teilSchritte[d];
                    index[d] = 0;
                }
            }
            if constexpr (R == Reduktion::mittel) {
                // The float mean is divided in double and narrowed once at the end. The integer
                // mean truncates towards zero, so a sum of -7 over 2 elements gives -3, and an
                // empty sub-space yields 0 because dividing by `anzahl` would divide by zero.
                if constexpr (std::is_floating_point_v<T>) return static_cast<T>(wert / static_cast<double>(anzahl));
                else return anzahl > 0 ? static_cast<T>(wert / anzahl) : T(0);
            } else {
                return static_cast<T>(wert);
            }
        };
        // The walk hands over runs of output positions: o is the first, n the length, off[0] the
        // matching offset in x and s[0] the step to the next one. Each position writes its own
        // slot of y.
        const auto g = gitter<1>(voll, {aussenSchritte});
        durchlaufe(g, a.kontext, [&](const auto& off, std::int64_t o, std::int64_t n,
                                     const auto& s) {
            for (std::int64_t i = 0; i < n; ++i) py[o + i] = element(off[0] + i * s[0]);
        });
    });
}

// Adds the eight lanes of two accumulators: first lane by lane, then upper half onto lower, then
// the remaining pair. If a + b is [1,2,3,4], the halves give [4,6] and the result is 10. Like the
// other functions with this target attribute it needs a processor with AVX2 and FMA, so callers
// ask hatAvx2() before entering this path.
__attribute__((target("avx2,fma"))) double summeAvx2(__m256d a, __m256d b) {
    const __m256d s = _mm256_add_pd(a, b);
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// One row of the last axis: y = exp(x - max) / Σ, the sum in double.
__attribute__((target("avx2,fma"))) void softmaxZeileAvx2(const float* x, float* y,
                                                           std::int64_t n) {
    // Taking the row's maximum off first leaves the quotient unchanged but keeps finite exponents
    // at or below 0, the range expNichtPositiv is called for. The row [1000, 1000] would overflow
    // exp in float; shifted it gives exp(0) = 1 twice and 0.5 for both.
    float groesstes = -std::numeric_limits<float>::infinity();
    for (std::int64_t j = 0; j < n; ++j) groesstes = std::max(groesstes, x[j]);
    const __m256 abzug = _mm256_set1_ps(groesstes);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    std::int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 e = expNichtPositiv(_mm256_sub_ps(_mm256_loadu_ps(x + j), abzug));
        _mm256_storeu_ps(y + j, e);
        // The eight floats are widened to double in two halves of four, one accumulator for each
        // half.
        s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
        s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    double summe = summeAvx2(s0, s1);
    // The remaining n % 8 elements: for n = 10 the vector loop stops at j = 8, and 8 and 9 are
    // done here. A row shorter than 8 goes through this loop alone.
    for (; j < n; ++j) {
        y[j] = std::exp(x[j] - groesstes);
        summe += y[j];
    }
    // The division is done once in double; the second pass over y then needs just a multiplication
    // per element.
    const float kehrwert = static_cast<float>(1.0 / summe);
    const __m256 k = _mm256_set1_ps(kehrwert);
    for (j = 0; j + 8 <= n; j += 8) _mm256_storeu_ps(y + j, _mm256_mul_ps(_mm256_loadu_ps(y + j), k));
    for (; j < n; ++j) y[j] *= kehrwert;
}

// Treats the tensor as aussen blocks of laenge * innen elements and normalises along laenge. Form
// [2,3,4] with axis 1 gives aussen 2, laenge 3, innen 4 from opset 13 on; before that the trailing
// axes join the row, so laenge is 12 and innen 1.
void softmax(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    verlangeFloat(x, "Softmax");
    const bool neu = a.knoten.opset >= 13;
    const auto ax = static_cast<std::size_t>(
        achse(a.knoten.ganz("axis", neu ? -1 : 1), x.rang(), "Softmax-Achse"));
    std::int64_t aussen = 1;
    for (std::size_t d = 0; d < ax; ++d) aussen *= x.form()[d];
    std::int64_t laenge = 1;
    std::int64_t innen = 1;
    if (neu) {
        laenge = x.form()[ax];
        for (std::size_t d = ax + 1; d < x.rang(); ++d) innen *= x.form()[d];
    } else {
        // before opset 13 the input counts as a matrix split at the axis
        for (std::size_t d = ax; d < x.rang(); ++d) laenge *= x.form()[d];
    }
    Tensor& y = a.aus[0] = a.kontext.neu(ElementTyp::float32, x.form());
    const float* px = x.werte<float>().data();
    float* py = y.werte<float>().data();
    // Has to come before the grain sizes below, which divide by laenge and innen; either may be 0
    // in an empty tensor.
    if (y.anzahl() == 0) return;
    // The vector loop needs the elements of a row next to each other, which holds when nothing
    // follows the axis. Before opset 13 innen is 1 in any case.
    if (innen == 1 && hatAvx2()) {
        // Turns the grain from elements into rows, so that a part holds roughly `koernung`
        // elements; rows longer than that would give 0, hence the lower limit of one row.
        a.kontext.parallel(aussen, std::max<std::int64_t>(1, koernung / laenge),
                           [&](std::int64_t von, std::int64_t bis) {
            for (std::int64_t o = von; o < bis; ++o)
                softmaxZeileAvx2(px + o * laenge, py + o * laenge, laenge);
        });
        return;
    }
    a.kontext.parallel(aussen, std::max<std::int64_t>(1, koernung / (laenge * innen)),
                       [&](std::int64_t von, std::int64_t bis) {
        // Created inside the part, so threads do not share them. They hold one maximum and one sum
        // for each of the innen columns of a block.
        std::vector<float> maxima(static_cast<std::size_t>(innen));
        std::vector<double> summen(static_cast<std::size_t>(innen));
        for (std::int64_t o = von; o < bis; ++o) {
            const float* block = px + o * laenge * innen;
            float* ziel = py + o * laenge * innen;
            std::fill(maxima.begin(), maxima.end(), -std::numeric_limits<float>::infinity());
            std::fill(summen.begin(), summen.end(), 0.0);
            // The columns are handled side by side, with i as the inner loop, so memory is read in
            // order instead of jumping innen elements for each step along the axis.
            for (std::int64_t j = 0; j < laenge; ++j)
                for (std::int64_t i = 0; i < innen; ++i)
                    maxima[i] = std::max(maxima[i], block[j * innen + i]);
            for (std::int64_t j = 0; j < laenge; ++j)
                for (std::int64_t i = 0; i < innen; ++i) {
                    const float e = std::exp(block[j * innen + i] - maxima[i]);
                    ziel[j * innen + i] = e;
                    summen[i] += e;
                }
            // The quotient is formed in double, because summen is double, and rounded to float
            // once.
            for (std::int64_t j = 0; j < laenge; ++j)
                for (std::int64_t i = 0; i < innen; ++i)
                    ziel[j * innen + i] = static_cast<float>(ziel[j * innen + i] / summen[i]);
        }
    });
}

// Needs the node alone, no tensors, and stands as `pruefe` in the table. A missing stash_type
// counts as 1 and passes.
void pruefeLayerNorm(const Knoten& k) {
    if (k.ganz("stash_type", 1) != 1)
        throw KernelFehler("LayerNormalization rechnet nur mit stash_type 1", true);
}

// Scale or bias spread over the normalised shape, for one row.
std::vector<float> ueberZeile(const Tensor& t, const Form& zeile, std::string_view wofuer) {
    verlangeFloat(t, wofuer);
    // Broadcasting must end in exactly the row's shape. For a row [3,4] a scale of [4] or [3,1]
    // fits, while [2,3,4] would enlarge the result and is refused.
    if (ausstrahlen(t.form(), zeile) != zeile)
        throw KernelFehler(std::string(wofuer) + " " + formText(t.form()) + " passt nicht zu " +
                           formText(zeile));
    std::int64_t n = 1;
    for (std::int64_t d : zeile) n *= d;
    // Spread once before the rows are shared out, so the row loops can index scale and bias
    // directly, without broadcast steps.
    std::vector<float> werte(static_cast<std::size_t>(n));
    const auto g = gitter<1>(zeile, {ausgerichtet(t.form(), zeile)});
    const float* p = t.werte<float>().data();
    std::int64_t o = 0;
    std::array<std::int64_t, hoechsterRang> index{};
    std::int64_t off = 0;
    const std::size_t r = g.dims.size();
    // Copies element by element while an odometer follows t; a broadcast axis has step 0 and so
    // repeats its values. For a row [2,3] and t of form [3] the steps are [0,1] and the offsets
    // read are 0, 1, 2, 0, 1, 2.
    for (; o < n; ++o) {
        werte[static_cast<std::size_t>(o)] = p[off];
        for (std::size_t d = r; d-- > 0;) {
            off += g.schritte[0][d];
            if (++index[d] < g.dims[d]) break;
            off -= g.dims[d] * g.schritte[0][d];
            index[d] = 0;
        }
    }
    return werte;
}

// One row normalised: mean and variance in double, as layerNorm's plain loop computes them,
// eight elements at a time; returns mean and 1 / standard deviation.
__attribute__((target("avx2,fma"))) std::pair<double, double> normiereZeileAvx2(
    const float* q, float* ziel, std::int64_t n, const float* skala, const float* bias,
    float epsilon) {
    // Three passes over the row: the sum for the mean, the squared deviations from it, then the
    // output. The order is fixed because each pass needs the result of the one before; the last n
    // % 8 elements are finished by a plain loop in each.
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(q + i);
        s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
        s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    }
    double summe = summeAvx2(s0, s1);
    for (; i < n; ++i) summe += q[i];
    const double mw = summe / static_cast<double>(n);
    const __m256d m = _mm256_set1_pd(mw);
    // The accumulators are used again for the squares and must not carry over the sums of the
    // first pass.
    s0 = s1 = _mm256_setzero_pd();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(q + i);
        const __m256d d0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), m);
        const __m256d d1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), m);
        s0 = _mm256_fmadd_pd(d0, d0, s0);
        s1 = _mm256_fmadd_pd(d1, d1, s1);
    }
    double quadrate = summeAvx2(s0, s1);
    for (; i < n; ++i) quadrate += (q[i] - mw) * (q[i] - mw);
    // epsilon is added to the variance under the root, which keeps a constant row from dividing by
    // zero. With variance 0 and the default 1e-5 the factor is about 316.2, the deviations are 0,
    // and the row becomes the bias.
    const double inv = 1.0 / std::sqrt(quadrate / static_cast<double>(n) + epsilon);
    const __m256d iv = _mm256_set1_pd(inv);
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(q + i);
        // Mean and factor are applied in double and only the finished value is narrowed, so a
        // small deviation from a large mean is not lost to float rounding.
        const __m128 n0 = _mm256_cvtpd_ps(
            _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), m), iv));
        const __m128 n1 = _mm256_cvtpd_ps(
            _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), m), iv));
        // The upper half comes first in the argument list; swapping n0 and n1 would exchange
        // elements 0 to 3 with 4 to 7.
        const __m256 normiert = _mm256_set_m128(n1, n0);
        // A null bias counts as 0, whereas skala must point to n values.
        const __m256 b = bias ? _mm256_loadu_ps(bias + i) : _mm256_setzero_ps();
        _mm256_storeu_ps(ziel + i, _mm256_fmadd_ps(normiert, _mm256_loadu_ps(skala + i), b));
    }
    for (; i < n; ++i)
        ziel[i] = static_cast<float>((q[i] - mw) * inv) * skala[i] + (bias ? bias[i] : 0.0f);
    return {mw, inv};
}

// The axes from `ax` on form one row that lies contiguously in memory; the axes before it count
// the rows. Form [2,3,4] with axis -1 gives 6 rows of 4, with axis 1 two rows of 12.
void layerNorm(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    verlangeFloat(x, "LayerNormalization");
    const auto ax = static_cast<std::size_t>(
        achse(a.knoten.ganz("axis", -1), x.rang(), "LayerNormalization-Achse"));
    const float epsilon = a.knoten.gleit("epsilon", 1e-5f);
    const Form zeile(x.form().begin() + static_cast<std::ptrdiff_t>(ax), x.form().end());
    std::int64_t laenge = 1;
    for (std::int64_t d : zeile) laenge *= d;
    std::int64_t zeilen = 1;
    for (std::size_t d = 0; d < ax; ++d) zeilen *= x.form()[d];
    const auto skala = ueberZeile(a.e(1), zeile, "LayerNormalization-Skala");
    const std::vector<float> bias =
        a.hatEingabe(2) ? ueberZeile(a.e(2), zeile, "LayerNormalization-Bias") : std::vector<float>{};
    // The statistics keep the rank of x with the normalised axes set to 1, one value per row: for
    // [2,3,4] that is [2,3,1] with axis -1 and [2,1,1] with axis 1.
    Form statistik(x.form().begin(), x.form().begin() + static_cast<std::ptrdiff_t>(ax));
    statistik.resize(x.rang(), 1);
    Tensor& y = a.aus[0] = a.kontext.neu(ElementTyp::float32, x.form());
    // Stays null when the node does not list the second or third output; the row loops test the
    // pointers before they write.
    float* mittel = nullptr;
    float* invers = nullptr;
    if (a.aus.size() > 1) {
        a.aus[1] = a.kontext.neu(ElementTyp::float32, statistik);
        mittel = a.aus[1].werte<float>().data();
    }
    if (a.aus.size() > 2) {
        a.aus[2] = a.kontext.neu(ElementTyp::float32, statistik);
        invers = a.aus[2].werte<float>().data();
    }
    const float* px = x.werte<float>().data();
    float* py = y.werte<float>().data();
    if (laenge == 0) return;
    // Rows do not depend on each other, and a row's index z also gives its place in the
    // statistics, so parts can run at the same time without locking.
    a.kontext.parallel(zeilen, std::max<std::int64_t>(1, koernung / laenge),
                       [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t z = von; z < bis; ++z) {
            const float* q = px + z * laenge;
            float* ziel = py + z * laenge;
            if (hatAvx2()) {
                const auto [mw, inv] = normiereZeileAvx2(q, ziel, laenge, skala.data(),
                                                         bias.empty() ? nullptr : bias.data(),
                                                         epsilon);
                if (mittel) mittel[z] = static_cast<float>(mw);
                if (invers) invers[z] = static_cast<float>(inv);
                continue;
            }
            // The plain path for processors without AVX2 makes the same three passes in double. A
            // change to the formula has to be made here and in normiereZeileAvx2, or results would
            // depend on the machine.
            double summe = 0;
            for (std::int64_t i = 0; i < laenge; ++i) summe += q[i];
            const double mw = summe / static_cast<double>(laenge);
            double quadrate = 0;
            for (std::int64_t i = 0; i < laenge; ++i) quadrate += (q[i] - mw) * (q[i] - mw);
            const double inv = 1.0 / std::sqrt(quadrate / static_cast<double>(laenge) + epsilon);
            for (std::int64_t i = 0; i < laenge; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const float n = static_cast<float>((q[i] - mw) * inv);
                ziel[i] = n * skala[k] + (bias.empty() ? 0.0f : bias[k]);
            }
            if (mittel) mittel[z] = static_cast<float>(mw);
            if (invers) invers[z] = static_cast<float>(inv);
        }
    });
}

// Running sums along one axis. For [1,2,3] the result is [1,3,6]; with exclusive [0,1,3], with
// reverse [6,5,3] and with both [5,3,0].
void cumSum(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    if (x.rang() == 0) throw KernelFehler("CumSum verlangt mindestens Rang 1");
    // The axis is an input, not an attribute, so its value is read and checked while the node
    // runs. A scalar x has no axis to name and was refused above.
    const auto ax = static_cast<std::size_t>(
        achse(einzelwert<std::int64_t>(a.e(1), "CumSum-Achse"), x.rang(), "CumSum-Achse"));
    const bool ohneEigenes = a.knoten.ganz("exclusive", 0) != 0;
    const bool rueckwaerts = a.knoten.ganz("reverse", 0) != 0;
    std::int64_t aussen = 1;
    for (std::size_t d = 0; d < ax; ++d) aussen *= x.form()[d];
    std::int64_t innen = 1;
    for (std::size_t d = ax + 1; d < x.rang(); ++d) innen *= x.form()[d];
    const std::int64_t laenge = x.form()[ax];
    mitZahlTyp(x.typ(), "CumSum", [&]<class T>(Typ<T>) {
        Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), x.form());
        const T* px = x.werte<T>().data();
        T* py = y.werte<T>().data();
        // An empty tensor ends here, before the grain size divides by laenge * innen.
        if (y.anzahl() == 0) return;
        a.kontext.parallel(aussen, std::max<std::int64_t>(1, koernung / (laenge * innen)),
                           [&](std::int64_t von, std::int64_t bis) {
            // One running sum for each position behind the axis, so neighbouring columns advance
            // together and memory is read in order. The buffer belongs to the part and is reset
            // for each outer block.
            std::vector<Summe<T>> summen(static_cast<std::size_t>(innen));
            for (std::int64_t o = von; o < bis; ++o) {
                std::fill(summen.begin(), summen.end(), Summe<T>(0));
                for (std::int64_t s = 0; s < laenge; ++s) {
                    // s counts the steps taken, j is the position they reach: with laenge 3 and
                    // reverse the order is 2, 1, 0. Results are written at j, so the output keeps
                    // the input's order.
                    const std::int64_t j = rueckwaerts ? laenge - 1 - s : s;
                    const std::int64_t basis = (o * laenge + j) * innen;
                    for (std::int64_t i = 0; i < innen; ++i) {
                        auto& summe = summen[static_cast<std::size_t>(i)];
                        const auto v = static_cast<Summe<T>>(px[basis + i]);
                        // The two branches differ in order alone: exclusive writes the sum before
                        // adding its own element, the other case after. The sum itself stays in
                        // Summe<T>, so rounding a float output does not feed into the next one.
                        if (ohneEigenes) {
                            py[basis + i] = static_cast<T>(summe);
                            summe = addiere(summe, v);
                        } else {
                            summe = addiere(summe, v);
                            py[basis + i] = static_cast<T>(summe);
                        }
                    }
                }
            }
        });
    });
}

constexpr AttributRegel reduktionAttribute[] = {{"axes", AttributArt::ganze},
                                                {"keepdims", AttributArt::ganz}};
// Has no "axes": from opset 13 on reduzierteAchsen reads them from input 1.
constexpr AttributRegel summeAttribute[] = {{"keepdims", AttributArt::ganz},
                                            {"noop_with_empty_axes", AttributArt::ganz}};
constexpr AttributRegel achseAttribut[] = {{"axis", AttributArt::ganz}};
constexpr AttributRegel layerNormAttribute[] = {{"axis", AttributArt::ganz},
                                                {"epsilon", AttributArt::gleit},
                                                {"stash_type", AttributArt::ganz}};
constexpr AttributRegel cumSumAttribute[] = {{"exclusive", AttributArt::ganz},
                                             {"reverse", AttributArt::ganz}};

// One row per operator and opset range. The two ReduceSum rows meet without overlap, 1 to 12 and
// 13 onwards, and share one kernel, which looks at the opset itself to find its axes. The limit
// therefore stands in two places that have to agree.
constexpr KernelEintrag tabelle[] = {
    {.typ = "ReduceSum", .vonOpset = 1, .bisOpset = 12, .attribute = reduktionAttribute,
     .lauf = reduziere<Reduktion::summe>},
    {.typ = "ReduceSum", .vonOpset = 13, .minEin = 1, .maxEin = 2, .attribute = summeAttribute,
     .lauf = reduziere<Reduktion::summe>},
    {.typ = "ReduceMean", .vonOpset = 1, .attribute = reduktionAttribute,
     .lauf = reduziere<Reduktion::mittel>},
    {.typ = "ReduceMax", .vonOpset = 1, .attribute = reduktionAttribute,
     .lauf = reduziere<Reduktion::maximum>},
    {.typ = "Softmax", .vonOpset = 1, .attribute = achseAttribut, .lauf = softmax},
    {.typ = "LayerNormalization", .vonOpset = 17, .minEin = 2, .maxEin = 3, .minAus = 1,
     .maxAus = 3, .attribute = layerNormAttribute, .pruefe = pruefeLayerNorm, .lauf = layerNorm},
    {.typ = "CumSum", .vonOpset = 11, .minEin = 2, .maxEin = 2, .attribute = cumSumAttribute,
     .lauf = cumSum},
};

}  // namespace

// The array has static storage, so the span stays valid for the life of the program.
std::span<const KernelEintrag> reduktionKernels() { return tabelle; }

}  // namespace tessora::onnx
