// Term protection of one recognised 20-word sentence against 100000 known names and 500 user
// terms, and the spoken forms of 500 pronunciations applied to the translated sentence: both
// run for every sentence between its end and its speech, so they are timed in microseconds.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvKamera/terms/Begriffsschutz.h"
#include "NorvKamera/terms/Sprechformen.h"
#include "Kunstwort.h"

namespace {

using namespace tessora;

std::string name(std::uint64_t n) { return bench::kunstwort(n); }

// One, two or three words, like the lexicon's mix of places, people and organisations.
std::string bekannterName(std::uint64_t n) {
    switch (n % 3) {
    case 0: return name(n);
    case 1: return name(n) + " " + name(n + 7);
    default: return name(n) + " " + name(n + 3) + " " + name(n + 11);
    }
}

Begriffsschutz schutz() {
    std::map<std::string, Begriffsschutz::Eintrag> oeffentliche;
    for (std::uint64_t n = 0; n < 100000; ++n) {
        const std::string schreibung = bekannterName(n);
        Begriffsschutz::Eintrag eintrag;
        eintrag.schreibung = schreibung;
        eintrag.ziel = schreibung;
        eintrag.nurGross = schreibung.find(' ') == std::string::npos;
        eintrag.schuetzen = true;
        eintrag.herkunft = Begriffsschutz::Herkunft::oeffentlich;
        eintrag.rang = static_cast<std::int64_t>(100000 - n);
        oeffentliche.emplace(Begriffsschutz::schluessel(schreibung), std::move(eintrag));
    }
    std::vector<Begriffsschutz::Eigener> eigene;
    for (std::uint64_t n = 0; n < 500; ++n) {
        eigene.push_back({"Term" + name(n + 200000), {"term-" + name(n + 300000)}, n % 2 == 0});
    }
    return Begriffsschutz::baue(Begriffsschutz::Art::platzhalter, eigene, std::move(oeffentliche),
                                nullptr);
}

// 20 words with a known name of each length, a user term and an alias among ordinary words.
std::vector<ErkanntesWort> satz() {
    const std::vector<std::string> texte{
        "Gestern", "hat",     name(300),  "mit",  name(301), name(308) + ",", "und",
        "dem",     "Team",    "von",      name(302), name(305), name(313) + ",", "über",
        "Term" + name(200010), "und",     "term-" + name(300020), "gesprochen", "heute", "früh."};
    std::vector<ErkanntesWort> woerter;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        const double t = 0.4 * static_cast<double>(i);
        woerter.push_back({texte[i], t, t + 0.3, t + 0.35, 0.9});
    }
    return woerter;
}

void BM_schuetze_20Woerter_100000Namen_500Begriffe(benchmark::State& state) {
    static const Begriffsschutz geschuetzt = schutz();
    const std::vector<ErkanntesWort> woerter = satz();
    std::size_t treffer = 0;
    for (auto _ : state) {
        const Begriffsschutz::Geschuetzt ergebnis = geschuetzt.schuetze(woerter);
        treffer = ergebnis.treffer.size();
        benchmark::DoNotOptimize(ergebnis);
    }
    state.counters["treffer"] = static_cast<double>(treffer);
}
BENCHMARK(BM_schuetze_20Woerter_100000Namen_500Begriffe)->Unit(benchmark::kMicrosecond);

void BM_Sprechformen_anwenden_500Aussprachen(benchmark::State& state) {
    std::map<std::string, std::string> aussprachen;
    for (std::uint64_t n = 0; n < 500; ++n) {
        aussprachen.emplace(n % 4 == 0 ? name(n) + " " + name(n + 1) : name(n), "Aussprache " + name(n));
    }
    const Sprechformen formen = Sprechformen::aus(aussprachen);
    std::string text;
    for (const ErkanntesWort& wort : satz()) text += wort.w + " ";
    text += name(4) + " " + name(5) + " und " + name(9);
    for (auto _ : state) {
        std::string gesprochen = formen.anwenden(text);
        benchmark::DoNotOptimize(gesprochen);
    }
}
BENCHMARK(BM_Sprechformen_anwenden_500Aussprachen)->Unit(benchmark::kMicrosecond);

}  // namespace
