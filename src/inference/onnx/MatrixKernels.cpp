// MatMul (numpy's matmul: vectors promoted, batch dimensions broadcast) and Gemm, both as
// products of Blas.h on the run's thread (a single row goes to its matrix–vector path).

#include "inference/onnx/Blas.h"
#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"

namespace tessora::onnx {

namespace {

void matmul(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& y = a.e(1);
    verlangeFloat(x, "MatMul");
    verlangeFloat(y, "MatMul");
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
    if (anzahlB == 1 && anzahlA == anzahl) {
        // one weight matrix for the whole batch: a single product over all rows
        sgemm(false, false, anzahl * m, n, k, 1.0f, pa, k, pb, n, 0.0f, pr, n);
        return;
    }
    const auto sa = ausgerichtet(stapelA, stapel);
    const auto sb = ausgerichtet(stapelB, stapel);
    std::vector<std::int64_t> index(stapel.size(), 0);
    std::int64_t offA = 0;
    std::int64_t offB = 0;
    for (std::int64_t i = 0; i < anzahl; ++i) {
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
    sgemm(ta, tb, m, n, k, alpha, x.werte<float>().data(), x.form()[1], y.werte<float>().data(),
          y.form()[1], betaProdukt, pr, n);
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

}  // namespace

std::span<const KernelEintrag> matrixKernels() { return tabelle; }

}  // namespace tessora::onnx
