/*
 * Multiplies a float matrix A by weights that were rounded to 8-bit integers beforehand.
 * quantisiereGewichte packs the weights once into strips of 64 columns and keeps a scale and an
 * integer sum per column; produktGanzzahl8 then quantises the rows of A for each call and hands
 * ranges of strips to streifenProdukt. There a VNNI or AVX2 kernel fills a small buffer of integer
 * sums, and schreibe turns these into floats in C, removing the zero point and adding the bias.
 * The packed layout, the zero padding and the 64-wide buffer are shared by packing, kernels and
 * schreibe, so they can only change together.
 */
#include "inference/onnx/Ganzzahl8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <vector>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"
#include "inference/onnx/Puffer.h"
#include "inference/onnx/Rechenkontext.h"

namespace tessora::onnx {

namespace {

// Four 512-bit registers of 16 columns each. The kernels write this as literal 64s and 16s, so the
// constant cannot change alone.
constexpr std::int64_t streifenBreite = 64;
constexpr std::int64_t streifenBytesJeQuad = streifenBreite * 4;

// The quantised rows of A: bytes (quads · 4 per row, zeros beyond k), and per row its scale,
// zero point and whether every value was finite.
struct Zeilen {
    std::int64_t abstand = 0;  // bytes per row
    std::vector<std::uint8_t> werte;
    std::vector<float> skala;
    std::vector<std::int32_t> nullpunkt;
    // char and not bool: vector<bool> packs its flags into shared words, so threads setting
    // neighbouring rows would race, and quantisiereZeile could not bind a reference to an element.
    std::vector<char> endlich;
};

// DynamicQuantizeLinear of one row: y = saturate(round(x / scale) + zero point), the range
// [min(0, min x), max(0, max x)] mapped onto 0…255.
void quantisiereZeile(const float* x, std::int64_t k, std::uint8_t* q, float& skala,
                      std::int32_t& nullpunkt, char& endlich) {
    // Starting both ends at 0 widens the range to hold 0, so that 0.0 maps exactly onto the zero
    // point.
    float tief = 0.0f, hoch = 0.0f;
    bool alleEndlich = true;
    for (std::int64_t i = 0; i < k; ++i) {
        const float v = x[i];
        // std::min and std::max keep their first argument when v is NaN, so the range alone would
        // not reveal it; hence the separate flag.
        if (!std::isfinite(v)) alleEndlich = false;
        tief = std::min(tief, v);
        hoch = std::max(hoch, v);
    }
    // each end divided first, so that a range wider than float's (values near ±3.4e38 of both
    // signs) still has a finite scale
    skala = hoch / 255.0f - tief / 255.0f;
    endlich = alleEndlich;
    if (!endlich || skala == 0.0f) {
        // no scale, or every value 0
        skala = 1.0f;
        nullpunkt = 0;
        std::memset(q, 0, static_cast<std::size_t>(k));
        return;
    }
    // For a row spanning −1…3 the scale is 4/255 ≈ 0.0157 and −tief / scale is 63.75, giving zero
    // point 64. Then −1 becomes −64 + 64 = 0, 0 becomes 64, and 3 becomes 191 + 64 = 255.
    nullpunkt = static_cast<std::int32_t>(std::clamp(std::nearbyint(-tief / skala), 0.0f, 255.0f));
    const float z = static_cast<float>(nullpunkt);
    for (std::int64_t i = 0; i < k; ++i)
        q[i] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(x[i] / skala) + z, 0.0f, 255.0f));
}

Zeilen quantisiereZeilen(Rechenkontext& kontext, std::int64_t m, const float* a, std::int64_t lda,
                         std::int64_t k, std::int64_t quads) {
    Zeilen z;
    z.abstand = quads * 4;
    // Zeroed because quantisiereZeile writes only k bytes per row, while the kernels read whole
    // groups of four up to abstand.
    z.werte.assign(static_cast<std::size_t>(m * z.abstand), 0);
    z.skala.resize(static_cast<std::size_t>(m));
    z.nullpunkt.resize(static_cast<std::size_t>(m));
    z.endlich.resize(static_cast<std::size_t>(m));
    // The longer the rows, the fewer are asked for per range, but at least one; the inner max
    // keeps k = 0 from dividing. Each row writes only its own slots, so the ranges need no lock.
    kontext.parallel(m, std::max<std::int64_t>(1, koernung / std::max<std::int64_t>(k, 1)),
                     [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t i = von; i < bis; ++i)
            quantisiereZeile(a + i * lda, k, z.werte.data() + i * z.abstand, z.skala[i],
                             z.nullpunkt[i], z.endlich[i]);
    });
    return z;
}

// Rows i0 … i0 + R of C's columns j0 … j0 + breite from their integer sums (R × 64, row-major).
void schreibe(const std::int32_t* summen, std::int64_t R, std::int64_t i0, std::int64_t j0,
              std::int64_t breite, const Zeilen& z, const Ganzzahl8Gewichte& b, const float* bias,
              float* c, std::int64_t ldc) {
    const float* skalen = b.skala() + j0;
    const std::int32_t* spalten = b.summe() + j0;
    // A null bias must stay null, since the loop below tests the pointer to decide whether to add.
    if (bias) bias += j0;
    for (std::int64_t r = 0; r < R; ++r) {
        const std::int64_t i = i0 + r;
        float* zeile = c + i * ldc + j0;
        if (!z.endlich[i]) {
            // Covers only this strip's columns; the calls for the other strips fill the rest of
            // the row.
            std::fill(zeile, zeile + breite, std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        const std::int32_t nullpunkt = z.nullpunkt[i];
        const float sa = z.skala[i];
        // Rows of the buffer lie 64 apart even when the strip is narrower; sums past breite are
        // not read.
        const std::int32_t* s = summen + r * streifenBreite;
        for (std::int64_t j = 0; j < breite; ++j) {
            // Σ(qa − z)·qw equals Σqa·qw − z·Σqw, so the kernels can ignore the zero point. With
            // qa = 64, 255, z = 64 and qw = 127, −50: −4622 − 64 · 77 = −9550, which is 191 · −50.
            // The subtraction is exact in integers; rounding begins with the conversion to float.
            const float wert = static_cast<float>(s[j] - nullpunkt * spalten[j]) * sa * skalen[j];
            zeile[j] = bias ? wert + bias[j] : wert;
        }
    }
}

// R ≤ 6 rows times one strip with VNNI: 24 sums of 16 columns in registers.
template <int R>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void kachelVnni(
    const std::uint8_t* a, std::int64_t abstand, const std::int8_t* w, std::int64_t quads,
    std::int32_t* summen) {
// Six rows take 24 accumulators, which with four weight registers and one broadcast make 29 of the
// 32 zmm registers; a seventh row would need 33.
#define TESSORA_SUMMEN(r)                                                                       \
    __m512i s##r##0 = _mm512_setzero_si512(), s##r##1 = _mm512_setzero_si512(),                 \
            s##r##2 = _mm512_setzero_si512(), s##r##3 = _mm512_setzero_si512();
    TESSORA_SUMMEN(0) TESSORA_SUMMEN(1) TESSORA_SUMMEN(2) TESSORA_SUMMEN(3) TESSORA_SUMMEN(4)
    TESSORA_SUMMEN(5)
#undef TESSORA_SUMMEN
    for (std::int64_t p = 0; p < quads; ++p) {
        const std::int8_t* quad = w + p * streifenBytesJeQuad;
        const __m512i w0 = _mm512_loadu_si512(quad), w1 = _mm512_loadu_si512(quad + 64);
        const __m512i w2 = _mm512_loadu_si512(quad + 128), w3 = _mm512_loadu_si512(quad + 192);
// Broadcasts the row's four bytes to all 16 lanes; dpbusd multiplies them by each column's four
// weights and adds the products to that column's 32-bit sum without saturating. The operand order
// matters: the unsigned bytes of A come second, the signed weights third. R is a template
// constant, so rows beyond it cost nothing.
#define TESSORA_ZEILE(r)                                                                        \
        if (R > r) {                                                                            \
            std::int32_t vier;                                                                  \
            std::memcpy(&vier, a + r * abstand + p * 4, 4);                                     \
            const __m512i x = _mm512_set1_epi32(vier);                                          \
            s##r##0 = _mm512_dpbusd_epi32(s##r##0, x, w0);                                      \
            s##r##1 = _mm512_dpbusd_epi32(s##r##1, x, w1);                                      \
            s##r##2 = _mm512_dpbusd_epi32(s##r##2, x, w2);                                      \
            s##r##3 = _mm512_dpbusd_epi32(s##r##3, x, w3);                                      \
        }
        TESSORA_ZEILE(0) TESSORA_ZEILE(1) TESSORA_ZEILE(2) TESSORA_ZEILE(3) TESSORA_ZEILE(4)
        TESSORA_ZEILE(5)
#undef TESSORA_ZEILE
    }
// Stores all 64 columns whatever the strip's real width, so summen needs room for R · 64 values.
#define TESSORA_SCHREIBE(r)                                                                     \
    if (R > r) {                                                                                \
        _mm512_storeu_si512(summen + r * 64, s##r##0);                                          \
        _mm512_storeu_si512(summen + r * 64 + 16, s##r##1);                                     \
        _mm512_storeu_si512(summen + r * 64 + 32, s##r##2);                                     \
        _mm512_storeu_si512(summen + r * 64 + 48, s##r##3);                                     \
    }
    TESSORA_SCHREIBE(0) TESSORA_SCHREIBE(1) TESSORA_SCHREIBE(2) TESSORA_SCHREIBE(3)
    TESSORA_SCHREIBE(4) TESSORA_SCHREIBE(5)
#undef TESSORA_SCHREIBE
}

using KachelVnni = void (*)(const std::uint8_t*, std::int64_t, const std::int8_t*, std::int64_t,
                            std::int32_t*);
// Indexed by R − 1, turning a row count known at run time into a template argument; R must lie in
// 1…6.
constexpr KachelVnni kachelnVnni[] = {kachelVnni<1>, kachelVnni<2>, kachelVnni<3>,
                                      kachelVnni<4>, kachelVnni<5>, kachelVnni<6>};

// R ≤ 2 rows times 16 columns of a strip with AVX2: bytes widened to 16 bits, and each
// madd adds two neighbouring products into a 32-bit lane, so every column has two lanes.
template <int R>
__attribute__((target("avx2"))) void kachelAvx2(const std::uint8_t* a, std::int64_t abstand,
                                                 const std::int8_t* w, std::int64_t quads,
                                                 std::int64_t spalte, std::int32_t* summen) {
    // Two rows need eight accumulators, which with four weight vectors and a broadcast still fit
    // the 16 ymm registers.
    __m256i s[R][4];
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < 4; ++v) s[r][v] = _mm256_setzero_si256();
    for (std::int64_t p = 0; p < quads; ++p) {
        // A column takes four bytes within a quad, so column block 16 starts 64 bytes in.
        const std::int8_t* quad = w + p * streifenBytesJeQuad + spalte * 4;
        __m256i wv[4];
        for (int v = 0; v < 4; ++v)
            wv[v] = _mm256_cvtepi8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(quad + v * 16)));
        for (int r = 0; r < R; ++r) {
            std::int32_t vier;
            std::memcpy(&vier, a + r * abstand + p * 4, 4);
            // The four bytes, widened without sign, are repeated in every 64-bit group so that
            // they line up with the four weights of each column.
            const __m256i x = _mm256_broadcastq_epi64(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(vier)));
            // Two neighbouring products can reach 2 · 255 · 127 = 64770, too much for 16 bits;
            // madd on widened values sums them in 32 bits, so nothing saturates.
            for (int v = 0; v < 4; ++v) s[r][v] = _mm256_add_epi32(s[r][v], _mm256_madd_epi16(wv[v], x));
        }
    }
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < 4; ++v) {
            // Column c of vector v has its halves in lanes 2c and 2c + 1. With spalte = 16, v = 2,
            // c = 1, lanes 2 and 3 add up to column 25.
            alignas(32) std::int32_t lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s[r][v]);
            for (int c = 0; c < 4; ++c)
                summen[r * 64 + spalte + v * 4 + c] = lanes[2 * c] + lanes[2 * c + 1];
        }
}

// The strips s0 … s1 for every row.
void streifenProdukt(std::int64_t m, const Zeilen& z, const Ganzzahl8Gewichte& b,
                     const float* bias, float* c, std::int64_t ldc, std::int64_t s0,
                     std::int64_t s1, Ganzzahl8Kerne kerne) {
    const std::int64_t hoechstens = kerne == Ganzzahl8Kerne::avx2 ? 2 : 6;
    // Rounding up twice evens out the groups: 7 rows with at most 6 each give 2 groups of up to 4,
    // so 4 + 3 and not 6 + 1. m must be above 0, or the next line divides by zero.
    const std::int64_t gruppen = (m + hoechstens - 1) / hoechstens;
    const std::int64_t jeGruppe = (m + gruppen - 1) / gruppen;
    // On the stack, so each part running in parallel has its own; sized for the largest group of
    // six rows.
    alignas(64) std::int32_t summen[6 * streifenBreite];
    for (std::int64_t s = s0; s < s1; ++s) {
        const std::int8_t* w = b.streifen(s);
        const std::int64_t j0 = s * streifenBreite;
        // The last strip may be narrower: with n = 100, strip 1 has 36 columns.
        const std::int64_t breite = std::min(streifenBreite, b.n - j0);
        for (std::int64_t i0 = 0; i0 < m; i0 += jeGruppe) {
            const std::int64_t R = std::min(jeGruppe, m - i0);
            const std::uint8_t* ag = z.werte.data() + i0 * z.abstand;
            switch (kerne) {
                case Ganzzahl8Kerne::avx512vnni:
                    kachelnVnni[R - 1](ag, z.abstand, w, b.quads, summen);
                    break;
                case Ganzzahl8Kerne::avx2:
                    // Blocks of 16 wholly past the strip's width are skipped. At width 36 the
                    // blocks 0, 16 and 32 run, and columns 36…47 come from zero weights and are
                    // not written to C.
                    for (std::int64_t spalte = 0; spalte < breite; spalte += 16) {
                        if (R == 2) kachelAvx2<2>(ag, z.abstand, w, b.quads, spalte, summen);
                        else kachelAvx2<1>(ag, z.abstand, w, b.quads, spalte, summen);
                    }
                    break;
            }
            schreibe(summen, R, i0, j0, breite, z, b, bias, c, ldc);
        }
    }
}

}  // namespace

// A strip takes quads · 256 bytes, so 768 for k = 10. The pointer is good only while some copy of
// the weights keeps the shared buffer alive.
const std::int8_t* Ganzzahl8Gewichte::streifen(std::int64_t s) const {
    return reinterpret_cast<const std::int8_t*>(gepackt->daten()) + s * quads * streifenBytesJeQuad;
}

const float* Ganzzahl8Gewichte::skala() const {
    return reinterpret_cast<const float*>(skalen->daten());
}

const std::int32_t* Ganzzahl8Gewichte::summe() const {
    return reinterpret_cast<const std::int32_t*>(spaltenSummen->daten());
}

std::optional<Ganzzahl8Gewichte> quantisiereGewichte(const float* b, std::int64_t k,
                                                     std::int64_t n, std::int64_t ldb) {
    if (k < 1 || n < 1 || k > ganzzahl8HoechstesK) return std::nullopt;
    Ganzzahl8Gewichte g;
    g.k = k;
    g.n = n;
    // k = 10 gives 3 quads, the last holding rows 8 and 9 and two zeros.
    g.quads = (k + 3) / 4;
    const std::int64_t streifen = (n + streifenBreite - 1) / streifenBreite;
    // A first pass, because a column's scale depends on its largest magnitude and must be known
    // before any value is rounded. It also rejects non-finite weights before the buffers are
    // allocated.
    std::vector<float> groesste(static_cast<std::size_t>(n), 0.0f);
    for (std::int64_t p = 0; p < k; ++p) {
        const float* zeile = b + p * ldb;
        for (std::int64_t j = 0; j < n; ++j) {
            if (!std::isfinite(zeile[j])) return std::nullopt;
            groesste[j] = std::max(groesste[j], std::fabs(zeile[j]));
        }
    }
    const std::size_t bytes = static_cast<std::size_t>(streifen * g.quads * streifenBytesJeQuad);
    g.gepackt = std::make_shared<Puffer>(bytes, Puffer::Seiten::gross);
    g.skalen = std::make_shared<Puffer>(static_cast<std::size_t>(n) * sizeof(float));
    g.spaltenSummen = std::make_shared<Puffer>(static_cast<std::size_t>(n) * sizeof(std::int32_t));
    auto* gepackt = reinterpret_cast<std::int8_t*>(g.gepackt->daten());
    // The packing loop writes only k · n bytes; the padding below row k and right of column n must
    // be 0 because the kernels read whole quads and strips.
    std::memset(gepackt, 0, bytes);
    auto* skalen = reinterpret_cast<float*>(g.skalen->daten());
    auto* summen = reinterpret_cast<std::int32_t*>(g.spaltenSummen->daten());
    for (std::int64_t j = 0; j < n; ++j) {
        // a column of zeros, or of values so small that the scale is no number above 0, keeps
        // scale 1: every value rounds to 0
        const float skala = groesste[j] / 127.0f;
        skalen[j] = skala > 0.0f ? skala : 1.0f;
        summen[j] = 0;
    }
    for (std::int64_t p = 0; p < k; ++p) {
        const float* zeile = b + p * ldb;
        for (std::int64_t j = 0; j < n; ++j) {
            // With a column maximum of 2.54 the scale is 0.02 and −0.5 becomes −25. The clamp
            // matters for tiny columns, where a subnormal scale rounded down can push the quotient
            // past 127.
            const auto q = static_cast<std::int8_t>(
                std::clamp(std::nearbyint(zeile[j] / skalen[j]), -127.0f, 127.0f));
            const std::int64_t s = j / streifenBreite;
            const std::int64_t c = j % streifenBreite;
            // With 3 quads, row p = 6 and column j = 70: strip 1, c = 6, quad 1, byte 2, hence ((3
            // + 1) · 64 + 6) · 4 + 2 = 1050.
            gepackt[((s * g.quads + p / 4) * streifenBreite + c) * 4 + p % 4] = q;
            // Sums the rounded integers, not the floats, so that schreibe removes the zero point's
            // share exactly.
            summen[j] += q;
        }
    }
    return g;
}

std::optional<Ganzzahl8Kerne> ganzzahl8Kerne() {
    // Probed once on first use; the language makes this initialisation thread-safe, and later
    // calls only read the result.
    static const std::optional<Ganzzahl8Kerne> beste = []() -> std::optional<Ganzzahl8Kerne> {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512bw"))
            return Ganzzahl8Kerne::avx512vnni;
        if (__builtin_cpu_supports("avx2")) return Ganzzahl8Kerne::avx2;
        return std::nullopt;
    }();
    return beste;
}

bool laeuft(Ganzzahl8Kerne kerne) {
    const auto beste = ganzzahl8Kerne();
    // AVX2 passes whenever any kernel is available, since processors with AVX-512 VNNI have AVX2
    // too; a caller may thus ask for the slower kernel.
    return beste && (kerne == Ganzzahl8Kerne::avx2 || *beste == Ganzzahl8Kerne::avx512vnni);
}

std::string kernName(std::optional<Ganzzahl8Kerne> kerne) {
    if (!kerne) return "float (no AVX2 for the 8-bit kernels)";
    return *kerne == Ganzzahl8Kerne::avx512vnni ? "own AVX-512 VNNI kernel in 8-bit integers"
                                                : "own AVX2 kernel in 8-bit integers";
}

void produktGanzzahl8(Rechenkontext& kontext, std::int64_t m, const float* a, std::int64_t lda,
                      const Ganzzahl8Gewichte& b, const float* bias, float* c, std::int64_t ldc,
                      std::optional<Ganzzahl8Kerne> kerne) {
    // Comes before the processor check, so an empty product succeeds anywhere, and it keeps m = 0
    // from the division in streifenProdukt.
    if (m <= 0) return;
    if (!kerne) kerne = ganzzahl8Kerne();
    // A kernel named by the caller is checked as well, since running unsupported instructions
    // would kill the process.
    if (!kerne || !laeuft(*kerne))
        throw KernelFehler("MatMul: der Prozessor hat keine Kerne für 8-Bit-Produkte", true);
    const Ganzzahl8Kerne welche = *kerne;
    // Every strip reads every row of A, so all rows are quantised before the strips are shared
    // out; afterwards z is only read.
    const Zeilen z = quantisiereZeilen(kontext, m, a, lda, b.k, b.quads);
    const std::int64_t streifen = (b.n + streifenBreite - 1) / streifenBreite;
    // as the float products: at least one part per thread, and with several threads up to
    // four each, so a thread held up costs a part and not its whole share
    const std::int64_t jeStreifen = m * b.quads * 4 * streifenBreite;
    const std::int64_t faeden = kontext.faeden();
    // The count grows with the work but stays within the number of strips, so no part is empty: 10
    // strips on 4 threads give at most 10 parts. The upper bound is at least 1 because
    // quantisiereGewichte refuses n < 1.
    const std::int64_t teile =
        std::clamp<std::int64_t>(streifen * jeStreifen / produktKoernung, 1,
                                 std::min(streifen, faeden == 1 ? 1 : 4 * faeden));
    if (teile == 1) {
        streifenProdukt(m, z, b, bias, c, ldc, 0, streifen, welche);
        return;
    }
    kontext.parallelTeile(teile, [&](std::int64_t teil) {
        // Neighbouring parts share a boundary, so nothing is skipped or done twice: 10 strips in 4
        // parts split at 0, 2, 5, 7, 10. Parts write separate columns of C and need no lock.
        const std::int64_t s0 = streifen * teil / teile;
        const std::int64_t s1 = streifen * (teil + 1) / teile;
        streifenProdukt(m, z, b, bias, c, ldc, s0, s1, welche);
    });
}

}  // namespace tessora::onnx
