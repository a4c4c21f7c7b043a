// What one decode of the open segment costs on a model of realistic size (128 mel bands, 8x
// subsampling, 24 Conformer-style layers at d_model 1024, an LSTM decoder of 1 x 640, a joint to
// 8192 tokens): front end, encoder and greedy loop with a fresh state, for segments of 2, 8 and
// 25 s at 1 and 4 threads, each after one decode that warms the loaded set. A decode that takes
// longer than the step of 0.5 s makes the loop fall behind. Also: what the first decode after
// loading costs beyond a warm one, and the encoder's time per operator type at 1 and 4 threads,
// which shows where the threads wait; the figures with goals close the output as ZIEL lines.
// The encoder runs as aurello loads it, its products by stored matrices in 8-bit integers; the
// output also says how far its result lies from the float encoder's on the same features.
// The model has random weights and is generated, never committed (scripts/bench makes it):
//   python3 tests/fixtures/aurello/make_fixtures.py --realistisch build-bench/realistisch [--schichten N]
// (fewer layers for smaller machines); AURELLO_BENCH_MODELL names another folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "inference/onnx/Blas.h"
#include "inference/onnx/Ganzzahl8.h"
#include "inference/onnx/Sitzung.h"

namespace {

namespace fs = std::filesystem;
using namespace aurello;

constexpr double kSchritt = 0.5;

fs::path modellOrdner() {
    if (const char* ordner = std::getenv("AURELLO_BENCH_MODELL")) return ordner;
    return fs::path(TESSORA_BINARY_DIR) / "realistisch";
}

struct Geladen {
    std::unique_ptr<Erkennungspaket> paket;
    std::unique_ptr<Erkenner> erkenner;
    std::unique_ptr<Dekodierer> dekodierer;
};

Geladen lade(int faeden) {
    Geladen g;
    g.paket = erzeugeTdtPaket(faeden);
    auto satz = g.paket->ladeModelle(modellOrdner(), 3, {}, Praezision::ganzzahl8,
                                     RechenEinheiten::cpuUndNeural);
    g.erkenner = g.paket->erzeugeErkenner();
    g.erkenner->lade(std::move(satz));
    g.dekodierer = std::make_unique<Dekodierer>(*g.paket, *g.erkenner, "de",
                                                tessora::helperline::hostSekunden);
    return g;
}

std::vector<float> sprachartig(double sekunden) {
    std::mt19937 zufall(3);
    std::normal_distribution<float> rauschen(0.0f, 0.1f);
    std::vector<float> samples(static_cast<std::size_t>(sekunden * kRate));
    for (auto& x : samples) x = rauschen(zufall);
    return samples;
}

// One model set per thread count, loaded when first asked and warmed by one decode, so the
// figures are those of a running interpreter; 1 comes before 4.
Dekodierer& dekodierer(int faeden) {
    static std::map<int, Geladen> geladen;
    auto& g = geladen[faeden];
    if (!g.dekodierer) {
        g = lade(faeden);
        g.dekodierer->dekodiereSegment(sprachartig(2));
    }
    return *g.dekodierer;
}

// The figures with goals, printed as ZIEL lines after the benchmark's own output: the first
// decode's extra seconds, and the real-time factor at 4 threads by segment length.
constexpr double kZielMehr = 0.2;
constexpr double kZielEchtzeit = 0.08;
double ersteMehr = NAN;  // not measured
std::map<int, double> echtzeitBeiVier;

void zeigeZiele() {
    std::printf("\n");
    for (const auto& [sekunden, faktor] : echtzeitBeiVier)
        std::printf("ZIEL aurello Echtzeitfaktor %d s, 4 Fäden: %.4f × (Ziel ≤ %.2f ×) %s\n", sekunden,
                    faktor, kZielEchtzeit, faktor <= kZielEchtzeit ? "erreicht" : "verfehlt");
    if (!std::isnan(ersteMehr))
        std::printf("ZIEL aurello erste Dekodierung nach dem Laden: %+.3f s (Ziel ≤ %.1f s) %s\n",
                    ersteMehr, kZielMehr, ersteMehr <= kZielMehr ? "erreicht" : "verfehlt");
}

// A set of its own, loaded, decoded once cold and once warm, and dropped again.
void ersteDekodierung(benchmark::State& state) {
    const int faeden = static_cast<int>(state.range(0));
    const std::vector<float> samples = sprachartig(2);
    double laden = 0, erste = 0, warm = 0;
    for (auto _ : state) {
        const auto anfang = std::chrono::steady_clock::now();
        Geladen g = lade(faeden);
        laden = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        erste = g.dekodierer->dekodiereSegment(samples).sekunden;
        warm = g.dekodierer->dekodiereSegment(samples).sekunden;
        state.SetIterationTime(erste);
    }
    state.counters["laden_s"] = laden;
    state.counters["erste_s"] = erste;
    state.counters["warm_s"] = warm;
    state.counters["mehr_s"] = erste - warm;
    state.counters["ziel_mehr_s"] = kZielMehr;
    ersteMehr = erste - warm;
}

// The encoder alone on features of `sekunden` s, three runs after a warm one; the median run's
// wall time and, summed over the three, each operator type's.
struct Encoderzeiten {
    double sekunden = 0;
    tessora::onnx::Knotenzeiten knoten;
};

tessora::onnx::Eingaben merkmale(double sekunden) {
    namespace ox = tessora::onnx;
    const std::int64_t frames = static_cast<std::int64_t>(sekunden * 100) + 1;
    std::mt19937 zufall(7);
    std::normal_distribution<float> verteilung(0.0f, 1.0f);
    std::vector<float> werte(static_cast<std::size_t>(128 * frames));
    for (auto& x : werte) x = verteilung(zufall);
    return {{"merkmale", ox::Tensor::aus<float>({1, 128, frames}, werte)}};
}

Encoderzeiten messeEncoder(int faeden, double sekunden) {
    namespace ox = tessora::onnx;
    auto sitzung = ox::Sitzung::lade(modellOrdner() / "encoder.onnx", faeden,
                                     ox::Produktpraezision::ganzzahl8);
    if (!sitzung) {
        std::printf("encoder: %s\n", sitzung.error().text.c_str());
        return {};
    }
    const ox::Eingaben eingaben = merkmale(sekunden);
    (void)sitzung->lauf(eingaben, "kodiert");
    Encoderzeiten ergebnis;
    std::vector<double> laeufe;
    ox::messeKnotenzeiten(&ergebnis.knoten);
    for (int i = 0; i < 3; ++i) {
        const auto anfang = std::chrono::steady_clock::now();
        (void)sitzung->lauf(eingaben, "kodiert");
        laeufe.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count());
    }
    ox::messeKnotenzeiten(nullptr);
    std::sort(laeufe.begin(), laeufe.end());
    ergebnis.sekunden = laeufe[1];
    return ergebnis;
}

// The 8-bit encoder's output against the float encoder's on the same 2 s of features: the
// largest and the mean absolute difference, each over the float output's standard deviation.
void zeigeAbweichung() {
    namespace ox = tessora::onnx;
    const ox::Eingaben eingaben = merkmale(2.0);
    std::vector<float> ergebnis[2];
    for (const auto praezision : {ox::Produktpraezision::gleitkomma32, ox::Produktpraezision::ganzzahl8}) {
        auto sitzung = ox::Sitzung::lade(modellOrdner() / "encoder.onnx", 4, praezision);
        if (!sitzung) {
            std::printf("encoder: %s\n", sitzung.error().text.c_str());
            return;
        }
        auto aus = sitzung->lauf(eingaben, "kodiert");
        if (!aus) {
            std::printf("encoder: %s\n", aus.error().text.c_str());
            return;
        }
        ergebnis[praezision == ox::Produktpraezision::ganzzahl8] = aus->alsFloats();
    }
    const auto& f = ergebnis[0];
    const auto& q = ergebnis[1];
    if (f.empty() || f.size() != q.size()) return;
    double summe = 0, quadrate = 0, groesste = 0, abstand = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        summe += f[i];
        quadrate += double(f[i]) * f[i];
        const double d = std::fabs(double(f[i]) - q[i]);
        groesste = std::max(groesste, d);
        abstand += d;
    }
    const double n = static_cast<double>(f.size());
    const double streuung = std::sqrt(std::max(0.0, quadrate / n - (summe / n) * (summe / n)));
    if (!(streuung > 0)) return;
    std::printf("\nencoder in 8-bit integers against float, 2 s: largest difference %.4f, mean "
                "%.4f of the output's standard deviation %.4f\n",
                groesste / streuung, abstand / n / streuung, streuung);
}

// Per operator type: the encoder's seconds at 1 and 4 threads and the speed-up between them.
void zeigeEncoder(double sekunden, const Encoderzeiten& eins, const Encoderzeiten& vier) {
    if (eins.sekunden <= 0 || vier.sekunden <= 0) return;
    std::printf("\nencoder, %.0f s segment: %.3f s at 1 thread, %.3f s at 4, speed-up %.2f "
                "(median of 3)\n",
                sekunden, eins.sekunden, vier.sekunden, eins.sekunden / vier.sekunden);
    std::printf("  %-22s %9s %9s %8s %7s\n", "operator (sum of 3)", "1 [s]", "4 [s]", "speed-up",
                "runs");
    std::vector<std::pair<double, std::string>> reihe;
    for (const auto& [name, summe] : eins.knoten.jeOperator) reihe.emplace_back(summe.sekunden, name);
    std::sort(reihe.rbegin(), reihe.rend());
    for (const auto& [s1, name] : reihe) {
        const auto it = vier.knoten.jeOperator.find(name);
        const double s4 = it == vier.knoten.jeOperator.end() ? 0 : it->second.sekunden;
        std::printf("  %-22s %9.3f %9.3f %8.2f %7ld\n", name.c_str(), s1, s4,
                    s4 > 0 ? s1 / s4 : 0.0, eins.knoten.jeOperator.at(name).laeufe);
    }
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
    if (faeden == 4) echtzeitBeiVier[static_cast<int>(sekunden)] = mittel / sekunden;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("nproc: %u\nkernels: %s; the encoder's products by stored matrices: %s\n",
                std::thread::hardware_concurrency(), tessora::onnx::blasKerne().c_str(),
                tessora::onnx::kernName(tessora::onnx::ganzzahl8Kerne()).c_str());
    if (!fs::exists(modellOrdner() / "modell.json")) {
        std::printf("no model in %s; generate one with\n"
                    "  python3 %s/tests/fixtures/aurello/make_fixtures.py --realistisch %s [--schichten N]\n",
                    modellOrdner().c_str(), TESSORA_SOURCE_DIR, modellOrdner().c_str());
        return 0;
    }
    // The products' thread count is the process's and follows the largest count asked so far,
    // so everything at 1 thread runs before anything at 4.
    const bool operatoren = !std::getenv("AURELLO_BENCH_OHNE_OPERATOREN");
    constexpr double encoderSekunden[] = {2.0, 8.0};
    std::vector<Encoderzeiten> eins;
    if (operatoren)
        for (const double sekunden : encoderSekunden) eins.push_back(messeEncoder(1, sekunden));
    for (const int faeden : {1, 4}) {
        // its own set, loaded before any other of 4 threads
        if (faeden == 4)
            benchmark::RegisterBenchmark("ersteDekodierung", ersteDekodierung)
                ->Arg(4)
                ->ArgName("faeden")
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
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
    if (operatoren) {
        for (std::size_t i = 0; i < eins.size(); ++i)
            zeigeEncoder(encoderSekunden[i], eins[i], messeEncoder(4, encoderSekunden[i]));
        zeigeAbweichung();
    }
    zeigeZiele();
    return 0;
}
