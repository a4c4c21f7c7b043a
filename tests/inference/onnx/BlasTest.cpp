// The matrix product behind MatMul, Gemm and the convolutions against a plain triple loop: the
// one-row and one-column products (a decoder step, the joint) take the matrix–vector path, also
// split over several threads, a few rows times a matrix our own kernel where the processor has
// AVX-512, the others the blocked product, and all must agree for every transpose, alpha and
// beta, with leading dimensions wider than the matrices. beta = 0 must not read C (fresh memory
// may hold NaN) and the padding beside C stays untouched.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "inference/onnx/Blas.h"

namespace tessora::onnx {
namespace {

struct Produkt {
    const char* name;
    bool transA, transB;
    std::int64_t m, n, k;
    float alpha, beta;
    int faeden = 1;  // > 1 splits the one-row product's columns over threads
};

std::vector<float> zufall(std::size_t n, unsigned saat) {
    std::mt19937 gen(saat);
    std::uniform_real_distribution<float> v(-1.0f, 1.0f);
    std::vector<float> w(n);
    for (auto& x : w) x = v(gen);
    return w;
}

class BlasTest : public ::testing::TestWithParam<Produkt> {};

TEST_P(BlasTest, GleichtDerDreifachenSchleife) {
    const Produkt& p = GetParam();
    constexpr std::int64_t rand = 3;  // spare elements at the end of every stored row
    // stored shapes: A is m×k or, transposed, k×m; B is k×n or n×k
    const std::int64_t zeilenA = p.transA ? p.k : p.m, lda = (p.transA ? p.m : p.k) + rand;
    const std::int64_t zeilenB = p.transB ? p.n : p.k, ldb = (p.transB ? p.k : p.n) + rand;
    const std::int64_t ldc = p.n + rand;
    const auto a = zufall(std::size_t(zeilenA * lda), 1);
    const auto b = zufall(std::size_t(zeilenB * ldb), 2);
    auto c = p.beta == 0.0f ? std::vector<float>(std::size_t(p.m * ldc),
                                                 std::numeric_limits<float>::quiet_NaN())
                            : zufall(std::size_t(p.m * ldc), 3);
    const auto vorher = c;
    auto elementA = [&](std::int64_t i, std::int64_t q) {
        return p.transA ? a[std::size_t(q * lda + i)] : a[std::size_t(i * lda + q)];
    };
    auto elementB = [&](std::int64_t q, std::int64_t j) {
        return p.transB ? b[std::size_t(j * ldb + q)] : b[std::size_t(q * ldb + j)];
    };

    setzeBlasFaeden(p.faeden);
    sgemm(p.transA, p.transB, p.m, p.n, p.k, p.alpha, a.data(), lda, b.data(), ldb, p.beta,
          c.data(), ldc);
    setzeBlasFaeden(1);

    for (std::int64_t i = 0; i < p.m; ++i) {
        for (std::int64_t j = 0; j < p.n; ++j) {
            double summe = 0.0;
            for (std::int64_t q = 0; q < p.k; ++q) summe += double(elementA(i, q)) * elementB(q, j);
            double soll = p.alpha * summe;
            if (p.beta != 0.0f) soll += double(p.beta) * vorher[std::size_t(i * ldc + j)];
            ASSERT_NEAR(c[std::size_t(i * ldc + j)], soll, 1e-4 * (1.0 + std::fabs(soll)))
                << "Zeile " << i << ", Spalte " << j;
        }
        for (std::int64_t j = p.n; j < ldc; ++j) {
            const float ist = c[std::size_t(i * ldc + j)], alt = vorher[std::size_t(i * ldc + j)];
            EXPECT_TRUE(ist == alt || (std::isnan(ist) && std::isnan(alt)))
                << "Rand in Zeile " << i << " verändert";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, BlasTest,
    ::testing::Values(
        // one row, as the decoder step and the joint: every transpose, alpha and beta
        Produkt{"Zeile", false, false, 1, 37, 64, 1.0f, 0.0f},
        Produkt{"ZeileAT", true, false, 1, 37, 64, 1.0f, 0.0f},
        Produkt{"ZeileBT", false, true, 1, 37, 64, 0.5f, 1.0f},
        Produkt{"ZeileATBT", true, true, 1, 37, 64, -2.0f, 0.25f},
        Produkt{"ZeileLang", false, false, 1, 1029, 301, 1.0f, 0.0f},
        Produkt{"ZeileVerteilt", false, false, 1, 3101, 67, 1.0f, 0.5f, 3},
        Produkt{"ZeileVerteiltAT", true, false, 1, 4099, 9, -1.0f, 0.0f, 4},
        // one column
        Produkt{"Spalte", false, false, 41, 1, 50, 1.0f, 0.0f},
        Produkt{"SpalteAT", true, false, 41, 1, 50, 1.5f, 1.0f},
        Produkt{"SpalteBT", false, true, 41, 1, 50, 1.0f, -1.0f},
        Produkt{"SpalteATBT", true, true, 41, 1, 50, 1.0f, 0.0f},
        // a single element, and the general product beside them
        Produkt{"Element", true, true, 1, 1, 33, 2.0f, 0.5f},
        Produkt{"Allgemein", false, false, 17, 23, 31, 1.0f, 0.0f},
        Produkt{"AllgemeinATBT", true, true, 17, 23, 31, 0.75f, 1.0f},
        Produkt{"AllgemeinAT", true, false, 64, 96, 128, 1.0f, 0.0f},
        // a few rows times a matrix (the encoder on a short segment): several column blocks
        // and row groups with remainders, sums over several row blocks of B, the largest count
        // of rows the own kernel takes and one more
        Produkt{"WenigeZeilen", false, false, 25, 1100, 300, 1.0f, 0.0f},
        Produkt{"WenigeZeilenGanzeBloecke", false, false, 6, 512, 256, 1.0f, 0.0f},
        Produkt{"WenigeZeilenZwei", false, false, 2, 17, 129, 1.0f, 0.0f},
        Produkt{"WenigeZeilenGrenze", false, false, 48, 77, 131, 1.0f, 0.0f},
        Produkt{"WenigeZeilenDarueber", false, false, 49, 77, 131, 1.0f, 0.0f},
        Produkt{"WenigeZeilenMitBeta", false, false, 25, 70, 40, 1.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessora::onnx
