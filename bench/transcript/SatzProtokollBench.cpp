// The sentence log's figures: chrF of one sentence pair of 120 characters (µs), one update
// with the quality mark and the comparison score (µs), the write of 1000 due records (ms) and
// the report built and encoded over a full log of 20000 records (ms).

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "NorvKamera/transcript/Chrf.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "NorvKamera/transcript/ZudadavizerBericht.h"
#include "base/HostClock.h"
#include "base/JsonReading.h"
#include "base/Log.h"

namespace {

using namespace tessora;

// 120 characters each, close but not equal, as a back-translation is.
const std::string hypothese =
    "Guten Morgen allerseits, wir sprechen heute über den Plan für das nächste Quartal und "
    "die Zahlen aus Zürich und Genf, bitte.";
const std::string referenz =
    "Guten Morgen zusammen, heute sprechen wir über den Plan des nächsten Quartals und die "
    "Zahlen aus Zürich sowie Genf, danke!!";

// Passed on from the callbacks given to aktualisiere, which hand over the record to change. The
// stage names A, T and V are the keys that the report benchmark's configuration defines under
// "bausteine", so a name changed here must change there too.
void fuelle(SatzProtokoll::Satz& satz, double zeit) {
    satz.erkennen = "A";
    satz.uebersetzen = "T";
    satz.vorlesen = "V";
    satz.zeit = zeit;
    satz.woerterQuelle = 20;
    satz.asrMs = 212;
    satz.mtMs = 88;
    satz.sicherheit = 0.91;
    satz.textQuelle = referenz;
    satz.textZiel = referenz;
}

void ChrfSatzpaar120Zeichen(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(chrf(hypothese, referenz, 6, 2));
    state.SetLabel("µs je Satzpaar");
}
BENCHMARK(ChrfSatzpaar120Zeichen)->Unit(benchmark::kMicrosecond);

void AktualisiereMitZeichen(benchmark::State& state) {
    SatzProtokoll protokoll(ZudadavizerKonfig::Pruefen{}, true, "L", std::nullopt,
                            std::make_shared<base::ManualClock>());
    // The record is created and filled before timing starts. The loop passes the same direction,
    // languages and number 1, so it measures changes to a record that already exists, not the
    // growth of the log.
    protokoll.aktualisiere("hoeren", "en", "de", 1,
                           [](SatzProtokoll::Satz& satz) { fuelle(satz, 1); });
    for (auto _ : state) {
        // With the comparison translation present, every update scores it again.
        protokoll.aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& satz) {
            satz.vergleichUebersetzen = "U";
            satz.textVergleichUebersetzen = hypothese;
            satz.ttsMs = 120;
        });
    }
    state.SetLabel("µs je Aktualisierung");
}
BENCHMARK(AktualisiereMitZeichen)->Unit(benchmark::kMicrosecond);

void Schreibe1000Saetze(benchmark::State& state) {
    const std::filesystem::path ordner =
        std::filesystem::temp_directory_path() /
        ("tessora-bench-satzprotokoll-" + std::to_string(::getpid()));
    // Counts on across iterations: the first log gets the numbers 1 to 1000, the second 1001 to
    // 2000.
    std::int64_t nummer = 0;
    for (auto _ : state) {
        // Removing the old folder, building a new log and filling it stay outside the figure.
        state.PauseTiming();
        std::filesystem::remove_all(ordner);
        // Built inside the loop, so each write starts with 1000 new records and without the file
        // of the iteration before.
        SatzProtokoll protokoll(ZudadavizerKonfig::Pruefen{}, true, "L", ordner / "s.jsonl",
                                std::make_shared<base::ManualClock>());
        for (int i = 0; i < 1000; ++i) {
            protokoll.aktualisiere("hoeren", "en", "de", ++nummer,
                                   [](SatzProtokoll::Satz& satz) { fuelle(satz, 1); });
        }
        // The clock runs from here to the end of the body, so the destructor of `protokoll` is
        // timed along with the write.
        state.ResumeTiming();
        protokoll.schreibe(100, 20);
    }
    // The loop clears the folder only at the start of an iteration, so the last one's file is
    // still there.
    std::filesystem::remove_all(ordner);
    state.SetLabel("ms je 1000 Sätze");
}
BENCHMARK(Schreibe1000Saetze)->Unit(benchmark::kMillisecond);

void Bericht20000Saetze(benchmark::State& state) {
    const auto konfig = decodeZudadavizerKonfig(*base::parseJson(R"({"fassung": 2,
        "paar": "en-de", "kennzeichen": "~/k.png", "sprachen": {"de": {"stimme": "anna"}},
        "bausteine": {"A": {"stufe": "erkennen", "art": "helfer"},
                      "T": {"stufe": "uebersetzen", "art": "helfer"},
                      "V": {"stufe": "vorlesen", "art": "helfer"}},
        "weichen": {"standard": {"erkennen": ["A"], "uebersetzen": ["T"], "vorlesen": ["V"]}}})"));
    // Marks the benchmark as failed and shows the decoder's text. The return is needed because
    // `*konfig` is read further down.
    if (!konfig) {
        state.SkipWithError(konfig.error().text.c_str());
        return;
    }
    SatzProtokoll protokoll(ZudadavizerKonfig::Pruefen{}, false, "L", std::nullopt,
                            std::make_shared<base::ManualClock>());
    // Fills the log exactly to its own limit, so the benchmark follows if `hoechstens` changes,
    // though its name would not.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(SatzProtokoll::hoechstens); ++i) {
        // Odd numbers go to "hoeren" and even ones to "sprechen", so both directions hold equally
        // many records when the limit is even.
        protokoll.aktualisiere(i % 2 ? "hoeren" : "sprechen", "en", "de", i,
                               [&](SatzProtokoll::Satz& satz) {
                                   fuelle(satz, static_cast<double>(i));
                                   // Must come after fuelle, which sets 212 for every record. The
                                   // remainders spread the values the report works on: record 250
                                   // gets 250 ms and a score of 50, record 450 gets 50 ms and
                                   // again 50.
                                   satz.asrMs = static_cast<double>(i % 400);
                                   satz.vergleichErkennen = "B";
                                   satz.vergleichErkennenChrf = static_cast<double>(i % 100);
                               });
    }
    for (auto _ : state) {
        // Built anew in each iteration from the unchanged log, so constructing the report and
        // encoding it are both in the figure, while filling the log is not.
        const ZudadavizerBericht bericht(protokoll, *konfig, {{"A", "A 1"}}, 1'772'373'909);
        benchmark::DoNotOptimize(bericht.json());
    }
    state.SetLabel("ms je Bericht mit json()");
}
BENCHMARK(Bericht20000Saetze)->Unit(benchmark::kMillisecond);

}  // namespace
