// The one matrix-product backend behind Blas.h (why this one: see there). oneDNN runs its
// products on OpenMP threads; the thread count is an OpenMP setting of the calling thread, so
// each product sets it on its own thread when it differs from the count setzeBlasFaeden asked.
// One row times a stored matrix (a decoder step, the joint) runs in our own matrix–vector loop
// on AVX2: it streams eight rows of the matrix at a time into the result row, which the blocked
// product cannot do as fast for a single row; its columns are split over the OpenMP threads
// when the library runs more than one. A few rows times a matrix (the encoder on short
// segments) run in our own AVX-512 kernel where the processor has it (see wenigeZeilen).

#include "inference/onnx/Blas.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <immintrin.h>
#include <omp.h>
#include <oneapi/dnnl/dnnl.h>
#include <string>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"

namespace tessora::onnx {

namespace {

std::atomic<int> blasFaeden{1};

std::int64_t blasGroesse(std::int64_t wert) {
    if (wert > INT_MAX)
        throw KernelFehler("Matrixgröße " + std::to_string(wert) + " übersteigt die BLAS-Grenze",
                           true);
    return wert;
}

void setzeFadenDesAufrufers() {
    thread_local int gesetzt = 0;
    const int soll = blasFaeden.load(std::memory_order_relaxed);
    if (gesetzt != soll) {
        omp_set_num_threads(soll);
        gesetzt = soll;
    }
}

// C = alpha · op(A) · op(B) + beta · C in oneDNN's row-major product.
void produkt(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k,
             float alpha, const float* a, std::int64_t lda, const float* b, std::int64_t ldb,
             float beta, float* c, std::int64_t ldc) {
    setzeFadenDesAufrufers();
    const dnnl_status_t status =
        dnnl_sgemm(transA ? 'T' : 'N', transB ? 'T' : 'N', blasGroesse(m), blasGroesse(n),
                   blasGroesse(k), alpha, a, blasGroesse(lda), b, blasGroesse(ldb), beta, c,
                   blasGroesse(ldc));
    if (status != dnnl_success)
        throw KernelFehler("Matrixprodukt " + std::to_string(m) + "×" + std::to_string(k) + " · " +
                               std::to_string(k) + "×" + std::to_string(n) +
                               " gescheitert (oneDNN " + std::to_string(int(status)) + ")",
                           status == dnnl_out_of_memory);
}

// y[j0…j1) = alpha · Σₚ x[p·incx] · b[p·ldb + j] + beta · y, for p < k.
__attribute__((target("avx2,fma"))) void zeileMalMatrix(const float* x, std::int64_t incx,
                                                         const float* b, std::int64_t ldb,
                                                         std::int64_t k, std::int64_t j0,
                                                         std::int64_t j1, float alpha, float beta,
                                                         float* y) {
    for (std::int64_t j = j0; j < j1; ++j) y[j] = beta == 0.0f ? 0.0f : beta * y[j];
    std::int64_t p = 0;
    // Eight rows a pass while they last: the matrix is read from memory once either way, but
    // eight streams keep more of its lines in flight than four, and the result row is loaded
    // and stored half as often (10–15 % faster on the joint's and the decoder's matrices).
    for (; p + 8 <= k; p += 8) {
        const float* r[8];
        __m256 v[8];
        for (int i = 0; i < 8; ++i) {
            r[i] = b + (p + i) * ldb;
            v[i] = _mm256_set1_ps(alpha * x[(p + i) * incx]);
        }
        std::int64_t j = j0;
        for (; j + 8 <= j1; j += 8) {
            // two sums, so that the additions do not wait on one another
            __m256 s = _mm256_loadu_ps(y + j);
            __m256 t = _mm256_mul_ps(v[4], _mm256_loadu_ps(r[4] + j));
            s = _mm256_fmadd_ps(v[0], _mm256_loadu_ps(r[0] + j), s);
            t = _mm256_fmadd_ps(v[5], _mm256_loadu_ps(r[5] + j), t);
            s = _mm256_fmadd_ps(v[1], _mm256_loadu_ps(r[1] + j), s);
            t = _mm256_fmadd_ps(v[6], _mm256_loadu_ps(r[6] + j), t);
            s = _mm256_fmadd_ps(v[2], _mm256_loadu_ps(r[2] + j), s);
            t = _mm256_fmadd_ps(v[7], _mm256_loadu_ps(r[7] + j), t);
            s = _mm256_fmadd_ps(v[3], _mm256_loadu_ps(r[3] + j), s);
            _mm256_storeu_ps(y + j, _mm256_add_ps(s, t));
        }
        for (; j < j1; ++j) {
            float s = y[j];
            for (int i = 0; i < 8; ++i) s += alpha * x[(p + i) * incx] * r[i][j];
            y[j] = s;
        }
    }
    for (; p + 4 <= k; p += 4) {
        const float* r0 = b + p * ldb;
        const float* r1 = r0 + ldb;
        const float* r2 = r1 + ldb;
        const float* r3 = r2 + ldb;
        const float x0 = alpha * x[p * incx], x1 = alpha * x[(p + 1) * incx];
        const float x2 = alpha * x[(p + 2) * incx], x3 = alpha * x[(p + 3) * incx];
        const __m256 v0 = _mm256_set1_ps(x0), v1 = _mm256_set1_ps(x1);
        const __m256 v2 = _mm256_set1_ps(x2), v3 = _mm256_set1_ps(x3);
        std::int64_t j = j0;
        for (; j + 8 <= j1; j += 8) {
            __m256 s = _mm256_loadu_ps(y + j);
            s = _mm256_fmadd_ps(v0, _mm256_loadu_ps(r0 + j), s);
            s = _mm256_fmadd_ps(v1, _mm256_loadu_ps(r1 + j), s);
            s = _mm256_fmadd_ps(v2, _mm256_loadu_ps(r2 + j), s);
            s = _mm256_fmadd_ps(v3, _mm256_loadu_ps(r3 + j), s);
            _mm256_storeu_ps(y + j, s);
        }
        for (; j < j1; ++j) y[j] += x0 * r0[j] + x1 * r1[j] + x2 * r2[j] + x3 * r3[j];
    }
    for (; p < k; ++p) {
        const float* r = b + p * ldb;
        const float xp = alpha * x[p * incx];
        for (std::int64_t j = j0; j < j1; ++j) y[j] += xp * r[j];
    }
}

bool hatAvx512() {
    static const bool hat = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return hat;
}

// Up to this many rows times a stored matrix run in our own AVX-512 kernel below instead of
// oneDNN's sgemm, which packs all of B on every call: with weights in large pages it reached
// 45–52 GFLOP/s at 25 rows on one core (its time hardly changes from 16 to 32 rows), ours 71–77
// (the encoder's shapes, each its own matrix, median of seven), and the realistic encoder on a
// 2 s segment went from 557 to 413 ms at 1 thread and from about 200 to 180 ms at 4. At 100
// rows ours was ahead on one core (88 against 79 GFLOP/s) but far behind on four (the 8 s
// encoder 520 → 770 ms), so oneDNN keeps those.
constexpr std::int64_t wenigeZeilen = 48;
constexpr std::int64_t kBlock = 128;
constexpr std::int64_t panelBreite = 512;

// The kernel: C = A · B for 2 ≤ m ≤ wenigeZeilen in blocks of kBlock rows × 512 columns of B.
// Each block is copied into one contiguous panel (B's rows lie ldb apart, often a multiple of
// 4 KiB, and read in place they would evict each other), as strips of 64 columns with zeros
// beyond n; every group of up to six rows of A then runs over each strip with its R × 64 sums
// in registers, and the sums over blocks after the first accumulate in C. While a block is
// computed, the next one's lines are prefetched into L2 a few per step, so the copy finds them
// there: without that the copy's waits for memory cost as much as the arithmetic.

// The lines of the next block of B, handed out a few at a time between the steps of the
// current block's arithmetic.
struct Vorlauf {
    const char* zeile = nullptr;  // the next row's start; null: nothing left
    std::int64_t zeilenAbstand = 0;  // bytes
    std::int64_t linien = 0;         // cache lines per row
    std::int64_t zeilen = 0;         // rows left, this one included
    std::int64_t linie = 0;          // the next line in this row
    int jeSchritt = 1;

    void weiter() {
        for (int i = 0; i < jeSchritt && zeile; ++i) {
            _mm_prefetch(zeile + linie * 64, _MM_HINT_T1);
            if (++linie == linien) {
                linie = 0;
                zeile += zeilenAbstand;
                if (--zeilen == 0) zeile = nullptr;
            }
        }
    }
};

// Rows i < R of C[:, 0…64) = A[R×kb] · panel[kb×64] (+ C unless `erster`); the columns at and
// beyond `breite` stay untouched. The sums are named registers: gcc keeps an array of vectors
// in memory and stores it on every step.
template <int R>
__attribute__((target("avx512f"))) void wenigeZeilenKachel(const float* a, std::int64_t lda,
                                                            const float* panel, std::int64_t kb,
                                                            bool erster, std::int64_t breite,
                                                            float* c, std::int64_t ldc,
                                                            Vorlauf& vorlauf) {
    __mmask16 maske[4];
    for (int v = 0; v < 4; ++v) {
        const std::int64_t rest = std::clamp<std::int64_t>(breite - v * 16, 0, 16);
        maske[v] = static_cast<__mmask16>((1u << rest) - 1);
    }
#define TESSORA_SUMMEN(r)                                                                       \
    __m512 s##r##0 = _mm512_setzero_ps(), s##r##1 = _mm512_setzero_ps(),                       \
           s##r##2 = _mm512_setzero_ps(), s##r##3 = _mm512_setzero_ps();                       \
    if (R > r && !erster) {                                                                     \
        s##r##0 = _mm512_maskz_loadu_ps(maske[0], c + r * ldc);                                 \
        s##r##1 = _mm512_maskz_loadu_ps(maske[1], c + r * ldc + 16);                            \
        s##r##2 = _mm512_maskz_loadu_ps(maske[2], c + r * ldc + 32);                            \
        s##r##3 = _mm512_maskz_loadu_ps(maske[3], c + r * ldc + 48);                            \
    }
    TESSORA_SUMMEN(0) TESSORA_SUMMEN(1) TESSORA_SUMMEN(2) TESSORA_SUMMEN(3) TESSORA_SUMMEN(4)
    TESSORA_SUMMEN(5)
#undef TESSORA_SUMMEN
    for (std::int64_t p = 0; p < kb; ++p) {
        const float* zeile = panel + p * 64;
        const __m512 w0 = _mm512_load_ps(zeile), w1 = _mm512_load_ps(zeile + 16);
        const __m512 w2 = _mm512_load_ps(zeile + 32), w3 = _mm512_load_ps(zeile + 48);
        vorlauf.weiter();
#define TESSORA_ZEILE(r)                                                                        \
        if (R > r) {                                                                            \
            const __m512 x = _mm512_set1_ps(a[r * lda + p]);                                    \
            s##r##0 = _mm512_fmadd_ps(x, w0, s##r##0);                                          \
            s##r##1 = _mm512_fmadd_ps(x, w1, s##r##1);                                          \
            s##r##2 = _mm512_fmadd_ps(x, w2, s##r##2);                                          \
            s##r##3 = _mm512_fmadd_ps(x, w3, s##r##3);                                          \
        }
        TESSORA_ZEILE(0) TESSORA_ZEILE(1) TESSORA_ZEILE(2) TESSORA_ZEILE(3) TESSORA_ZEILE(4)
        TESSORA_ZEILE(5)
#undef TESSORA_ZEILE
    }
#define TESSORA_SCHREIBE(r)                                                                     \
    if (R > r) {                                                                                \
        _mm512_mask_storeu_ps(c + r * ldc, maske[0], s##r##0);                                  \
        _mm512_mask_storeu_ps(c + r * ldc + 16, maske[1], s##r##1);                             \
        _mm512_mask_storeu_ps(c + r * ldc + 32, maske[2], s##r##2);                             \
        _mm512_mask_storeu_ps(c + r * ldc + 48, maske[3], s##r##3);                             \
    }
    TESSORA_SCHREIBE(0) TESSORA_SCHREIBE(1) TESSORA_SCHREIBE(2) TESSORA_SCHREIBE(3)
    TESSORA_SCHREIBE(4) TESSORA_SCHREIBE(5)
#undef TESSORA_SCHREIBE
}

// panel[(st·kb + p)·64 + j] = b[p·ldb + st·64 + j] for p < kb and the strips st of `breit`
// columns, zeros beyond them.
__attribute__((target("avx512f"))) void kopierePanel(const float* b, std::int64_t ldb,
                                                      std::int64_t kb, std::int64_t breit,
                                                      float* panel) {
    const std::int64_t streifen = (breit + 63) / 64;
    for (std::int64_t p = 0; p < kb; ++p) {
        const float* quelle = b + p * ldb;
        for (std::int64_t st = 0; st < streifen; ++st) {
            float* ziel = panel + (st * kb + p) * 64;
            for (int v = 0; v < 4; ++v) {
                const std::int64_t rest = std::clamp<std::int64_t>(breit - st * 64 - v * 16, 0, 16);
                const auto maske = static_cast<__mmask16>((1u << rest) - 1);
                const __m512 w = _mm512_maskz_loadu_ps(maske, quelle + st * 64 + v * 16);
                _mm512_store_ps(ziel + v * 16, w);
            }
        }
    }
}

using Kachel = void (*)(const float*, std::int64_t, const float*, std::int64_t, bool, std::int64_t,
                        float*, std::int64_t, Vorlauf&);
constexpr Kachel kacheln[] = {wenigeZeilenKachel<1>, wenigeZeilenKachel<2>, wenigeZeilenKachel<3>,
                              wenigeZeilenKachel<4>, wenigeZeilenKachel<5>, wenigeZeilenKachel<6>};

// C[m×n] = A[m×k] · B[k×n], row-major, for 2 ≤ m ≤ wenigeZeilen.
void wenigeZeilenMalMatrix(std::int64_t m, std::int64_t n, std::int64_t k, const float* a,
                           std::int64_t lda, const float* b, std::int64_t ldb, float* c,
                           std::int64_t ldc) {
    // groups of equal size, each at most six rows (25 rows: five of five)
    const std::int64_t gruppen = (m + 5) / 6;
    const std::int64_t jeGruppe = (m + gruppen - 1) / gruppen;
    // 256 KiB per thread that multiplies, made on its first product
    struct Frei {
        void operator()(float* p) const { std::free(p); }
    };
    static thread_local std::unique_ptr<float[], Frei> block;
    if (!block) {
        constexpr std::size_t bytes = kBlock * panelBreite * sizeof(float);
        block.reset(static_cast<float*>(std::aligned_alloc(64, bytes)));
        if (!block) throw std::bad_alloc();
    }
    float* const panel = block.get();
    // the block after (j0, p0) in the order below, prefetched over `schritte` kernel steps
    const auto naechster = [&](std::int64_t j0, std::int64_t p0, Vorlauf& v,
                               std::int64_t schritte) {
        p0 += kBlock;
        if (p0 >= k) {
            p0 = 0;
            j0 += panelBreite;
        }
        v = Vorlauf{};
        if (j0 >= n) return;
        const std::int64_t breit = std::min(panelBreite, n - j0);
        v.zeile = reinterpret_cast<const char*>(b + p0 * ldb + j0);
        v.zeilenAbstand = ldb * 4;
        v.linien = (breit * 4 + 63) / 64;
        v.zeilen = std::min(kBlock, k - p0);
        v.jeSchritt = static_cast<int>((v.zeilen * v.linien + schritte - 1) /
                                       std::max<std::int64_t>(schritte, 1));
    };
    for (std::int64_t j0 = 0; j0 < n; j0 += panelBreite) {
        const std::int64_t breit = std::min(panelBreite, n - j0);
        const std::int64_t streifen = (breit + 63) / 64;
        for (std::int64_t p0 = 0; p0 < k; p0 += kBlock) {
            const std::int64_t kb = std::min(kBlock, k - p0);
            kopierePanel(b + p0 * ldb + j0, ldb, kb, breit, panel);
            Vorlauf vorlauf;
            naechster(j0, p0, vorlauf, streifen * gruppen * kb);
            for (std::int64_t st = 0; st < streifen; ++st) {
                const std::int64_t breite = std::min<std::int64_t>(64, breit - st * 64);
                const float* teil = panel + st * kb * 64;
                for (std::int64_t i0 = 0; i0 < m; i0 += jeGruppe) {
                    const std::int64_t zeilen = std::min(jeGruppe, m - i0);
                    const float* ag = a + i0 * lda + p0;
                    float* cg = c + i0 * ldc + j0 + st * 64;
                    kacheln[zeilen - 1](ag, lda, teil, kb, p0 == 0, breite, cg, ldc, vorlauf);
                }
            }
        }
    }
}

// The columns in parts of at least this many (a part streams k × 2 KiB and more).
constexpr std::int64_t spaltenJeTeil = 512;

// With more than one library thread (the benchmarks' backend comparison) the parts run on the
// same OpenMP threads as oneDNN's products; the interpreter splits the columns on its pool.
void zeileMalMatrixVerteilt(const float* x, std::int64_t incx, const float* b, std::int64_t ldb,
                            std::int64_t k, std::int64_t n, float alpha, float beta, float* y) {
    const std::int64_t teile =
        std::clamp<std::int64_t>(n / spaltenJeTeil, 1, blasFaeden.load(std::memory_order_relaxed));
    if (teile == 1) {
        zeileMalMatrix(x, incx, b, ldb, k, 0, n, alpha, beta, y);
        return;
    }
    // part boundaries on whole vectors of 8
    const std::int64_t breite = (n / teile + 7) / 8 * 8;
    // libgomp is not instrumented, so the build with the thread sanitizer is told what the
    // parallel region guarantees: the caller's writes come before every part, every part before
    // the return. Only the addresses of the two marks matter.
    [[maybe_unused]] char ausgegeben = 0, zurueck = 0;
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&ausgegeben);
#endif
#pragma omp parallel for num_threads(static_cast<int>(teile)) schedule(static, 1)
    for (std::int64_t teil = 0; teil < teile; ++teil) {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&ausgegeben);
#endif
        const std::int64_t j0 = teil * breite;
        const std::int64_t j1 = teil + 1 == teile ? n : std::min(n, j0 + breite);
        if (j0 < j1) zeileMalMatrix(x, incx, b, ldb, k, j0, j1, alpha, beta, y);
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&zurueck);
#endif
    }
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&zurueck);
#endif
}

}  // namespace

void sgemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
           const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
           std::int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) {
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
        return;
    }
    if (m == 1 && !transB && hatAvx2()) {
        // the row of op(A) is A's first row, or A's first column when A is stored transposed
        zeileMalMatrixVerteilt(a, transA ? lda : 1, b, ldb, k, n, alpha, beta, c);
        return;
    }
    if (m <= wenigeZeilen && !transA && !transB && alpha == 1.0f && beta == 0.0f && hatAvx512()) {
        wenigeZeilenMalMatrix(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    produkt(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void setzeBlasFaeden(int faeden) { blasFaeden.store(faeden < 1 ? 1 : faeden); }

std::string blasKerne() {
    const dnnl_version_t* v = dnnl_version();
    std::string isa;
    switch (dnnl_get_effective_cpu_isa()) {
        case dnnl_cpu_isa_avx512_core_amx: isa = "AVX-512 + AMX"; break;
        case dnnl_cpu_isa_avx512_core_bf16: isa = "AVX-512 (bf16)"; break;
        case dnnl_cpu_isa_avx512_core_vnni: isa = "AVX-512 (vnni)"; break;
        case dnnl_cpu_isa_avx512_core: isa = "AVX-512"; break;
        case dnnl_cpu_isa_avx2_vnni: isa = "AVX2 (vnni)"; break;
        case dnnl_cpu_isa_avx2: isa = "AVX2"; break;
        default: isa = "below AVX2"; break;
    }
    const int faeden = blasFaeden.load();
    return "oneDNN " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->patch) + " sgemm, " + isa + " kernels, " + std::to_string(faeden) +
           (faeden == 1 ? " thread per call (the interpreter splits products over its pool)"
                        : " OpenMP threads") +
           "; one row times a matrix: " + (hatAvx2() ? "own AVX2 loop" : "oneDNN") +
           "; 2 to " + std::to_string(wenigeZeilen) + " rows times a matrix: " +
           (hatAvx512() ? "own AVX-512 kernel" : "oneDNN") +
           "; Sigmoid, Softmax, LayerNormalization: " +
           (hatAvx2() ? "own AVX2 loops" : "plain loops");
}

}  // namespace tessora::onnx
