// Building one language index of a lexicon the size of a real one, and a frequent-word answer
// that was given before, which term protection asks for every capitalised word.

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "NorvKamera/terms/BekannteNamen.h"
#include "NorvKamera/terms/Woerterbuch.h"
#include "Kunstwort.h"

namespace tessora {
namespace {

using bench::kunstwort;

// Rows in English, German and Romanian; every tenth a company, every fifth with an alias.
std::string lexikonJson(std::size_t zeilen) {
    std::string json = R"({"stand": "2025-06-30", "spalten": ["en", "de", "ro", "sitelinks", "alias_en"], "eintraege": [)";
    for (std::size_t i = 0; i < zeilen; ++i) {
        const std::string en = kunstwort(i * 7919 + 1) + (i % 3 == 0 ? " " + kunstwort(i) : "") +
                               (i % 10 == 0 ? " GmbH" : "");
        if (i > 0) json += ',';
        json += "[\"" + en + "\",\"" + (i % 2 == 0 ? kunstwort(i * 31 + 5) : "") + "\",\"\"," +
                std::to_string(zeilen - i) + ",[" +
                (i % 5 == 0 ? "\"" + kunstwort(i * 13 + 2) + " " + kunstwort(i + 3) + "\"" : "") + "]]";
    }
    return json + "]}";
}

void BM_SprachIndexAus100000Zeilen(benchmark::State& state) {
    const std::string json = lexikonJson(100000);
    std::shared_ptr<const BekannteNamen> lexikon;
    for (auto _ : state) {
        // A fresh lexicon each time, since an index is built once per lexicon; reading it and
        // freeing the last one are not timed.
        state.PauseTiming();
        lexikon.reset();
        auto gelesen = BekannteNamen::aus(base::asBytes(json));
        if (!gelesen) {
            state.SkipWithError("lexicon not readable");
            break;
        }
        lexikon = *gelesen;
        state.ResumeTiming();
        benchmark::DoNotOptimize(lexikon->index("de"));
    }
}
BENCHMARK(BM_SprachIndexAus100000Zeilen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WoerterbuchEnthaeltGemerkt(benchmark::State& state) {
    std::string text;
    for (std::uint64_t i = 0; i < 50000; ++i) text += kunstwort(i) + "\n";
    const auto liste = Woerterbuch::ausText(text, "de");
    if (!liste) {
        state.SkipWithError("list not readable");
        return;
    }
    const std::string gefragt = "„" + kunstwort(4711) + "“,";
    benchmark::DoNotOptimize(liste->enthaelt(gefragt));
    for (auto _ : state) benchmark::DoNotOptimize(liste->enthaelt(gefragt));
}
BENCHMARK(BM_WoerterbuchEnthaeltGemerkt)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace tessora
