// Element-wise operators: arithmetic, comparisons and Where with numpy broadcasting, the unary
// functions, Min/Max/Clip. Integer arithmetic wraps around as two's complement instead of
// overflowing, and an integer division by zero is an error, not a crash. Sigmoid on floats has
// an AVX2 loop: the recogniser's activations take it for every element of its widest layers.

#include <cmath>
#include <cstring>
#include <type_traits>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"
#include "inference/onnx/VektorExp.h"

namespace tessora::onnx {

namespace {

// out = f(a, b) over the broadcast of both shapes.
template <class A, class B, class R, class F>
void binaer(const Tensor& a, const Tensor& b, Tensor& r, Rechenkontext& k, F f) {
    // The target shape comes from r, so the caller must have made r with the broadcast shape of a
    // and b before this runs.
    const Form& ziel = r.form();
    const auto g = gitter<2>(ziel, {ausgerichtet(a.form(), ziel), ausgerichtet(b.form(), ziel)});
    const A* pa = a.werte<A>().data();
    const B* pb = b.werte<B>().data();
    R* pr = r.werte<R>().data();
    // Each call covers one run of n results from o on: off holds where the run starts in either
    // input, s how far each input moves per result. A step of 0 repeats one value, which is how a
    // broadcast dimension is read.
    durchlaufe(g, k, [&](const auto& off, std::int64_t o, std::int64_t n, const auto& s) {
        const A* x = pa + off[0];
        const B* y = pb + off[1];
        R* z = pr + o;
        // Steps of 1 and 0 get loops of their own without an index multiplication. A matrix plus a
        // scalar, for instance, lands in the (1, 0) case, where the scalar is read once before the
        // loop.
        if (s[0] == 1 && s[1] == 1) {
            for (std::int64_t i = 0; i < n; ++i) z[i] = f(x[i], y[i]);
        } else if (s[0] == 0 && s[1] == 1) {
            const A xv = *x;
            for (std::int64_t i = 0; i < n; ++i) z[i] = f(xv, y[i]);
        } else if (s[0] == 1 && s[1] == 0) {
            const B yv = *y;
            for (std::int64_t i = 0; i < n; ++i) z[i] = f(x[i], yv);
        } else {
            // What is left: both inputs standing still, or a step other than 0 and 1.
            for (std::int64_t i = 0; i < n; ++i) z[i] = f(x[i * s[0]], y[i * s[1]]);
        }
    });
}

// Signed overflow is undefined in C++, unsigned arithmetic is not, so the integer operations below
// compute in this type and convert back. It exists for integer types other than bool only.
template <class T>
using Vorzeichenlos = std::make_unsigned_t<T>;

template <class T>
T plus(T a, T b) {
    // As int8, 127 + 1 is computed as 128 and converts back to -128.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<Vorzeichenlos<T>>(a) + static_cast<Vorzeichenlos<T>>(b));
    else return a + b;
}
template <class T>
T minus(T a, T b) {
    // Also serves as the wrapping negation minus(0, v): for int8, 0 - (-128) converts back to
    // -128.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<Vorzeichenlos<T>>(a) - static_cast<Vorzeichenlos<T>>(b));
    else return a - b;
}
template <class T>
T mal(T a, T b) {
    // As int32, 65536 · 65536 is 2^32, of which the low 32 bits, 0, are kept.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<Vorzeichenlos<T>>(a) * static_cast<Vorzeichenlos<T>>(b));
    else return a * b;
}
template <class T>
T durch(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        // the lowest value divided by -1 does not fit; it wraps to itself like the negation
        if (b == -1) return minus<T>(0, a);
        // b must not be 0 here; arithmetik has searched the whole divisor beforehand. The quotient
        // is cut toward zero: -7 / 2 gives -3.
        return a / b;
    } else {
        // No check for floats: division by 0 yields an infinity or NaN, as IEEE arithmetic has it.
        return a / b;
    }
}

// Integer powers exactly (wrapping like the products they are); a negative exponent leaves
// only what truncation of 1 / a^n keeps.
template <class T>
T ganzePotenz(T basis, std::int64_t exponent) {
    // 1 / a^n keeps a whole part only for a = 1 and a = -1; 2^-1 = 0.5 becomes 0. A base of 0 also
    // ends at 0 here instead of dividing. The branch must come before the loop, which would return
    // 1 for a negative exponent.
    if (exponent < 0) {
        if (basis == 1) return 1;
        if (basis == -1) return (exponent % 2 == 0) ? 1 : -1;
        return 0;
    }
    // Square and multiply, one round per bit of the exponent. For 3^5 (binary 101): ergebnis 3,
    // faktor 9; bit 0 is skipped, faktor 81; then ergebnis 3 · 81 = 243. An exponent of 0 gives 1
    // for every base, 0 included.
    T ergebnis = 1;
    T faktor = basis;
    while (exponent > 0) {
        if (exponent & 1) ergebnis = mal(ergebnis, faktor);
        // Squares once more after the last bit was used. That value is never read, but it may pass
        // the type's range, so it too has to go through the wrapping mal.
        faktor = mal(faktor, faktor);
        exponent >>= 1;
    }
    return ergebnis;
}

template <class A, class B>
A potenz(A basis, B exponent) {
    // Two floats stay in single precision; any other pair with a floating base goes through double
    // and is narrowed at the end.
    if constexpr (std::is_same_v<A, float> && std::is_same_v<B, float>) {
        return std::pow(basis, exponent);
    } else if constexpr (std::is_floating_point_v<A>) {
        return static_cast<A>(std::pow(static_cast<double>(basis), static_cast<double>(exponent)));
    } else if constexpr (std::is_integral_v<B>) {
        // Kept apart from the floating way because a double holds integers exactly only up to
        // 2^53; an int64 power beyond that would lose its low digits.
        return ganzePotenz<A>(basis, exponent);
    } else {
        // An integer base with a floating exponent has to be computed in double; alsGanzzahl
        // brings the result back to the base's type.
        return alsGanzzahl<A>(std::pow(static_cast<double>(basis), static_cast<double>(exponent)));
    }
}

// NaN wins, as numpy's maximum and minimum have it.
template <class T>
T groesser(T a, T b) {
    // Without this test the outcome would depend on the order: every comparison with NaN is false,
    // so (NaN, 1) would give NaN but (1, NaN) would give 1.
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<T>::quiet_NaN();
    return a < b ? b : a;
}
template <class T>
T kleiner(T a, T b) {
    // The same order problem as in groesser, solved the same way.
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<T>::quiet_NaN();
    return b < a ? b : a;
}

// Puts a new tensor into the node's first output and hands back a reference to it, so kernels
// write straight into the output slot. The reference refers to the slot: assigning a.aus[0] again
// replaces the tensor behind it.
Tensor& ergebnis(const KernelAufruf& a, ElementTyp typ, Form form) {
    a.aus[0] = a.kontext.neu(typ, std::move(form));
    return a.aus[0];
}

enum class Rechnung { plus, minus, mal, durch };

// One body for Add, Sub, Mul and Div. The operation is a template parameter, so the choice is made
// at compile time and costs nothing per element.
template <Rechnung R>
void arithmetik(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& y = a.e(1);
    verlangeGleichenTyp(x, y, a.knoten.typ);
    mitZahlTyp(x.typ(), a.knoten.typ, [&]<class T>(Typ<T>) {
        if constexpr (R == Rechnung::durch && std::is_integral_v<T>) {
            // Done before the result is made, and over all of y, so the element loop needs no test
            // of its own. A zero in the divisor is an error even when the broadcast result has no
            // elements.
            for (T v : y.werte<T>())
                if (v == 0) throw KernelFehler("ganzzahlige Division durch 0");
        }
        Tensor& r = ergebnis(a, x.typ(), ausstrahlen(x.form(), y.form()));
        binaer<T, T, T>(x, y, r, a.kontext, [](T p, T q) {
            if constexpr (R == Rechnung::plus) return plus(p, q);
            else if constexpr (R == Rechnung::minus) return minus(p, q);
            else if constexpr (R == Rechnung::mal) return mal(p, q);
            else return durch(p, q);
        });
    });
}

// Unlike the other arithmetic, base and exponent may differ in type, hence the nested dispatch
// over both. The result has the base's type.
void potenzKernel(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& y = a.e(1);
    mitZahlTyp(x.typ(), "Pow", [&]<class A>(Typ<A>) {
        mitZahlTyp(y.typ(), "Pow", [&]<class B>(Typ<B>) {
            Tensor& r = ergebnis(a, x.typ(), ausstrahlen(x.form(), y.form()));
            binaer<A, B, A>(x, y, r, a.kontext, [](A p, B q) { return potenz(p, q); });
        });
    });
}

enum class Vergleich { gleich, kleiner, groesser };

// Both inputs share one type, the result is bool whatever that type is. Less and Greater differ
// from Equal only in refusing bool inputs.
template <Vergleich V>
void vergleich(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& y = a.e(1);
    verlangeGleichenTyp(x, y, a.knoten.typ);
    mitTyp(x.typ(), [&]<class T>(Typ<T>) {
        // Decided at compile time, so no ordering of bool values is ever instantiated; a model
        // asking for one fails when the node runs.
        if constexpr (std::is_same_v<T, bool> && V != Vergleich::gleich) {
            throw KernelFehler(a.knoten.typ + " vergleicht keine bool-Werte", true);
        } else {
            Tensor& r = ergebnis(a, ElementTyp::boolean, ausstrahlen(x.form(), y.form()));
            binaer<T, T, bool>(x, y, r, a.kontext, [](T p, T q) {
                // With a NaN on either side all three comparisons give false, so NaN is not equal
                // to itself.
                if constexpr (V == Vergleich::gleich) return p == q;
                else if constexpr (V == Vergleich::kleiner) return p < q;
                else return p > q;
            });
        }
    });
}

void where(const KernelAufruf& a) {
    const Tensor& c = a.e(0);
    const Tensor& x = a.e(1);
    const Tensor& y = a.e(2);
    verlangeTyp(c, ElementTyp::boolean, "Where-Bedingung");
    verlangeGleichenTyp(x, y, "Where");
    // The condition takes part in the broadcast like the two value inputs: c [3,1], x [3,4] and a
    // scalar y give [3,4].
    const Form ziel = ausstrahlen(ausstrahlen(c.form(), x.form()), y.form());
    Tensor& r = ergebnis(a, x.typ(), ziel);
    const auto g = gitter<3>(ziel, {ausgerichtet(c.form(), ziel), ausgerichtet(x.form(), ziel),
                                    ausgerichtet(y.form(), ziel)});
    // x and y are only copied, never computed with, so dispatch goes by mitBreite and raw pointers
    // instead of by number type.
    mitBreite(x.typ(), [&]<class T>(Typ<T>) {
        const bool* pc = c.werte<bool>().data();
        const T* px = roh<T>(x);
        const T* py = roh<T>(y);
        T* pr = roh<T>(r);
        durchlaufe(g, a.kontext, [&](const auto& off, std::int64_t o, std::int64_t n,
                                     const auto& s) {
            // One loop for all step patterns: with three inputs, a special loop per combination as
            // in binaer would mean many more cases.
            for (std::int64_t i = 0; i < n; ++i)
                pr[o + i] = pc[off[0] + i * s[0]] ? px[off[1] + i * s[1]] : py[off[2] + i * s[2]];
        });
    });
}

// r must have x's type and element count. The parts [von, bis) write separate ranges of r, so they
// need no lock; f may run on several threads at once and must therefore keep no state.
template <class T, class F>
void einstellig(const Tensor& x, Tensor& r, Rechenkontext& k, F f) {
    const T* px = x.werte<T>().data();
    T* pr = r.werte<T>().data();
    k.parallel(x.anzahl(), koernung, [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t i = von; i < bis; ++i) pr[i] = f(px[i]);
    });
}

// exp of a large positive argument would overflow, so each side uses the exponential of a
// non-positive value
template <class T>
T sigmoid(T v) {
    // For a float v = 100 the lower form would be inf / inf = NaN, while this one gives 1. NaN
    // fails the comparison and comes out of the lower branch as NaN.
    if (v >= 0) return T(1) / (T(1) + std::exp(-v));
    const T e = std::exp(v);
    return e / (T(1) + e);
}

// sigmoid(x[i]) for i < n, eight at a time, on the same split as sigmoid(): e = exp(-|x|), then
// 1 / (1 + e) or e / (1 + e); NaN stays NaN.
__attribute__((target("avx2,fma"))) void sigmoidAvx2(const float* x, float* y, std::int64_t n) {
    // May only be called after hatAvx2() said yes; the function is compiled for AVX2 and FMA
    // whatever the rest of the build targets.
    const __m256 eins = _mm256_set1_ps(1.0f);
    const __m256 minusNull = _mm256_set1_ps(-0.0f);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // Setting the sign bit turns 3 into -3 and leaves -3 alone, which meets expNichtPositiv's
        // demand for an argument not above 0.
        const __m256 e = expNichtPositiv(_mm256_or_ps(v, minusNull));  // exp(-|v|)
        // One division serves both sides of the split: q is the result for v ≥ 0, e · q the one
        // for v < 0.
        const __m256 q = _mm256_div_ps(eins, _mm256_add_ps(eins, e));
        __m256 s = _mm256_blendv_ps(q, _mm256_mul_ps(e, q),
                                    _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
        // The exponential's result for a NaN lane is not relied on: v compares unordered with
        // itself only when it is NaN, and those lanes take the input back.
        s = _mm256_blendv_ps(s, v, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        _mm256_storeu_ps(y + i, s);
    }
    // Up to seven last elements take the scalar function, whose rounding may differ in the last
    // bit. Which elements these are depends on where a part ends.
    for (; i < n; ++i) y[i] = sigmoid(x[i]);
}

void sigmoidFloat(const Tensor& x, Tensor& r, Rechenkontext& k) {
    const float* px = x.werte<float>().data();
    float* pr = r.werte<float>().data();
    k.parallel(x.anzahl(), koernung, [&](std::int64_t von, std::int64_t bis) {
        sigmoidAvx2(px + von, pr + von, bis - von);
    });
}

// y · σ(x), the loader's fusion of Mul(y, Sigmoid(x)) when nothing else reads the Sigmoid (the
// recogniser's swish and gated units): σ is computed as the Sigmoid node computes it, on the
// same parts, and multiplied in while it is still in the cache, so the result is the pair's to
// the bit and one pass over memory is saved. Different shapes go the pair's way.
void malSigmoid(const KernelAufruf& a) {
    // The second input is the Sigmoid's argument, not its result. The two type checks name the
    // operator each input belonged to before the fusion.
    const Tensor& y = a.e(0);
    const Tensor& x = a.e(1);
    verlangeFloat(x, "Sigmoid");
    verlangeGleichenTyp(y, x, "Mul");
    const bool vektor = hatAvx2();
    const float* px = x.werte<float>().data();
    // With x [4,1] and y [4,8], each σ value is needed eight times, so σ gets a tensor of its own
    // and is broadcast afterwards.
    if (y.form() != x.form()) {
        Tensor s = a.kontext.neu(ElementTyp::float32, x.form());
        if (vektor) sigmoidFloat(x, s, a.kontext);
        else einstellig<float>(x, s, a.kontext, [](float v) { return sigmoid(v); });
        Tensor& r = ergebnis(a, ElementTyp::float32, ausstrahlen(y.form(), x.form()));
        binaer<float, float, float>(y, s, r, a.kontext, [](float p, float q) { return p * q; });
        // Only after binaer has read s may its memory go back to the context.
        a.kontext.freigeben(std::move(s));
        return;
    }
    Tensor& r = ergebnis(a, ElementTyp::float32, x.form());
    const float* py = y.werte<float>().data();
    float* pr = r.werte<float>().data();
    // Count and grain must stay the same as in sigmoidFloat and einstellig. Other part boundaries
    // would move the scalar tails of sigmoidAvx2 and with them the last bits of some results.
    a.kontext.parallel(x.anzahl(), koernung, [&](std::int64_t von, std::int64_t bis) {
        if (vektor) {
            sigmoidAvx2(px + von, pr + von, bis - von);
        } else {
            for (std::int64_t i = von; i < bis; ++i) pr[i] = sigmoid(px[i]);
        }
        // At this point pr holds σ(x) for the part. Since y is read only now, r must not share
        // memory with y.
        for (std::int64_t i = von; i < bis; ++i) pr[i] = py[i] * pr[i];
    });
}

enum class Funktion { neg, abs, sqrt, exp, log, erf, tanh, sigmoid, relu, sin, cos };

template <Funktion F>
void funktion(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    // The functions that also take integers; the others are turned away by verlangeFloat before
    // the dispatch.
    constexpr bool auchGanz = F == Funktion::neg || F == Funktion::abs || F == Funktion::relu;
    if (!auchGanz) verlangeFloat(x, a.knoten.typ);
    mitZahlTyp(x.typ(), a.knoten.typ, [&]<class T>(Typ<T>) {
        Tensor& r = ergebnis(a, x.typ(), x.form());
        if constexpr (std::is_integral_v<T>) {
            // The dispatch instantiates integer types for every function. For one that takes
            // floats only, this leaves an empty body, which verlangeFloat keeps from being
            // reached.
            if constexpr (auchGanz) {
                einstellig<T>(x, r, a.kontext, [](T v) -> T {
                    // Neg and Abs go through minus so that the lowest value wraps to itself: for
                    // int8, both turn -128 into -128.
                    if constexpr (F == Funktion::neg) return minus<T>(0, v);
                    else if constexpr (F == Funktion::abs) return v < 0 ? minus<T>(0, v) : v;
                    else return v < 0 ? 0 : v;
                });
            }
        } else if (F == Funktion::sigmoid && std::is_same_v<T, float> && hatAvx2()) {
            // hatAvx2() is known only at run time, so this branch is compiled for other floating
            // types too; it can be, because sigmoidFloat takes tensors rather than T.
            sigmoidFloat(x, r, a.kontext);
        } else {
            einstellig<T>(x, r, a.kontext, [](T v) -> T {
                // Arguments outside a function's domain are no error: Sqrt and Log of a negative
                // number give NaN. Relu lets NaN through, since v < 0 is false for it.
                if constexpr (F == Funktion::neg) return -v;
                else if constexpr (F == Funktion::abs) return std::fabs(v);
                else if constexpr (F == Funktion::sqrt) return std::sqrt(v);
                else if constexpr (F == Funktion::exp) return std::exp(v);
                else if constexpr (F == Funktion::log) return std::log(v);
                else if constexpr (F == Funktion::erf) return std::erf(v);
                else if constexpr (F == Funktion::tanh) return std::tanh(v);
                else if constexpr (F == Funktion::relu) return v < 0 ? T(0) : v;
                else if constexpr (F == Funktion::sin) return std::sin(v);
                else if constexpr (F == Funktion::cos) return std::cos(v);
                else return sigmoid(v);
            });
        }
    });
}

void nicht(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    verlangeTyp(x, ElementTyp::boolean, "Not");
    Tensor& r = ergebnis(a, ElementTyp::boolean, x.form());
    einstellig<bool>(x, r, a.kontext, [](bool v) { return !v; });
}

// Min and Max over any number of inputs, folded from the left two at a time.
template <bool Max>
void minMax(const KernelAufruf& a) {
    const Tensor& erstes = a.e(0);
    mitZahlTyp(erstes.typ(), a.knoten.typ, [&]<class T>(Typ<T>) {
        Form ziel = erstes.form();
        // Checks the type of every input before any tensor is made. The shape collected here is
        // used for the single-input case; with more inputs the fold builds its shapes step by
        // step.
        for (std::size_t i = 1; i < a.ein.size(); ++i) {
            verlangeGleichenTyp(erstes, a.e(i), a.knoten.typ);
            ziel = ausstrahlen(ziel, a.e(i).form());
        }
        const auto f = [](T p, T q) { return Max ? groesser(p, q) : kleiner(p, q); };
        // A single input is copied as it is. The case must leave here, since the fold below starts
        // by reading a second input.
        if (a.ein.size() == 1) {
            Tensor& r = ergebnis(a, erstes.typ(), ziel);
            std::memcpy(r.roheBytes().data(), erstes.roheBytes().data(), r.bytes());
            return;
        }
        // The intermediate is only as large as the inputs so far require: for [3,1], [1,4] and
        // [2,1,1] it is [3,4] first and [2,3,4] after the next step.
        Tensor teil = a.kontext.neu(erstes.typ(), ausstrahlen(erstes.form(), a.e(1).form()));
        binaer<T, T, T>(erstes, a.e(1), teil, a.kontext, f);
        for (std::size_t i = 2; i < a.ein.size(); ++i) {
            // A fresh tensor each round, because the shape may grow and teil is still being read
            // while weiter is written. Releasing teil right afterwards keeps at most two
            // intermediates alive.
            Tensor weiter = a.kontext.neu(erstes.typ(), ausstrahlen(teil.form(), a.e(i).form()));
            binaer<T, T, T>(teil, a.e(i), weiter, a.kontext, f);
            a.kontext.freigeben(std::move(teil));
            teil = std::move(weiter);
        }
        a.aus[0] = std::move(teil);
    });
}

template <class T>
void klemme(const KernelAufruf& a, T unten, T oben) {
    const Tensor& x = a.e(0);
    Tensor& r = ergebnis(a, x.typ(), x.form());
    // max first, then min, as numpy's clip (a minimum above the maximum gives the maximum); NaN
    // stays NaN since neither comparison holds for it
    einstellig<T>(x, r, a.kontext, [=](T v) {
        // With a minimum of 5 and a maximum of 3, v = 4 first becomes 5 and then 3.
        const T t = v < unten ? unten : v;
        return oben < t ? oben : t;
    });
}

// Clip up to opset 10, where the bounds are float attributes. A missing one falls back to the
// largest finite value of its sign, so an infinity is clamped to that.
void clipAlt(const KernelAufruf& a) {
    verlangeFloat(a.e(0), "Clip");
    klemme<float>(a, a.knoten.gleit("min", std::numeric_limits<float>::lowest()),
                  a.knoten.gleit("max", std::numeric_limits<float>::max()));
}

void clip(const KernelAufruf& a) {
    mitZahlTyp(a.e(0).typ(), "Clip", [&]<class T>(Typ<T>) {
        T unten = std::numeric_limits<T>::lowest();
        T oben = std::numeric_limits<T>::max();
        // Both bounds are optional inputs and are asked for separately, since a maximum may be
        // given without a minimum.
        if (a.hatEingabe(1)) {
            verlangeGleichenTyp(a.e(0), a.e(1), "Clip");
            unten = einzelwert<T>(a.e(1), "Clip-Minimum");
        }
        if (a.hatEingabe(2)) {
            verlangeGleichenTyp(a.e(0), a.e(2), "Clip");
            oben = einzelwert<T>(a.e(2), "Clip-Maximum");
        }
        klemme<T>(a, unten, oben);
    });
}

constexpr AttributRegel clipAltAttribute[] = {{"min", AttributArt::gleit},
                                              {"max", AttributArt::gleit}};

// Clip stands here twice with opset ranges that do not overlap, 6 to 10 and from 11 on, because
// its bounds moved from attributes to inputs. Entries that name no minEin or maxEin take the
// defaults of KernelEintrag.
constexpr KernelEintrag tabelle[] = {
    {.typ = "Add", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = arithmetik<Rechnung::plus>},
    {.typ = "Sub", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = arithmetik<Rechnung::minus>},
    {.typ = "Mul", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = arithmetik<Rechnung::mal>},
    {.typ = "Div", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = arithmetik<Rechnung::durch>},
    {.typ = "Pow", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = potenzKernel},
    {.typ = "Equal", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = vergleich<Vergleich::gleich>},
    {.typ = "Less", .vonOpset = 7, .minEin = 2, .maxEin = 2, .lauf = vergleich<Vergleich::kleiner>},
    {.typ = "Greater", .vonOpset = 7, .minEin = 2, .maxEin = 2,
     .lauf = vergleich<Vergleich::groesser>},
    {.typ = "Where", .vonOpset = 9, .minEin = 3, .maxEin = 3, .lauf = where},
    {.typ = "Not", .vonOpset = 1, .lauf = nicht},
    {.typ = "Neg", .vonOpset = 6, .lauf = funktion<Funktion::neg>},
    {.typ = "Abs", .vonOpset = 6, .lauf = funktion<Funktion::abs>},
    {.typ = "Sqrt", .vonOpset = 6, .lauf = funktion<Funktion::sqrt>},
    {.typ = "Exp", .vonOpset = 6, .lauf = funktion<Funktion::exp>},
    {.typ = "Log", .vonOpset = 6, .lauf = funktion<Funktion::log>},
    {.typ = "Erf", .vonOpset = 9, .lauf = funktion<Funktion::erf>},
    {.typ = "Tanh", .vonOpset = 6, .lauf = funktion<Funktion::tanh>},
    {.typ = "Sigmoid", .vonOpset = 6, .lauf = funktion<Funktion::sigmoid>},
    {.typ = "Relu", .vonOpset = 6, .lauf = funktion<Funktion::relu>},
    {.typ = "Sin", .vonOpset = 7, .lauf = funktion<Funktion::sin>},
    {.typ = "Cos", .vonOpset = 7, .lauf = funktion<Funktion::cos>},
    {.typ = "Min", .vonOpset = 8, .minEin = 1, .maxEin = beliebigViele, .lauf = minMax<false>},
    {.typ = "Max", .vonOpset = 8, .minEin = 1, .maxEin = beliebigViele, .lauf = minMax<true>},
    {.typ = "Clip", .vonOpset = 6, .bisOpset = 10, .attribute = clipAltAttribute,
     .lauf = clipAlt},
    {.typ = "Clip", .vonOpset = 11, .minEin = 1, .maxEin = 3, .lauf = clip},
};

// Kept out of the table: it carries the type and opset of the ordinary Mul but expects the
// Sigmoid's argument as second input, so a plain Mul node run with it would give wrong values.
constexpr KernelEintrag malSigmoidEintrag = {.typ = "Mul", .vonOpset = 7, .minEin = 2,
                                             .maxEin = 2, .lauf = malSigmoid};

}  // namespace

// The span points at the constant table, which lives as long as the program.
std::span<const KernelEintrag> elementweiseKernels() { return tabelle; }

const KernelEintrag& malSigmoidKernel() { return malSigmoidEintrag; }

}  // namespace tessora::onnx
