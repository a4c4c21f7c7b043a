#pragma once
// What the kernels share: dispatch on element types, axes, integer lists read from tensors,
// numpy broadcasting and the strided walk over an output that every copying and element-wise
// kernel is built on. Thread: the run's; durchlaufe() spreads rows over the pool.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/Rechenkontext.h"
#include "inference/onnx/Tensor.h"

namespace tessora::onnx {

template <class T>
struct Typ {
    using type = T;
};

// Calls f(Typ<T>{}) for the tensor element type's C++ type.
template <class F>
decltype(auto) mitTyp(ElementTyp typ, F&& f) {
    switch (typ) {
    case ElementTyp::float32: return f(Typ<float>{});
    case ElementTyp::int32: return f(Typ<std::int32_t>{});
    case ElementTyp::int64: return f(Typ<std::int64_t>{});
    case ElementTyp::boolean: return f(Typ<bool>{});
    }
    return f(Typ<float>{});
}

// As mitTyp, for operators defined on numbers only; bool is an error naming `wofuer`.
template <class F>
decltype(auto) mitZahlTyp(ElementTyp typ, std::string_view wofuer, F&& f) {
    switch (typ) {
    case ElementTyp::float32: return f(Typ<float>{});
    case ElementTyp::int32: return f(Typ<std::int32_t>{});
    case ElementTyp::int64: return f(Typ<std::int64_t>{});
    case ElementTyp::boolean: break;
    }
    throw KernelFehler(std::string(wofuer) + " rechnet nicht mit bool", true);
}

// For kernels that only move elements: an unsigned type of the element's width.
template <class F>
decltype(auto) mitBreite(ElementTyp typ, F&& f) {
    switch (elementGroesse(typ)) {
    case 1: return f(Typ<std::uint8_t>{});
    case 4: return f(Typ<std::uint32_t>{});
    default: return f(Typ<std::uint64_t>{});
    }
}

// Typed raw pointers for element-moving kernels.
template <class T>
const T* roh(const Tensor& t) {
    return reinterpret_cast<const T*>(t.roheBytes().data());
}
template <class T>
T* roh(Tensor& t) {
    return reinterpret_cast<T*>(t.roheBytes().data());
}

std::string formText(const Form& form);

void verlangeTyp(const Tensor& t, ElementTyp typ, std::string_view wofuer);
void verlangeGleichenTyp(const Tensor& a, const Tensor& b, std::string_view wofuer);
void verlangeFloat(const Tensor& t, std::string_view wofuer);

// An axis in [-rang, rang - 1] (or [-rang, rang] with `biseinschliesslich`) made non-negative.
std::int64_t achse(std::int64_t wert, std::size_t rang, std::string_view wofuer,
                   bool biseinschliesslich = false);

// The values of an int32 or int64 tensor (shape inputs, axes, pads, indices lists).
std::vector<std::int64_t> ganzzahlen(const Tensor& t, std::string_view wofuer);

// The one value of a scalar (or one-element) tensor, converted.
template <class T>
T einzelwert(const Tensor& t, std::string_view wofuer);

// Contiguous element strides of `form`.
std::vector<std::int64_t> schritte(const Form& form);
// The numpy broadcast of two shapes; KernelFehler when they do not fit.
Form ausstrahlen(const Form& a, const Form& b);
// Strides of a contiguous tensor of `form` seen under the broadcast shape `ziel`: aligned at the
// last axis, 0 where the tensor's dimension is 1 or missing.
std::vector<std::int64_t> ausgerichtet(const Form& form, const Form& ziel);

// An output of shape `dims` walked in row-major order, with each of N operands at
// basis + Σ index·schritte. Dimensions of size 1 are dropped and neighbours that every operand
// walks contiguously are merged, so the innermost loop is as long as possible.
template <std::size_t N>
struct Gitter {
    Form dims;
    std::array<std::vector<std::int64_t>, N> schritte;
    std::array<std::int64_t, N> basis{};
};

template <std::size_t N>
Gitter<N> gitter(const Form& aus, std::array<std::vector<std::int64_t>, N> schritte,
                 std::array<std::int64_t, N> basis = {}) {
    Gitter<N> g;
    g.basis = basis;
    for (std::size_t d = 0; d < aus.size(); ++d) {
        if (aus[d] == 1) continue;
        const bool anhaengen = !g.dims.empty() && [&] {
            for (std::size_t j = 0; j < N; ++j)
                if (g.schritte[j].back() != schritte[j][d] * aus[d]) return false;
            return true;
        }();
        if (anhaengen) {
            g.dims.back() *= aus[d];
            for (std::size_t j = 0; j < N; ++j) g.schritte[j].back() = schritte[j][d];
        } else {
            g.dims.push_back(aus[d]);
            for (std::size_t j = 0; j < N; ++j) g.schritte[j].push_back(schritte[j][d]);
        }
    }
    if (g.dims.empty()) {
        g.dims.push_back(1);
        for (std::size_t j = 0; j < N; ++j) g.schritte[j].push_back(0);
    }
    return g;
}

// Whether the processor runs AVX2 with FMA, for the kernels that have a vector loop for it.
bool hatAvx2();

// C = alpha · op(A) · op(B) + beta · C (Blas.h's sgemm) spread over the run's share of the pool
// in blocks of op(B)'s columns, one single-threaded library call per part; small products run
// on the calling thread. With `bias` (n values) each part then adds bias[j] to its columns j of
// every row. In MatrixKernels.cpp; the convolutions use it too.
void produktVerteilt(Rechenkontext& kontext, bool transA, bool transB, std::int64_t m,
                     std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
                     const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
                     const float* bias = nullptr);

// A part of a product computes at least this many multiply-adds: below, handing it to a thread
// costs more than it saves.
inline constexpr std::int64_t produktKoernung = std::int64_t(1) << 17;

// Below this many elements a part is not worth a thread.
inline constexpr std::int64_t koernung = 16384;

// Calls body(offsets, ausOffset, n, innereSchritte) for every innermost row of the output:
// offsets[j] is operand j's element offset at the row's start, ausOffset the output's,
// innereSchritte[j] operand j's stride along the row. Rows are spread over the pool.
template <std::size_t N, class Body>
void durchlaufe(const Gitter<N>& g, Rechenkontext& kontext, Body&& body) {
    const std::size_t r = g.dims.size();
    const std::int64_t innen = g.dims[r - 1];
    std::int64_t zeilen = 1;
    for (std::size_t d = 0; d + 1 < r; ++d) zeilen *= g.dims[d];
    if (innen == 0 || zeilen == 0) return;
    std::array<std::int64_t, N> innere{};
    for (std::size_t j = 0; j < N; ++j) innere[j] = g.schritte[j][r - 1];
    kontext.parallel(zeilen, std::max<std::int64_t>(1, koernung / innen),
                     [&](std::int64_t von, std::int64_t bis) {
        std::array<std::int64_t, hoechsterRang> index{};
        std::array<std::int64_t, N> off = g.basis;
        std::int64_t rest = von;
        for (std::size_t d = r - 1; d-- > 0;) {
            index[d] = rest % g.dims[d];
            rest /= g.dims[d];
            for (std::size_t j = 0; j < N; ++j) off[j] += index[d] * g.schritte[j][d];
        }
        for (std::int64_t z = von; z < bis; ++z) {
            body(off, z * innen, innen, innere);
            for (std::size_t d = r - 1; d-- > 0;) {
                ++index[d];
                for (std::size_t j = 0; j < N; ++j) off[j] += g.schritte[j][d];
                if (index[d] < g.dims[d]) break;
                for (std::size_t j = 0; j < N; ++j) off[j] -= g.dims[d] * g.schritte[j][d];
                index[d] = 0;
            }
        }
    });
}

// Copies `quelle` seen through the strides and base offset of a one-operand Gitter over the
// output's shape into the contiguous `ziel` (transpose, slice, expand).
void kopiereGeschritten(const Tensor& quelle, const Gitter<1>& g, Tensor& ziel,
                        Rechenkontext& kontext);

// A float or integer value converted to an integer type: truncated toward zero, NaN as 0 and
// out-of-range values saturated (a plain cast would be undefined there).
template <class Z, class Q>
Z alsGanzzahl(Q wert) {
    if constexpr (std::is_floating_point_v<Q>) {
        if (std::isnan(wert)) return 0;
        if (wert <= static_cast<Q>(std::numeric_limits<Z>::lowest()))
            return std::numeric_limits<Z>::lowest();
        if (wert >= static_cast<Q>(std::numeric_limits<Z>::max()))
            return std::numeric_limits<Z>::max();
        return static_cast<Z>(wert);
    } else {
        return static_cast<Z>(wert);  // modular, as C++20 defines it
    }
}

// The element conversion of Cast and of scalars read from tensors.
template <class Z, class Q>
Z wandle(Q wert) {
    if constexpr (std::is_same_v<Z, bool>) return wert != Q(0);
    else if constexpr (std::is_floating_point_v<Z>) return static_cast<Z>(wert);
    else return alsGanzzahl<Z>(wert);
}

template <class T>
T einzelwert(const Tensor& t, std::string_view wofuer) {
    if (t.anzahl() != 1)
        throw KernelFehler(std::string(wofuer) + " muss ein einzelner Wert sein, nicht " +
                           formText(t.form()));
    return mitTyp(t.typ(), [&]<class Q>(Typ<Q>) { return wandle<T>(t.werte<Q>()[0]); });
}

}  // namespace tessora::onnx
