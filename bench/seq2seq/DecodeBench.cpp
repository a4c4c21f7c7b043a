// Batch-1 greedy decoding of a random Marian-base model: target tokens per second at 1 and 4
// threads in float32 and int8, the encoder's time per source, the weight bandwidth per token and
// its share of the machine's streaming-read bandwidth at the same thread count. Decoding one
// token streams every decoder weight once, so that share is the figure that carries over
// between machines. Settings: a 32-token source, 64 decoded tokens (minimum and maximum length
// 64, so random weights cannot stop early).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "MarianModell.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace {

using namespace tessora::seq2seq;
using Uhr = std::chrono::steady_clock;

constexpr std::size_t kQuellToken = 32;
constexpr std::size_t kZielToken = 64;
const bench::MarianForm kForm;
const std::filesystem::path kOrdner = TESSORA_BENCH_MODELLE;

std::vector<std::string> quelle() {
    std::vector<std::string> texte;
    for (std::size_t i = 0; i + 1 < kQuellToken; ++i) texte.push_back("▁t" + std::to_string(100 + 997 * i % 30000));
    texte.push_back("</s>");
    return texte;
}

Optionen optionen(std::size_t laenge) {
    Optionen o;
    o.maxLaenge = laenge;
    o.minLaenge = laenge;
    return o;
}

double sekunden(Uhr::time_point seit) { return std::chrono::duration<double>(Uhr::now() - seit).count(); }

// Sums 64-bit words with four accumulators, so the loop is bound by memory, not by adds.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t summe(const std::uint64_t* anfang, std::size_t n) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    const auto* p = reinterpret_cast<const __m256i*>(anfang);
    for (std::size_t i = 0; i + 16 <= n; i += 16, p += 4) {
        a0 = _mm256_add_epi64(a0, _mm256_load_si256(p));
        a1 = _mm256_add_epi64(a1, _mm256_load_si256(p + 1));
        a2 = _mm256_add_epi64(a2, _mm256_load_si256(p + 2));
        a3 = _mm256_add_epi64(a3, _mm256_load_si256(p + 3));
    }
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    std::uint64_t teile[4];
    std::memcpy(teile, &s, sizeof teile);
    return teile[0] + teile[1] + teile[2] + teile[3];
}
#else
std::uint64_t summe(const std::uint64_t* anfang, std::size_t n) {
    std::uint64_t s[4] = {};
    for (std::size_t i = 0; i + 4 <= n; i += 4) for (int j = 0; j < 4; ++j) s[j] += anfang[i + j];
    return s[0] + s[1] + s[2] + s[3];
}
#endif

// The best of five streaming reads over 1 GiB (far beyond any cache), split over the threads.
double speicherBandbreite(int threads) {
    static std::map<int, double> bekannt;
    if (const auto it = bekannt.find(threads); it != bekannt.end()) return it->second;
    constexpr std::size_t kWoerter = (std::size_t{1} << 30) / 8;
    auto* puffer = static_cast<std::uint64_t*>(std::aligned_alloc(64, kWoerter * 8));
    const std::size_t teil = kWoerter / static_cast<std::size_t>(threads) / 16 * 16;
    std::vector<std::thread> arbeiter;
    for (int t = 0; t < threads; ++t) {  // each thread touches its own slice first
        arbeiter.emplace_back([=] { std::memset(puffer + t * teil, t + 1, teil * 8); });
    }
    for (auto& a : arbeiter) a.join();
    double beste = 0;
    std::vector<std::uint64_t> ergebnis(static_cast<std::size_t>(threads));
    for (int runde = 0; runde < 5; ++runde) {
        arbeiter.clear();
        const auto start = Uhr::now();
        for (int t = 0; t < threads; ++t) {
            arbeiter.emplace_back([&, t] { ergebnis[t] = summe(puffer + t * teil, teil); });
        }
        for (auto& a : arbeiter) a.join();
        beste = std::max(beste, double(teil) * threads * 8 / sekunden(start));
    }
    benchmark::DoNotOptimize(ergebnis.data());
    std::free(puffer);
    return bekannt[threads] = beste;
}

struct Messung {
    double tokenProSekunde = 0;
    std::vector<std::uint32_t> ids;
};
std::map<std::string, Messung> gMessungen;

void dekodieren(benchmark::State& state, const char* art, int threads) {
    const bool int8 = std::strcmp(art, "int8") == 0;
    Uebersetzer uebersetzer(kOrdner / art, {.threads = threads, .rechentyp = Rechentyp::int8});
    const auto texte = quelle();
    // the encoder and the cross-attention keys and values, without a decoder step
    double encoder = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Uhr::now();
        uebersetzer.uebersetzeAsync(texte, {}, optionen(0)).get();
        encoder = std::min(encoder, sekunden(start));
    }
    Ergebnis ergebnis = uebersetzer.uebersetzeAsync(texte, {}, optionen(kZielToken)).get();  // warm
    double gesamt = 0;
    for (auto _ : state) {
        const auto start = Uhr::now();
        ergebnis = uebersetzer.uebersetzeAsync(texte, {}, optionen(kZielToken)).get();
        const double dauer = sekunden(start);
        state.SetIterationTime(dauer);
        gesamt += dauer;
    }
    if (ergebnis.ids.size() != kZielToken) {
        state.SkipWithError("nicht 64 Token dekodiert");
        return;
    }
    const double proDurchlauf = gesamt / double(state.iterations());
    const double tokenProSekunde = double(kZielToken) / (proDurchlauf - encoder);
    const double gewichte = double(kForm.bytesProSchritt(int8)) * tokenProSekunde;
    const double speicher = speicherBandbreite(threads);
    state.counters["token/s"] = tokenProSekunde;
    state.counters["token/s_mit_encoder"] = double(kZielToken) / proDurchlauf;
    state.counters["encoder_ms"] = encoder * 1e3;
    state.counters["MB/token"] = double(kForm.bytesProSchritt(int8)) / 1e6;
    state.counters["gewichte_GB/s"] = gewichte / 1e9;
    state.counters["speicher_GB/s"] = speicher / 1e9;
    state.counters["anteil"] = gewichte / speicher;
    gMessungen[std::string(art) + "/" + std::to_string(threads)] = {tokenProSekunde, ergebnis.ids};
}

// The int8 weights kept as int8 and expanded to float32 at load must decode the same ids.
bool gleicheIds() {
    const auto texte = quelle();
    std::vector<std::uint32_t> ids[2];
    int i = 0;
    for (const auto typ : {Rechentyp::int8, Rechentyp::float32}) {
        Uebersetzer uebersetzer(kOrdner / "int8", {.threads = 4, .rechentyp = typ});
        ids[i++] = uebersetzer.uebersetzeAsync(texte, {}, optionen(kZielToken)).get().ids;
    }
    return ids[0] == ids[1];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setzeLogStufe(LogStufe::warnung);
    const unsigned kerne = std::thread::hardware_concurrency();
    std::printf("nproc: %u\n", kerne);
    if (kerne < 4) {
        std::printf("weniger als 4 Kerne: die Werte mit 4 Threads sind nicht vergleichbar\n");
    }
    bench::schreibeMarianModelle(kOrdner, kForm);
    for (const char* art : {"float32", "int8"}) {
        for (const int threads : {1, 4}) {
            const std::string name = std::string("seq2seq_decode/") + art + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), dekodieren, art, threads)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const int threads : {1, 4}) {
        const auto f = gMessungen.find("float32/" + std::to_string(threads));
        const auto q = gMessungen.find("int8/" + std::to_string(threads));
        if (f != gMessungen.end() && q != gMessungen.end()) {
            std::printf("int8 / float32 bei %d Threads: %.2f\n", threads,
                        q->second.tokenProSekunde / f->second.tokenProSekunde);
        }
    }
    std::printf("int8 gespeichert und zu float32 ausgepackt, gleiche Ids: %s\n", gleicheIds() ? "ja" : "nein");
    benchmark::Shutdown();
    return 0;
}
