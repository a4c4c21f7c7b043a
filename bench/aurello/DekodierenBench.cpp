// What one decode of the open segment costs on a model of realistic size (128 mel bands, 8x
// subsampling, 24 Conformer-style layers at d_model 1024, an LSTM decoder of 1 x 640, a joint to
// 8192 tokens): front end, encoder and greedy loop with a fresh state, for segments of 2, 8 and
// 25 s at 1 and 4 threads. A decode that takes longer than the step of 0.5 s makes the loop
// fall behind. The model has random weights and is generated, never committed:
//   python3 tests/fixtures/aurello/make_fixtures.py --realistisch build-bench/fixtures/aurello-realistisch [--schichten N]
// (fewer layers for smaller machines); AURELLO_BENCH_MODELL names another folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "aurello/Segmentierer.h"
#include "aurello/TdtPaket.h"
#include "helper-line/HelperLine.h"

namespace {

namespace fs = std::filesystem;
using namespace aurello;

constexpr double kSchritt = 0.5;

fs::path modellOrdner() {
    if (const char* ordner = std::getenv("AURELLO_BENCH_MODELL")) return ordner;
    return fs::path(TESSORA_BINARY_DIR) / "fixtures" / "aurello-realistisch";
}

struct Geladen {
    std::unique_ptr<Erkennungspaket> paket;
    std::unique_ptr<Erkenner> erkenner;
    std::unique_ptr<Dekodierer> dekodierer;
};

// One model set per thread count, loaded when first asked; 1 comes before 4.
Dekodierer& dekodierer(int faeden) {
    static std::map<int, Geladen> geladen;
    auto& g = geladen[faeden];
    if (!g.dekodierer) {
        g.paket = erzeugeTdtPaket(faeden);
        auto satz = g.paket->ladeModelle(modellOrdner(), 3, {}, Praezision::ganzzahl8,
                                         RechenEinheiten::cpuUndNeural);
        g.erkenner = g.paket->erzeugeErkenner();
        g.erkenner->lade(std::move(satz));
        g.dekodierer = std::make_unique<Dekodierer>(*g.paket, *g.erkenner, "de",
                                                    tessora::helperline::hostSekunden);
    }
    return *g.dekodierer;
}

std::vector<float> sprachartig(double sekunden) {
    std::mt19937 zufall(3);
    std::normal_distribution<float> rauschen(0.0f, 0.1f);
    std::vector<float> samples(static_cast<std::size_t>(sekunden * kRate));
    for (auto& x : samples) x = rauschen(zufall);
    return samples;
}

void dekodiereSegment(benchmark::State& state) {
    const double sekunden = static_cast<double>(state.range(0));
    const int faeden = static_cast<int>(state.range(1));
    Dekodierer& d = dekodierer(faeden);
    const std::vector<float> samples = sprachartig(sekunden);
    double summe = 0;
    for (auto _ : state) {
        const Dekodierung ergebnis = d.dekodiereSegment(samples);
        benchmark::DoNotOptimize(ergebnis.tokens);
        summe += ergebnis.sekunden;
        state.SetIterationTime(ergebnis.sekunden);
    }
    const double mittel = summe / static_cast<double>(state.iterations());
    state.counters["audio_s"] = sekunden;
    state.counters["dekodieren_s"] = mittel;
    state.counters["schritt_s"] = kSchritt;
    state.counters["echtzeitfaktor"] = mittel / sekunden;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("nproc: %u\n", std::thread::hardware_concurrency());
    if (!fs::exists(modellOrdner() / "modell.json")) {
        std::printf("no model in %s; generate one with\n"
                    "  python3 %s/tests/fixtures/aurello/make_fixtures.py --realistisch %s [--schichten N]\n",
                    modellOrdner().c_str(), TESSORA_SOURCE_DIR, modellOrdner().c_str());
        return 0;
    }
    for (const int faeden : {1, 4}) {
        for (const int sekunden : {2, 8, 25}) {
            benchmark::RegisterBenchmark("dekodiereSegment", dekodiereSegment)
                ->Args({sekunden, faeden})
                ->ArgNames({"sekunden", "faeden"})
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
