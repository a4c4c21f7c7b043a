// The system speech engines against their goals, on about 15 s of espeak-ng speech (Rede.h):
// - pocketsphinx's real-time factor on one core (goal 0.5 or less);
// - Apertium ms per sentence in a running session (goal 50 ms or less) and, for comparison, per
//   call of `apertium -u eng-spa`, which loads every transducer anew;
// - espeak-ng's real-time factor (goal 0.05 or less) and Vorleser::sprich ms for ten words;
// - phrase end → first translated sound: 10 ms blocks paced in real time into AppleErkenner, each
//   final through AppleUebersetzer, the piece through AppleStimme::sprich, from the feeding of a
//   sentence's last audible sample to the samples coming back (goal 1.0 s or less).
// Thread: the benchmark's main thread feeds and waits; the engines run on their own threads.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvKamera/interpreter/Quantil.h"
#include "NorvKamera/speech/ApertiumDienst.h"
#include "NorvKamera/speech/AppleErkenner.h"
#include "NorvKamera/speech/AppleStimme.h"
#include "NorvKamera/speech/AppleUebersetzer.h"
#include "NorvKamera/speech/PocketsphinxAnalyse.h"
#include "NorvKamera/speech/Sprachsynthese.h"
#include "NorvKamera/speech/Vorleser.h"
#include "Rede.h"
#include "base/HostClock.h"

namespace {

using namespace tessora;
using bench::rede;
using bench::Rede;

double jetzt() { return base::HostClock::monotonicSeconds(); }

// Pins the calling thread, and the threads it starts meanwhile, to the CPU it runs on.
class EinKern {
public:
    EinKern() {
        m_gehalten = sched_getaffinity(0, sizeof m_vorher, &m_vorher) == 0;
        cpu_set_t einer;
        CPU_ZERO(&einer);
        CPU_SET(std::max(0, sched_getcpu()), &einer);
        if (m_gehalten) sched_setaffinity(0, sizeof einer, &einer);
    }
    ~EinKern() {
        if (m_gehalten) sched_setaffinity(0, sizeof m_vorher, &m_vorher);
    }
    EinKern(const EinKern&) = delete;
    EinKern& operator=(const EinKern&) = delete;

private:
    cpu_set_t m_vorher{};
    bool m_gehalten = false;
};

// Empty once the block is bereit, else what keeps it from being so.
std::string warteBereit(const Baustein& baustein, double sekunden) {
    const double ende = jetzt() + sekunden;
    for (;;) {
        const BausteinZustand zustand = baustein.zustand();
        if (zustand.fall == BausteinZustand::Fall::bereit) return {};
        if (zustand.fall != BausteinZustand::Fall::startet)
            return baustein.kennung() + ": " + zustand.grund;
        if (jetzt() >= ende) return baustein.kennung() + " nicht bereit";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

constexpr std::size_t block = 160;  // 10 ms at 16 kHz

// The 10 ms block holding the last sample before stream index `ende`.
std::size_t endBlock(std::int64_t ende) {
    return static_cast<std::size_t>(std::max<std::int64_t>(ende - 1, 0)) / block;
}

std::string zusammen(const std::vector<std::string>& woerter) {
    std::string text;
    for (const std::string& wort : woerter) text += (text.empty() ? "" : " ") + wort;
    return text;
}

// The whole speech through the analyser as fast as it decodes; manual time is the decoding alone
// (loading the model, about 1.4 s, is left out).
void pocketsphinxEchtzeitfaktor(benchmark::State& state) {
    const Rede& r = rede();
    if (!r.fehler.empty()) return state.SkipWithError(r.fehler.c_str());
    const EinKern kern;
    double dekodiert = 0;
    std::size_t woerter = 0;
    for (auto _ : state) {
        PocketsphinxAnalyse analyse("bench");
        if (auto fehler = analyse.bereite(AnalyseModul::sprache, "en-US"))
            return state.SkipWithError(fehler->c_str());
        const double start = jetzt();
        analyse.starte();
        for (std::size_t pos = 0; pos < r.proben.size(); pos += AppleErkenner::portion) {
            analyse.warteAufPlatz();
            const std::size_t n = std::min(AppleErkenner::portion, r.proben.size() - pos);
            AnalyseEingabe eingabe;
            eingabe.i.reserve(n);
            for (std::size_t i = pos; i < pos + n; ++i)
                eingabe.i.push_back(analyseInt16(r.proben[i]));
            eingabe.start = static_cast<std::int64_t>(pos);
            analyse.gib(std::move(eingabe));
        }
        analyse.beende();
        woerter = 0;
        const auto zaehle = [&] {
            while (auto ergebnis = analyse.naechstes())
                if (ergebnis->final) woerter += ergebnis->laeufe.size();
        };
        zaehle();
        analyse.finalisiere();
        zaehle();
        const double dauer = jetzt() - start;
        state.SetIterationTime(dauer);
        dekodiert += dauer;
    }
    state.counters["audio_s"] = r.dauerS();
    state.counters["woerter"] = static_cast<double>(woerter);
    state.counters["echtzeitfaktor"] =
        dekodiert / (static_cast<double>(state.iterations()) * r.dauerS());
}
BENCHMARK(pocketsphinxEchtzeitfaktor)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

// One sentence per iteration through a session started (and warmed up) once.
void apertiumSitzung(benchmark::State& state) {
    const Rede& r = rede();
    if (!r.fehler.empty()) return state.SkipWithError(r.fehler.c_str());
    ApertiumDienst dienst;
    auto sitzung = dienst.sitzung("en", "es", false);
    if (!sitzung) return state.SkipWithError(sitzung.error().c_str());
    (void)(*sitzung)->uebersetze("This is a test.");
    std::size_t i = 0;
    for (auto _ : state) {
        auto text = (*sitzung)->uebersetze(r.saetze[i++ % r.saetze.size()]);
        if (!text) return state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(apertiumSitzung)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same sentences, one `apertium -u eng-spa` process each.
void apertiumAufruf(benchmark::State& state) {
    const Rede& r = rede();
    if (!r.fehler.empty()) return state.SkipWithError(r.fehler.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        std::string fehler;
        auto text = bench::fuehreAus("apertium", {"-u", "eng-spa"},
                                     r.saetze[i++ % r.saetze.size()] + "\n", fehler);
        if (!fehler.empty()) return state.SkipWithError(fehler.c_str());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(apertiumAufruf)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// One sentence per iteration at the normal rate; the factor is synthesis time over spoken time.
void espeakEchtzeitfaktor(benchmark::State& state) {
    const Rede& r = rede();
    if (!r.fehler.empty()) return state.SkipWithError(r.fehler.c_str());
    Sprachsynthese& synthese = Sprachsynthese::shared();
    const auto stimme = synthese.stimmeFuer("en");
    if (!stimme) return state.SkipWithError("keine Stimme für en");
    double gesprochen = 0;
    double gerechnet = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        auto sammler = std::make_shared<Sprachsynthese::Sammler>();
        const double start = jetzt();
        synthese.sprich(sammler, r.saetze[i++ % r.saetze.size()], stimme->kennung, 0.5f);
        if (!sammler->ende.try_acquire_for(std::chrono::seconds(10)))
            return state.SkipWithError("espeak-ng antwortet nicht");
        const double dauer = jetzt() - start;
        state.SetIterationTime(dauer);
        gerechnet += dauer;
        const std::lock_guard lock(sammler->sperre);
        if (sammler->hz > 0)
            gesprochen += static_cast<double>(sammler->proben.size()) / sammler->hz;
    }
    state.counters["audio_s"] = gesprochen;
    state.counters["echtzeitfaktor"] = gesprochen > 0 ? gerechnet / gesprochen : 0;
}
BENCHMARK(espeakEchtzeitfaktor)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten words through the read-aloud: synthesis, trimming, 48 kHz and the pause.
void vorleserSprich(benchmark::State& state) {
    const auto stimme = Sprachsynthese::shared().stimmeFuer("en");
    if (!stimme) return state.SkipWithError("keine Stimme für en");
    const auto vorleser = Vorleser::erstelle(stimme->kennung, std::string("en"));
    if (!vorleser) return state.SkipWithError("kein Vorleser für en");
    const std::string zehnWoerter = "Send me the report about the new project by Friday.";
    for (auto _ : state) {
        auto ergebnis = vorleser->sprich(zehnWoerter, 0.5f);
        if (!ergebnis) return state.SkipWithError("Vorleser antwortet nicht");
        benchmark::DoNotOptimize(ergebnis);
    }
}
BENCHMARK(vorleserSprich)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole road of a heard sentence on the system engines, fed as a live source would.
void satzendeBisTon(benchmark::State& state) {
    const Rede& r = rede();
    if (!r.fehler.empty()) return state.SkipWithError(r.fehler.c_str());
    constexpr std::size_t nachlauf = 100;  // 1 s of silence after the speech
    const std::size_t bloecke = (r.proben.size() + block - 1) / block + nachlauf;
    std::vector<double> latenzen;

    for (auto _ : state) {
        // Without the locale reservation: it hops to a Qt main loop this program does not run,
        // and the recogniser then loads its own decoder, as it does when nothing is reserved.
        static const base::SystemClock uhr;
        auto erkenner = AppleErkenner::erstelle("bench", "apple-sprache", "en",
                                                std::string("en-US"), {}, uhr, nullptr);
        auto uebersetzer = AppleUebersetzer::erstelle("bench", "en", "es", "en-US", "es-ES",
                                                      "Systemübersetzung en→es",
                                                      std::make_shared<ApertiumDienst>());
        ZudadavizerKonfig::Sprache spanisch;
        spanisch.stimme = "roa/es";
        spanisch.locale = "es";
        auto stimme = AppleStimme::erstelle("bench", spanisch);
        if (!stimme) return state.SkipWithError(stimme.error().text.c_str());

        // Shared with the callbacks, which may still run on the engines' threads after stoppe.
        struct Lauf {
            explicit Lauf(std::size_t bloecke) : gefuettert(bloecke) {}
            std::vector<std::atomic<double>> gefuettert;  // host time each block was fed
            std::mutex sperre;
            std::int64_t saetze = 0;
            std::map<std::int64_t, std::size_t> phrasenEnde;  // final's number → block index
            std::set<std::size_t> vergeben;  // the spoken sentences already timed
            std::map<std::int64_t, double> latenz;  // final's number → seconds
        };
        const auto lauf = std::make_shared<Lauf>(bloecke);
        const std::weak_ptr<AppleUebersetzer> schwach = uebersetzer;

        // The phrase a final belongs to is the last sentence whose last audible sample was fed
        // before the final came; the recogniser's own times are not needed for that. Only the
        // first final after a sentence's end is timed: a later one (a sentence cut in two) is
        // translated but neither spoken nor timed.
        erkenner->setOnErkennung([lauf, schwach, &r](const Erkennung& erkennung) {
            if (!erkennung.final || erkennung.woerter.empty()) return;
            std::int64_t nummer = 0;
            {
                const std::lock_guard lock(lauf->sperre);
                nummer = ++lauf->saetze;
                for (std::size_t i = r.sprachEnde.size(); i-- > 0;) {
                    const std::size_t letzter = endBlock(r.sprachEnde[i]);
                    if (lauf->gefuettert[letzter].load() == 0) continue;
                    if (lauf->vergeben.insert(i).second) lauf->phrasenEnde[nummer] = letzter;
                    break;
                }
            }
            if (auto uebersetzer = schwach.lock()) uebersetzer->nimm(erkennung, nummer);
        });
        uebersetzer->setOnStueck([lauf, sprecher = *stimme](const UebersetztesStueck& stueck) {
            {
                const std::lock_guard lock(lauf->sperre);
                if (lauf->latenz.contains(stueck.satz) || !lauf->phrasenEnde.contains(stueck.satz))
                    return;
            }
            const auto ton = sprecher->sprich(zusammen(stueck.woerter), 1.0);
            const double zurueck = jetzt();
            if (!ton || ton->proben.empty()) return;
            const std::lock_guard lock(lauf->sperre);
            lauf->latenz[stueck.satz] =
                zurueck - lauf->gefuettert[lauf->phrasenEnde[stueck.satz]].load();
        });

        if (!erkenner->starte() || !uebersetzer->starte() || !(*stimme)->starte())
            return state.SkipWithError("ein Baustein startet nicht");
        for (const Baustein* baustein : {static_cast<const Baustein*>(erkenner.get()),
                                         static_cast<const Baustein*>(uebersetzer.get()),
                                         static_cast<const Baustein*>(stimme->get())})
            if (const std::string fehler = warteBereit(*baustein, 30); !fehler.empty())
                return state.SkipWithError(fehler.c_str());

        const double start = jetzt();
        std::vector<float> stille(block, 0.0f);
        for (std::size_t k = 0; k < bloecke; ++k) {
            // A live block is there only once its 10 ms have passed.
            std::this_thread::sleep_until(
                std::chrono::steady_clock::now() +
                std::chrono::duration<double>(start + 0.01 * static_cast<double>(k + 1) - jetzt()));
            const std::size_t pos = k * block;
            const float* proben = pos < r.proben.size() ? r.proben.data() + pos : stille.data();
            const std::size_t n =
                pos < r.proben.size() ? std::min(block, r.proben.size() - pos) : block;
            const double zeit = jetzt();
            lauf->gefuettert[k].store(zeit);
            erkenner->fuettere(proben, static_cast<std::int64_t>(n), zeit);
        }
        // The last sentence's sound may still be on its way.
        for (const double bis = jetzt() + 10; jetzt() < bis;) {
            {
                const std::lock_guard lock(lauf->sperre);
                if (lauf->vergeben.size() == r.sprachEnde.size() &&
                    lauf->latenz.size() == lauf->phrasenEnde.size())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        erkenner->stoppe();
        uebersetzer->stoppe();
        (*stimme)->stoppe();
        erkenner->setOnErkennung({});
        uebersetzer->setOnStueck({});
        state.SetIterationTime(jetzt() - start);

        const std::lock_guard lock(lauf->sperre);
        for (const auto& [satz, sekunden] : lauf->latenz) latenzen.push_back(sekunden);
        state.counters["saetze"] = static_cast<double>(lauf->saetze);
    }
    state.counters["gemessen"] = static_cast<double>(latenzen.size());
    state.counters["median_s"] = quantil(latenzen, 0.5);
    state.counters["max_s"] =
        latenzen.empty() ? 0 : *std::max_element(latenzen.begin(), latenzen.end());
}
BENCHMARK(satzendeBisTon)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
