// The direction's watchdog step, which runs 100 times a second per direction: with nothing
// waiting, and with 64 placed pieces of 64 sentences waiting to sound (ns per step); and one
// statistics line over 5 s of busy figures.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvKamera/interpreter/HandQueue.h"
#include "NorvKamera/interpreter/SkriptFabrik.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "base/JsonReading.h"
#include "base/Log.h"

namespace {

using namespace tessora;

// One module per stage, each the only choice of its stage in the weichen entry. The stage given
// here also decides which factory below builds the module.
constexpr const char* konfigText = R"({"fassung": 2, "paar": "en-de", "kennzeichen": "~/k.png",
    "sprachen": {"de": {"stimme": "anna"}},
    "bausteine": {"A": {"stufe": "erkennen", "art": "skript"},
                  "B": {"stufe": "uebersetzen", "art": "skript"},
                  "C": {"stufe": "vorlesen", "art": "skript"}},
    "weichen": {"standard": {"erkennen": ["A"], "uebersetzen": ["B"], "vorlesen": ["C"]}}})";

// A running direction "hoeren" whose queues only run when pumped and whose clock stands still,
// so after the first step no statistics line is due.
struct Aufbau {
    base::LogCapture capture;  // keeps the lines out of the journal
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>();
    // Filled by the queue callback below, keyed by label; a second queue with the same label would
    // replace the first here, and pumpe() would no longer reach that one.
    std::map<std::string, std::shared_ptr<test::HandQueue>> queues;
    std::map<Stufe, std::unique_ptr<test::SkriptFabrik>> fabriken;
    ZudadavizerKonfig konfig = *decodeZudadavizerKonfig(*base::parseJson(konfigText));
    // Declared last so that this reference is released first, while the maps and the configuration
    // that its callbacks reach through this still exist. For the same reason an Aufbau must stay
    // where it was built.
    std::shared_ptr<ZudadavizerKanal> kanal;

    Aufbau() {
        // Every stage gets its factory before the modules are assigned; otherwise the lookup by
        // stage below would insert a null pointer and call through it.
        for (const Stufe stufe : alleStufen) {
            fabriken[stufe] = std::make_unique<test::SkriptFabrik>(stufe);
        }
        for (const auto& [name, baustein] : konfig.bausteine) {
            test::SkriptFabrik::Vorgabe vorgabe;
            vorgabe.bereitBeimStart = true;
            fabriken[baustein.stufe]->vorgabe(name, vorgabe);
        }
        ZudadavizerKanal::Umgebung umgebung;
        umgebung.uhr = uhr;
        umgebung.fuetterer = false;
        umgebung.fristen = std::make_shared<FristPlanerOhne>();
        umgebung.queue = [this](const std::string& label) {
            auto queue = std::make_shared<test::HandQueue>(label);
            queues[label] = queue;
            return queue;
        };
        // Drops the function it is handed and returns an empty one, so no periodic tick runs and
        // the watchdog step happens only where this file calls it.
        umgebung.takt = [](base::Executor&, double, std::function<void()>) {
            return std::function<void()>();
        };
        // Goes from module name to stage to factory: "B" leads to uebersetzen and that stage's
        // factory. A name missing from the configuration throws.
        const Weiche::Fabrik fabrik = [this](const std::string& name, bool fuerVergleich) {
            return fabriken.at(konfig.bausteine.at(name).stufe)->fabrik()(name, fuerVergleich);
        };
        kanal = *ZudadavizerKanal::erstelle("hoeren", "en", "de", konfig, nullptr, 2.0, false,
                                            fabrik, umgebung);
        (void)kanal->starte();
        kanal->wache();  // the first statistics line
    }

    // Repeats until a whole pass runs nothing, since work on one queue may post to another that
    // this pass has already visited.
    void pumpe() {
        for (bool weiter = true; weiter;) {
            weiter = false;
            // The call stands left of the ||, so a queue is still pumped when an earlier one has
            // already reported work.
            for (auto& [label, queue] : queues) weiter = queue->pumpe() > 0 || weiter;
        }
    }

    struct FristPlanerOhne final : FristPlaner {
        // Discards the callback, so no deadline planned through it ever fires.
        void plane(double, std::function<void()>) override {}
    };
};

void wacheOhneWartendes(benchmark::State& state) {
    Aufbau aufbau;
    for (auto _ : state) aufbau.kanal->wache();
}
BENCHMARK(wacheOhneWartendes);

void wacheMit64WartendenStuecken(benchmark::State& state) {
    Aufbau aufbau;
    // The cast fits because the factories here are all SkriptFabrik; the concrete type is needed
    // to hand in results directly.
    auto uebersetzer =
        std::dynamic_pointer_cast<test::SkriptUebersetzer>(aufbau.kanal->uebersetzen->aktiv());
    for (std::int64_t satz = 0; satz < 64; ++satz) {
        uebersetzer->liefere({satz, {"ein", "Stück"}, true, std::nullopt, 200.0, 30.0});
    }
    // Runs the queued work before timing starts, so the loop measures the waiting pieces and not
    // their placement.
    aufbau.pumpe();
    if (aufbau.kanal->stuecke().size() != 64) state.SkipWithError("nicht 64 Stücke platziert");
    for (auto _ : state) aufbau.kanal->wache();
}
BENCHMARK(wacheMit64WartendenStuecken);

// About what 5 s of a busy direction collect: 40 pieces, 120 spoken words.
void statistikZeile(benchmark::State& state) {
    ZudadavizerKanal::Statistik statistik;
    // 37 and 120 share no factor, so each step from 0 to 119 occurs once, out of order: 1.0,
    // 1.481, 1.962 and so on, up to 2.547.
    for (int i = 0; i < 120; ++i) statistik.abstand.push_back(1.0 + 0.013 * ((i * 37) % 120));
    for (int i = 0; i < 40; ++i) {
        statistik.asrMs.push_back(200 + (i * 17) % 90);
        statistik.mtMs.push_back(40 + (i * 13) % 70);
        statistik.ttsMs.push_back(120 + (i * 11) % 150);
        statistik.lueckenS.push_back(0.01 * (i % 50));
        // The 40 rounds split into 14 at 1.12 (i = 0, 3, … 39) and 26 at 1.0, which add up to the
        // piece count set below.
        statistik.tempo[i % 3 == 0 ? 1.12 : 1.0] += 1;
    }
    statistik.vorlaufS = {2.0, 1.5, 0.0, 0.25};
    statistik.stuecke = 40;
    statistik.segmente = 12;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZudadavizerKanal::statistikZeile(statistik, 2, 1.26, 3.26));
    }
}
BENCHMARK(statistikZeile);

}  // namespace
