// MatMul (numpy's matmul: vectors promoted, batch dimensions broadcast) and Gemm, both as
// products of Blas.h spread over the session's share of the pool: a product of one weight
// matrix by blocks of its columns, a batch of small products (attention heads) by batch entry.
// Each part is one single-threaded library call on a pool thread, so the whole run computes on
// the same threads and no idle library thread spins beside the next node's parts; a single row
// goes to the library's matrix–vector path in each part.

#include <algorithm>

#include "inference/onnx/Blas.h"
#include "inference/onnx/Ganzzahl8.h"
#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"
#include "inference/onnx/Rechenkontext.h"

namespace tessora::onnx {

namespace {

// c[i·ldc + j] += bias[j] for the rows i < m and the columns j0 ≤ j < j1: the Add after the
// product, on columns a part has just written and still holds in its cache.
void addiereBias(const float* bias, std::int64_t m, std::int64_t j0, std::int64_t j1, float* c,
                 std::int64_t ldc) {
    for (std::int64_t i = 0; i < m; ++i) {
        float* zeile = c + i * ldc;
        for (std::int64_t j = j0; j < j1; ++j) zeile[j] += bias[j];
    }
}

}  // namespace

// Blocks are whole vectors of 16 columns.
void produktVerteilt(Rechenkontext& kontext, bool transA, bool transB, std::int64_t m,
                     std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
                     const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
                     const float* bias) {
    const std::int64_t mindestSpalten =
        std::max<std::int64_t>(16, produktKoernung / std::max<std::int64_t>(1, m * k));
    // one part per thread at least, and with several threads and rows up to four per thread of
    // at least 128 columns, taken one after another: a thread held up (a busy core, a virtual
    // machine's core taken away) then costs the product a part, not its whole share. A single
    // row (a decoder step, the joint) streams its matrix in well under a millisecond, where
    // every further part costs more than it evens out.
    const std::int64_t faeden = kontext.faeden();
    const std::int64_t teile = std::max(
        std::clamp<std::int64_t>(n / mindestSpalten, 1, faeden),
        faeden == 1 || m == 1
            ? 1
            : std::clamp<std::int64_t>(n / std::max<std::int64_t>(mindestSpalten, 128), 1,
                                       4 * faeden));
    if (teile == 1) {
        sgemm(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        if (bias) addiereBias(bias, m, 0, n, c, ldc);
        return;
    }
    const std::int64_t breite = (n / teile + 15) / 16 * 16;
    kontext.parallelTeile(teile, [&](std::int64_t teil) {
        const std::int64_t j0 = std::min(n, teil * breite);
        const std::int64_t j1 = teil + 1 == teile ? n : std::min(n, j0 + breite);
        if (j0 >= j1) return;
        // op(B)'s columns j0… are B's columns, or B's rows when it is stored transposed
        sgemm(transA, transB, m, j1 - j0, k, alpha, a, lda, b + (transB ? j0 * ldb : j0), ldb,
              beta, c + j0, ldc);
        if (bias) addiereBias(bias, m, j0, j1, c, ldc);
    });
}

namespace {

// MatMul, and with a third input the Add of a bias row after it (the loader fuses a MatMul by a
// stored matrix with the Add of a stored row of its width, see matmulMitBiasKernel).
void matmul(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& y = a.e(1);
    verlangeFloat(x, "MatMul");
    verlangeFloat(y, "MatMul");
    const Tensor* bias = a.hatEingabe(2) ? &a.e(2) : nullptr;
    if (x.rang() == 0 || y.rang() == 0) throw KernelFehler("MatMul verlangt mindestens Rang 1");
    Form fa = x.form();
    Form fb = y.form();
    const bool aVektor = fa.size() == 1;
    const bool bVektor = fb.size() == 1;
    if (aVektor) fa.insert(fa.begin(), 1);
    if (bVektor) fb.push_back(1);
    const std::int64_t m = fa[fa.size() - 2];
    const std::int64_t k = fa.back();
    const std::int64_t n = fb.back();
    if (fb[fb.size() - 2] != k)
        throw KernelFehler("MatMul: Formen " + formText(x.form()) + " und " + formText(y.form()) +
                           " passen nicht zusammen");
    const Form stapelA(fa.begin(), fa.end() - 2);
    const Form stapelB(fb.begin(), fb.end() - 2);
    const Form stapel = ausstrahlen(stapelA, stapelB);
    Form form = stapel;
    if (!aVektor) form.push_back(m);
    if (!bVektor) form.push_back(n);
    Tensor& r = a.aus[0] = a.kontext.neu(ElementTyp::float32, form);

    std::int64_t anzahl = 1;
    for (std::int64_t d : stapel) anzahl *= d;
    std::int64_t anzahlA = 1;
    for (std::int64_t d : stapelA) anzahlA *= d;
    std::int64_t anzahlB = 1;
    for (std::int64_t d : stapelB) anzahlB *= d;
    if (anzahl == 0 || m == 0 || n == 0) return;

    const float* pa = x.werte<float>().data();
    const float* pb = y.werte<float>().data();
    float* pr = r.werte<float>().data();
    if (bias && (bias->typ() != ElementTyp::float32 || bias->form() != Form{n} ||
                 anzahlB != 1 || anzahlA != anzahl))
        throw KernelFehler("MatMul: Bias " + formText(bias->form()) + " passt nicht zu " +
                           formText(form));
    if (anzahlB == 1 && anzahlA == anzahl) {
        // one weight matrix for the whole batch: a single product over all rows
        produktVerteilt(a.kontext, false, false, anzahl * m, n, k, 1.0f, pa, k, pb, n, 0.0f, pr,
                        n, bias ? bias->werte<float>().data() : nullptr);
        return;
    }
    const auto sa = ausgerichtet(stapelA, stapel);
    const auto sb = ausgerichtet(stapelB, stapel);
    // batch entries in parts of at least produktKoernung multiply-adds, each walking its own
    // index from its first entry
    const std::int64_t jeEintrag = m * n * std::max<std::int64_t>(k, 1);
    a.kontext.parallel(anzahl, std::max<std::int64_t>(1, produktKoernung / jeEintrag),
                       [&](std::int64_t von, std::int64_t bis) {
        std::vector<std::int64_t> index(stapel.size(), 0);
        std::int64_t offA = 0;
        std::int64_t offB = 0;
        std::int64_t rest = von;
        for (std::size_t d = stapel.size(); d-- > 0;) {
            index[d] = rest % stapel[d];
            rest /= stapel[d];
            offA += index[d] * sa[d];
            offB += index[d] * sb[d];
        }
        for (std::int64_t i = von; i < bis; ++i) {
            sgemm(false, false, m, n, k, 1.0f, pa + offA * m * k, k, pb + offB * k * n, n, 0.0f,
                  pr + i * m * n, n);
            for (std::size_t d = stapel.size(); d-- > 0;) {
                ++index[d];
                offA += sa[d];
                offB += sb[d];
                if (index[d] < stapel[d]) break;
                offA -= stapel[d] * sa[d];
                offB -= stapel[d] * sb[d];
                index[d] = 0;
            }
        }
    });
}

// A MatMul by a matrix stored in 8-bit integers: A [..., m, k] or [k] times B [k, n], plus the
// bias row when the loader fused an Add.
void matmulGanzzahl8(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    verlangeFloat(x, "MatMul");
    if (!a.knoten.ganzzahl8) throw KernelFehler("MatMul: die ganzzahlige Matrix fehlt");
    const Ganzzahl8Gewichte& b = *a.knoten.ganzzahl8;
    const Tensor* bias = a.hatEingabe(1) ? &a.e(1) : nullptr;
    if (x.rang() == 0) throw KernelFehler("MatMul verlangt mindestens Rang 1");
    const std::int64_t k = x.form().back();
    if (k != b.k)
        throw KernelFehler("MatMul: Formen " + formText(x.form()) + " und " +
                           formText(Form{b.k, b.n}) + " passen nicht zusammen");
    Form form = x.form();
    form.back() = b.n;
    if (bias && (bias->typ() != ElementTyp::float32 || bias->form() != Form{b.n}))
        throw KernelFehler("MatMul: Bias " + formText(bias->form()) + " passt nicht zu " +
                           formText(form));
    Tensor& r = a.aus[0] = a.kontext.neu(ElementTyp::float32, form);
    const std::int64_t zeilen = k == 0 ? 0 : x.anzahl() / k;
    if (zeilen == 0 || b.n == 0) return;
    produktGanzzahl8(a.kontext, zeilen, x.werte<float>().data(), k, b,
                     bias ? bias->werte<float>().data() : nullptr, r.werte<float>().data(), b.n);
}

void gemm(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& y = a.e(1);
    verlangeFloat(x, "Gemm");
    verlangeFloat(y, "Gemm");
    if (x.rang() != 2 || y.rang() != 2)
        throw KernelFehler("Gemm verlangt zwei Matrizen, nicht " + formText(x.form()) + " und " +
                           formText(y.form()));
    const bool ta = a.knoten.ganz("transA", 0) != 0;
    const bool tb = a.knoten.ganz("transB", 0) != 0;
    const float alpha = a.knoten.gleit("alpha", 1.0f);
    const float beta = a.knoten.gleit("beta", 1.0f);
    const std::int64_t m = ta ? x.form()[1] : x.form()[0];
    const std::int64_t k = ta ? x.form()[0] : x.form()[1];
    const std::int64_t kb = tb ? y.form()[1] : y.form()[0];
    const std::int64_t n = tb ? y.form()[0] : y.form()[1];
    if (k != kb)
        throw KernelFehler("Gemm: Formen " + formText(x.form()) + " und " + formText(y.form()) +
                           " passen nicht zusammen");
    const Form form{m, n};
    Tensor& r = a.aus[0] = a.kontext.neu(ElementTyp::float32, form);
    float* pr = r.werte<float>().data();
    float betaProdukt = 0.0f;
    if (a.hatEingabe(2)) {
        const Tensor& c = a.e(2);
        verlangeFloat(c, "Gemm");
        if (ausstrahlen(c.form(), form) != form)
            throw KernelFehler("Gemm: C " + formText(c.form()) + " passt nicht zu " +
                               formText(form));
        const float* pc = c.werte<float>().data();
        const auto g = gitter<1>(form, {ausgerichtet(c.form(), form)});
        durchlaufe(g, a.kontext, [&](const auto& off, std::int64_t o, std::int64_t anzahl,
                                     const auto& s) {
            for (std::int64_t i = 0; i < anzahl; ++i) pr[o + i] = beta * pc[off[0] + i * s[0]];
        });
        betaProdukt = 1.0f;
    }
    produktVerteilt(a.kontext, ta, tb, m, n, k, alpha, x.werte<float>().data(), x.form()[1],
                    y.werte<float>().data(), y.form()[1], betaProdukt, pr, n);
}

constexpr AttributRegel gemmAttribute[] = {{"alpha", AttributArt::gleit},
                                           {"beta", AttributArt::gleit},
                                           {"transA", AttributArt::ganz},
                                           {"transB", AttributArt::ganz}};

constexpr KernelEintrag tabelle[] = {
    {.typ = "MatMul", .vonOpset = 1, .minEin = 2, .maxEin = 2, .lauf = matmul},
    {.typ = "Gemm", .vonOpset = 7, .bisOpset = 10, .minEin = 3, .maxEin = 3,
     .attribute = gemmAttribute, .lauf = gemm},
    {.typ = "Gemm", .vonOpset = 11, .minEin = 2, .maxEin = 3, .attribute = gemmAttribute,
     .lauf = gemm},
};

constexpr KernelEintrag matmulMitBias = {.typ = "MatMul", .vonOpset = 1, .minEin = 3, .maxEin = 3,
                                         .lauf = matmul};

constexpr KernelEintrag matmulGanzzahl8Eintrag = {.typ = "MatMul", .vonOpset = 1, .minEin = 1,
                                                  .maxEin = 2, .lauf = matmulGanzzahl8};

}  // namespace

std::span<const KernelEintrag> matrixKernels() { return tabelle; }

const KernelEintrag& matmulMitBiasKernel() { return matmulMitBias; }

const KernelEintrag& matmulGanzzahl8Kernel() { return matmulGanzzahl8Eintrag; }

}  // namespace tessora::onnx
