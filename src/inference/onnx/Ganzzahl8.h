#pragma once
// Products by a stored matrix in 8-bit integers, for a model loaded with Produktpraezision::
// ganzzahl8 (Sitzung.h). At load each weight column gets its own scale, max |w| / 127, and its
// values the nearest integers of w / scale in −127…127; at run time each row of the left operand
// is quantised as ONNX's DynamicQuantizeLinear does (range widened to hold 0, scale = range / 255,
// a zero point in 0…255, rounding half to even). The sums of products are exact 32-bit integers,
// so both kernels give the same result: AVX-512 VNNI (64 multiply-adds per instruction, four
// times fp32's) or AVX2 (16-bit multiply-adds); a processor with neither keeps float products
// (the loader asks ganzzahl8Kerne first). Result element (i, j):
//   float(Σ qa·qw − zero_i · Σ qw_j) · scale_i · scale_j  (+ bias_j)
// Against the float product this moves outputs by about 1 % of their spread; a quarter of the
// bytes per weight is what a product of few rows (the encoder on a short segment) waits for.
// A row of A holding a value that is not finite gives a row of NaN. Thread: any; the weights are
// immutable once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessora::onnx {

class Puffer;
class Rechenkontext;

// The columns in strips of 64, each strip k rounded up to quads: byte
// ((strip · quads + p) · 64 + c) · 4 + j holds the weight of row 4p + j, column 64 · strip + c
// (zero beyond k and n), which is the operand layout of VNNI's 4-way byte dot product.
struct Ganzzahl8Gewichte {
    std::int64_t k = 0;
    std::int64_t n = 0;
    std::int64_t quads = 0;
    std::shared_ptr<Puffer> gepackt;
    std::shared_ptr<Puffer> skalen;        // n floats
    std::shared_ptr<Puffer> spaltenSummen;  // n int32: Σ over the column's integers

    const std::int8_t* streifen(std::int64_t s) const;
    const float* skala() const;
    const std::int32_t* summe() const;
};

// The largest k quantised: its sums stay within 32 bits (255 · 127 · 2 · k < 2³¹).
inline constexpr std::int64_t ganzzahl8HoechstesK = 32768;

// B[k×n], row-major, ldb elements apart; none when a value is not finite or k is too large.
// Throws std::bad_alloc.
std::optional<Ganzzahl8Gewichte> quantisiereGewichte(const float* b, std::int64_t k,
                                                     std::int64_t n, std::int64_t ldb);

enum class Ganzzahl8Kerne { avx512vnni, avx2 };

// The fastest this processor runs; none without AVX2.
std::optional<Ganzzahl8Kerne> ganzzahl8Kerne();
bool laeuft(Ganzzahl8Kerne kerne);
// The kernels' name, or what runs instead without them.
std::string kernName(std::optional<Ganzzahl8Kerne> kerne);

// C[m×k·k×n] with A row-major (lda elements apart), C ldc apart, plus bias (n values) when
// given, spread over the run's share of the pool by strips of columns. `kerne` none: the best;
// KernelFehler on a processor without them.
void produktGanzzahl8(Rechenkontext& kontext, std::int64_t m, const float* a, std::int64_t lda,
                      const Ganzzahl8Gewichte& b, const float* bias, float* c, std::int64_t ldc,
                      std::optional<Ganzzahl8Kerne> kerne = {});

}  // namespace tessora::onnx
