// The matrix-product backends side by side on the realistic recogniser's product shapes: OpenBLAS
// and BLIS through their CBLAS (each loaded with dlopen into its own namespace, since both export
// the same symbol names), oneDNN's dnnl_sgemm, XNNPACK's fully connected operator (weights packed
// once, as a loaded model would) and the interpreter's own Blas.h. Prints the median time per
// shape and thread count and which kernels each library chose on this processor.

#include "../Median.h"
#include "Vergleiche.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <oneapi/dnnl/dnnl.h>
#include <omp.h>
#include <pthreadpool.h>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <xnnpack.h>

#include "inference/onnx/Blas.h"

namespace tessora::bench {

namespace {

using Uhr = std::chrono::steady_clock;

// CBLAS as both libraries export it; row-major = 101, no transpose = 111.
using CblasSgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*,
                            int, float, float*, int);
using CblasSgemv = void (*)(int, int, int, int, float, const float*, int, const float*, int,
                            float, float*, int);
constexpr int reihen = 101;
constexpr int ohne = 111;

// A null sgemm means the library is unusable and its column shows a dash. The function pointers
// point into the loaded library and hold only while handle is open.
struct Cblas {
    std::string name;
    void* handle = nullptr;
    CblasSgemm sgemm = nullptr;
    CblasSgemv sgemv = nullptr;
    std::function<void(int)> faeden;
    std::string kerne;
};

// Returns an entry even when loading fails, with just the name filled in, so that the caller can
// still list the library and keep its column.
Cblas ladeCblas(const char* name, const char* datei) {
    Cblas c;
    c.name = name;
    // RTLD_LOCAL keeps the symbols from serving libraries loaded later, and RTLD_DEEPBIND makes
    // the library prefer its own symbols to global ones of the same name. RTLD_NOW brings
    // unresolved functions to light here and not in the middle of a measurement.
    c.handle = dlopen(datei, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!c.handle) return c;
    c.sgemm = reinterpret_cast<CblasSgemm>(dlsym(c.handle, "cblas_sgemm"));
    c.sgemv = reinterpret_cast<CblasSgemv>(dlsym(c.handle, "cblas_sgemv"));
    // The setter that is found tells the libraries apart. OpenBLAS takes an int and can be stored
    // directly; the BLIS one is called with a long, so a lambda widens the argument.
    if (auto* setze = reinterpret_cast<void (*)(int)>(dlsym(c.handle, "openblas_set_num_threads")))
        c.faeden = setze;
    else if (auto* setzeBlis =
                 reinterpret_cast<void (*)(long)>(dlsym(c.handle, "bli_thread_set_num_threads")))
        c.faeden = [setzeBlis](int n) { setzeBlis(n); };
    if (auto* kern = reinterpret_cast<char* (*)()>(dlsym(c.handle, "openblas_get_corename")))
        c.kerne = kern();
    // BLIS names its kernels in two steps, an id and then the text for it, so both functions must
    // be there. Otherwise kerne keeps what it had.
    auto* archId = reinterpret_cast<int (*)()>(dlsym(c.handle, "bli_arch_query_id"));
    auto* archText = reinterpret_cast<const char* (*)(int)>(dlsym(c.handle, "bli_arch_string"));
    if (archId && archText) c.kerne = archText(archId());
    return c;
}

// The caller passes different seeds for the two factors, so that they are not filled with the same
// numbers.
std::vector<float> zufall(std::size_t n, unsigned saat) {
    std::mt19937 gen(saat);
    std::uniform_real_distribution<float> v(-1.0f, 1.0f);
    std::vector<float> w(n);
    for (auto& x : w) x = v(gen);
    return w;
}

// Median of `laeufe` runs after one warm-up run, in milliseconds; runs at least ~0.2 s in all.
double median(const std::function<void()>& schritt, int laeufe = 7) {
    // The untimed first call takes one-time costs such as waking threads and touching the result's
    // pages for the first time.
    schritt();
    std::vector<double> zeiten;
    const auto start = Uhr::now();
    // Takes at least laeufe samples, then goes on until 200 ms have passed or 200 samples are in.
    // A step of 50 ms stops after 7 samples, one of 1 ms after about 200, and one of 0.01 ms at
    // the cap of 200 after some 2 ms.
    while (static_cast<int>(zeiten.size()) < laeufe ||
           (Uhr::now() - start < std::chrono::milliseconds(200) && zeiten.size() < 200)) {
        const auto t0 = Uhr::now();
        schritt();
        zeiten.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
    }
    return medianOf(std::move(zeiten));
}

// Only labels the output; an instruction set not listed here prints as "other" and changes nothing
// in the measurement.
const char* dnnlIsa(dnnl_cpu_isa_t isa) {
    switch (isa) {
        case dnnl_cpu_isa_avx512_core: return "avx512_core";
        case dnnl_cpu_isa_avx512_core_vnni: return "avx512_core_vnni";
        case dnnl_cpu_isa_avx512_core_bf16: return "avx512_core_bf16";
        case dnnl_cpu_isa_avx512_core_amx: return "avx512_core_amx";
        case dnnl_cpu_isa_avx2: return "avx2";
        case dnnl_cpu_isa_avx2_vnni: return "avx2_vnni";
        case dnnl_cpu_isa_avx: return "avx";
        case dnnl_cpu_isa_sse41: return "sse41";
        default: return "other";
    }
}

}  // namespace

// Prints the kernels first, then one row per shape and thread count. The backends run one after
// another within a row, each set to the row's thread count before its timing starts.
void vergleicheBackends(const std::vector<Produkt>& produkte, const std::vector<int>& faeden) {
    std::vector<Cblas> cblas;
    cblas.push_back(ladeCblas("OpenBLAS", "libopenblas.so.0"));
    cblas.push_back(ladeCblas("BLIS", "libblis.so.4"));
    for (const auto& c : cblas)
        std::printf("%-9s %s\n", c.name.c_str(),
                    c.sgemm ? ("kernels: " + c.kerne).c_str() : "not installed");
    std::printf("oneDNN    kernels: %s\n", dnnlIsa(dnnl_get_effective_cpu_isa()));
    // On failure the XNNPACK column is filled with dashes and the other backends still run.
    const bool xnnBereit = xnn_initialize(nullptr) == xnn_status_success;
    std::printf("XNNPACK   %s\n", xnnBereit ? "fully connected f32 (its own dispatch)"
                                            : "not usable on this processor");
    std::printf("ours      %s\n\n", onnx::blasKerne().c_str());

    std::printf("%-24s %6s", "product (m x k . k x n)", "thr");
    for (const auto& c : cblas) std::printf(" %10s", c.name.c_str());
    std::printf(" %10s %10s %10s   ms, median\n", "oneDNN", "XNNPACK", "ours");
    for (const Produkt& p : produkte) {
        // Inputs and result are allocated once per shape and shared by all backends and thread
        // counts, so each works on the same data. Each call overwrites c, so no result carries
        // over into the next.
        const auto a = zufall(std::size_t(p.m * p.k), 1);
        const auto b = zufall(std::size_t(p.k * p.n), 2);
        std::vector<float> c(std::size_t(p.m * p.n));
        // The C interfaces take int, so every dimension must fit one; the interpreter's own sgemm
        // gets the original values.
        const int m = int(p.m), n = int(p.n), k = int(p.k);
        for (int f : faeden) {
            std::printf("%-24s %6d", p.name.c_str(), f);
            for (const auto& l : cblas) {
                if (!l.sgemm) {
                    std::printf(" %10s", "-");
                    continue;
                }
                if (l.faeden) l.faeden(f);
                // A single row goes through the matrix–vector routine if the library has one, and
                // through sgemm otherwise; both leave the same n values in c.
                const double ms = m == 1 && l.sgemv
                    ? median([&] {
                          // one row: x·B is Bᵀ·x, a row-major transposed matrix–vector product
                          l.sgemv(reihen, 112, k, n, 1.0f, b.data(), n, a.data(), 1, 0.0f,
                                  c.data(), 1);
                      })
                    : median([&] {
                          l.sgemm(reihen, ohne, ohne, m, n, k, 1.0f, a.data(), k, b.data(), n,
                                  0.0f, c.data(), n);
                      });
                std::printf(" %10.3f", ms);
            }
            // dnnl_sgemm has no thread argument, so the count is set through OpenMP.
            omp_set_num_threads(f);
            std::printf(" %10.3f", median([&] {
                            dnnl_sgemm('N', 'N', m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f,
                                       c.data(), n);
                        }));
            if (xnnBereit) {
                // Starts as null so that the cleanup below can tell whether an operator was
                // created.
                xnn_operator_t op = nullptr;
                // With one thread no pool is made, and XNNPACK then runs on the calling thread.
                // Creating the pool stays outside the timing.
                pthreadpool_t pool = f > 1 ? pthreadpool_create(std::size_t(f)) : nullptr;
                // b is stored as inputs × outputs (k × n), while XNNPACK expects outputs × inputs,
                // hence the transpose flag. The infinite bounds switch clamping off and the null
                // pointer means no bias. Weights are packed in this call, so the median covers
                // only xnn_run_operator.
                if (xnn_create_fully_connected_nc_f32(std::size_t(k), std::size_t(n),
                                                      std::size_t(k), std::size_t(n), b.data(),
                                                      nullptr, -INFINITY, INFINITY,
                                                      XNN_FLAG_TRANSPOSE_WEIGHTS,
                                                      &op) == xnn_status_success &&
                    xnn_setup_fully_connected_nc_f32(op, std::size_t(m), a.data(), c.data(),
                                                     pool) == xnn_status_success)
                    std::printf(" %10.3f", median([&] { xnn_run_operator(op, pool); }));
                else
                    std::printf(" %10s", "-");
                // Also reached when creation worked but setup failed. The operator goes before the
                // pool it was set up with.
                if (op) xnn_delete_operator(op);
                if (pool) pthreadpool_destroy(pool);
            } else {
                std::printf(" %10s", "-");
            }
            onnx::setzeBlasFaeden(f);
            std::printf(" %10.3f\n", median([&] {
                            onnx::sgemm(false, false, p.m, p.n, p.k, 1.0f, a.data(), p.k,
                                        b.data(), p.n, 0.0f, c.data(), p.n);
                        }));
        }
    }
    // Closed only after the last measurement, since sgemm, sgemv and the thread setters point into
    // these libraries. The names in kerne are copies and do not depend on them.
    for (auto& l : cblas)
        if (l.handle) dlclose(l.handle);
}

}  // namespace tessora::bench
