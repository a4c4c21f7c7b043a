// The vocabulary's spelling rules on one recognised sentence, as the transcript writer applies
// them to every sentence: 500 terms, each with an alias, half of them multi-word spellings.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Kunstwort.h"
#include "NorvKamera/terms/Vokabular.h"

namespace tessora {
namespace {

using bench::kunstwort;

Vokabular fuenfhundert() {
    std::vector<Begriff> begriffe;
    for (std::uint64_t i = 0; i < 500; ++i) {
        Begriff b;
        b.schreibung =
            i % 2 == 0 ? kunstwort(i) + " " + kunstwort(i + 1000) : kunstwort(i) + "9";
        b.aliase = {kunstwort(i) + "-" + kunstwort(i + 2000)};
        if (i % 5 == 0) b.sprache = "de";
        begriffe.push_back(std::move(b));
    }
    return Begriff::mitTeilnehmern(begriffe, {"Anna Schmidt", "Hans-Peter Paul"});
}

void VokabularAnwenden(benchmark::State& state) {
    const Vokabular vokabular = fuenfhundert();
    // 20 words, three of them matches (an alias, a spelling, a name), as recognition writes
    // them: lower case.
    const std::string satz = "heute haben wir mit " + kunstwort(42) + "-" + kunstwort(2042) +
                             " und anna schmidt über das " + kunstwort(8) + " " +
                             kunstwort(1008) +
                             " gesprochen und danach noch lange über den plan der nächsten woche "
                             "geredet";
    for (auto _ : state) {
        benchmark::DoNotOptimize(vokabular.anwenden(satz, "de"));
    }
}
BENCHMARK(VokabularAnwenden)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessora
