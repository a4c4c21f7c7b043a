// What the interpreter's MatMul and 1-D Conv reach against OpenBLAS itself: each shape runs once
// through a Sitzung (input checks, output allocation and, for Conv, im2col included) and once as
// a single cblas_sgemm of the same M, N, K, both at vocelle's default of 3 threads. The table at
// the end gives the ratio; the goal is at least 80 %.

#include <benchmark/benchmark.h>

#include <cblas.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <onnx/onnx_pb.h>
#include <random>
#include <string>
#include <vector>

#include "inference/onnx/ModellBau.h"
#include "inference/onnx/Sitzung.h"

namespace {

namespace fs = std::filesystem;
using tessora::onnx::Eingaben;
using tessora::onnx::Form;
using tessora::onnx::Sitzung;
using tessora::onnx::Tensor;
using tessora::onnx::test::ModellBau;

constexpr int faeden = 3;
constexpr std::int64_t kanaele = 512;
constexpr std::int64_t merkmale = 2048;
// The odd width lets kern / 2 = 2 padding samples on each side leave the length T unchanged.
constexpr std::int64_t kern = 5;

// The fixed seed makes every call yield the same sequence, so runs work on equal data and a
// shorter vector is a prefix of a longer one.
std::vector<float> zufall(std::int64_t n) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> v(-1.0f, 1.0f);
    std::vector<float> werte(static_cast<std::size_t>(n));
    for (auto& w : werte) w = v(gen);
    return werte;
}

// Writes a model with a single node to pfad and loads it back. The -1 dimension leaves T open, so
// one session serves all lengths of its kind. A load error ends the program, since no benchmark is
// running yet that could report it.
Sitzung baue(const fs::path& pfad, bool faltung) {
    ModellBau bau;
    if (faltung) {
        bau.eingabe("x", ::onnx::TensorProto::FLOAT, {1, kanaele, -1});
        bau.initializer("w", {kanaele, kanaele, kern}, zufall(kanaele * kanaele * kern));
        bau.initializer("b", {kanaele}, zufall(kanaele));
        // With 2 samples of padding at each end the output has T + 4 - 5 + 1 = T columns, which is
        // the n that Fall counts with.
        ModellBau::attribut(bau.knoten("Conv", {"x", "w", "b"}, {"y"}), "pads",
                            std::vector<std::int64_t>{kern / 2, kern / 2});
    } else {
        bau.eingabe("x", ::onnx::TensorProto::FLOAT, {-1, kanaele});
        bau.initializer("w", {kanaele, merkmale}, zufall(kanaele * merkmale));
        bau.knoten("MatMul", {"x", "w"}, {"y"});
    }
    bau.ausgabe("y");
    auto sitzung = Sitzung::lade(bau.schreibe(pfad), faeden);
    if (!sitzung) {
        std::fprintf(stderr, "%s\n", sitzung.error().text.c_str());
        std::exit(1);
    }
    return std::move(sitzung).value();
}

// One row of the final table, with the sizes from which the sgemm side allocates its matrices and
// both sides derive their rate.
struct Fall {
    std::string name;
    bool faltung;
    std::int64_t t;
    // the product's sizes: MatMul [T×512]·[512×2048]; Conv [512×2560]·[2560×T]
    std::int64_t m() const { return faltung ? kanaele : t; }
    std::int64_t n() const { return faltung ? t : merkmale; }
    // For the convolution, each output column needs 5 samples from each of 512 channels, hence 512
    // × 5 = 2560.
    std::int64_t k() const { return faltung ? kanaele * kern : kanaele; }
    // The factor 2 counts one multiplication and one addition per term. Conv at T=256 gives 2 ×
    // 512 × 256 × 2560, about 0.67 GFLOP; adding the bias is left out.
    double flops() const { return 2.0 * double(m()) * double(n()) * double(k()); }
};

// The session is only borrowed and must outlive the benchmark run; main keeps both sessions on its
// stack until the end.
void interpreter(benchmark::State& state, const Sitzung* sitzung, Fall fall) {
    // Conv wants the channels before time and a batch of 1, MatMul one row per time step. Both
    // hold T × 512 values, so the same amount of random data fits either.
    const Form form = fall.faltung ? Form{1, kanaele, fall.t} : Form{fall.t, kanaele};
    const Eingaben eingaben{{"x", Tensor::aus(form, zufall(fall.t * kanaele))}};
    for (auto _ : state) {
        auto y = sitzung->lauf(eingaben, "y");
        // A failed run marks the benchmark as errored, which keeps it out of the reporter's map
        // and so out of the table.
        if (!y) {
            state.SkipWithError(y.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(y->roheBytes().data());
    }
    // The counter is the work of one iteration; the flag multiplies it by the iterations and
    // divides by the time. 0.67 GFLOP in 5 ms reads as about 134.
    state.counters["GFLOP/s"] =
        benchmark::Counter(fall.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void sgemm(benchmark::State& state, Fall fall) {
    const auto a = zufall(fall.m() * fall.k());
    const auto b = zufall(fall.k() * fall.n());
    std::vector<float> c(static_cast<std::size_t>(fall.m() * fall.n()));
    for (auto _ : state) {
        // The matrices are packed row by row, so each leading dimension equals its column count.
        // Beta 0 overwrites c, so nothing accumulates over the iterations.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(fall.m()), int(fall.n()),
                    int(fall.k()), 1.0f, a.data(), int(fall.k()), b.data(), int(fall.n()), 0.0f,
                    c.data(), int(fall.n()));
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOP/s"] =
        benchmark::Counter(fall.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each case's median GFLOP/s for the table after the console output; the median of
// several repetitions, since a shared machine makes single runs jump.
class MitVerhaeltnis : public benchmark::ConsoleReporter {
public:
    // Prints as usual first, then picks out the medians. function_name is the registered name
    // without suffixes for repetitions or real time, so main can look it up by the plain string.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.aggregate_name == "median" &&
                run.counters.count("GFLOP/s"))
                gflops[run.run_name.function_name] = run.counters.at("GFLOP/s").value;
    }
    std::map<std::string, double> gflops;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const fs::path ordner = fs::temp_directory_path() / ("bench-onnx-" + std::to_string(::getpid()));
    fs::create_directories(ordner);
    const Sitzung matmul = baue(ordner / "matmul.onnx", false);
    const Sitzung conv = baue(ordner / "conv.onnx", true);
    // The benchmarks run after the folder is gone, so a session must not need its file again once
    // loaded.
    fs::remove_all(ordner);

    const std::vector<Fall> faelle{{"MatMul T=64", false, 64},   {"MatMul T=256", false, 256},
                                   {"MatMul T=1024", false, 1024}, {"Conv1d T=256", true, 256},
                                   {"Conv1d T=1024", true, 1024}};
    for (const auto& fall : faelle) {
        // Case and session pointer are bound here but used only in RunSpecifiedBenchmarks. Real
        // time matters because the work is spread over several threads, which the CPU time of the
        // calling thread would not show.
        benchmark::RegisterBenchmark((fall.name + "/Interpreter").c_str(), interpreter,
                                     fall.faltung ? &conv : &matmul, fall)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((fall.name + "/sgemm").c_str(), sgemm, fall)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    MitVerhaeltnis bericht;
    benchmark::RunSpecifiedBenchmarks(&bericht);
    std::printf("\n%-16s %12s %12s %8s   (%d Fäden, Ziel ≥ 80 %%)\n", "Fall", "Interpreter",
                "sgemm", "Anteil", faeden);
    for (const auto& fall : faelle) {
        const auto i = bericht.gflops.find(fall.name + "/Interpreter");
        const auto s = bericht.gflops.find(fall.name + "/sgemm");
        // A case lacks a figure when a command-line filter left it out or its run failed; the
        // ratio needs both sides.
        if (i == bericht.gflops.end() || s == bericht.gflops.end()) continue;
        std::printf("%-16s %7.1f GF/s %7.1f GF/s %7.0f %%\n", fall.name.c_str(), i->second,
                    s->second, 100.0 * i->second / s->second);
    }
    benchmark::Shutdown();
    return 0;
}
