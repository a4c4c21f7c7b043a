// The host's send clock: one tick with 10 confirmed listeners and 400 queued messages each
// (sealing and handing every batch to the relay connection), over a scripted relay socket; and
// the host queue's CPU share with 1, 5 and 10 real listeners over teilen-relay on loopback, the
// process pinned to one core, a continuous voice in 1.5 s pieces at real-time pace.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

#include "AnbieterAufbau.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"
#include "RelaisKind.h"
#include "base/SerialQueue.h"

namespace {

using namespace tessora;

void TaktSchlag(benchmark::State& state) {
    test::AnbieterAufbau a;
    a.teile();
    for (std::uint8_t nr = 1; nr <= 10; ++nr) a.verbinde(nr);
    if (a.a->verbundene() != 10) {
        state.SkipWithError("the listeners did not confirm");
        return;
    }
    std::int64_t satz = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A rested budget, so the tick sends to every listener; the clock's own tick runs first.
        a.uhr.advance(1);
        a.queue.pump();
        for (int i = 0; i < 400; ++i) a.a->satzSteht(++satz);
        a.queue.pump();
        a.socket().daten.clear();
        state.ResumeTiming();
        a.a->taktSchlag();
    }
    if (a.a->wartend(10) != 0) state.SkipWithError("a queue was not sent");
    state.counters["mithoerer"] = 10;
}
BENCHMARK(TaktSchlag)->Unit(benchmark::kMicrosecond);

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void MithoererJeKern(benchmark::State& state) {
    const auto anzahl = static_cast<std::size_t>(state.range(0));
    // One core for the whole process: the host, the listeners, the sockets and the relay's
    // child keep to their own (the child is started before the pinning).
    bench::qtAnwendung();
    bench::RelaisKind relais;
    if (relais.basis().empty()) {
        state.SkipWithError("teilen-relay does not start");
        return;
    }
    cpu_set_t vorher;
    sched_getaffinity(0, sizeof vorher, &vorher);
    int kern = 0;
    while (kern < CPU_SETSIZE && !CPU_ISSET(kern, &vorher)) ++kern;
    cpu_set_t eins;
    CPU_ZERO(&eins);
    CPU_SET(kern, &eins);
    sched_setaffinity(0, sizeof eins, &eins);

    const std::string basis = relais.basis();
    base::SerialQueue queue(TeilenAnbieter::queueLabel);
    std::mutex sperre;
    std::optional<TeilenCode> code;
    std::atomic<std::size_t> mithoerer{0};
    auto anbieter = std::make_shared<TeilenAnbieter>(
        TeilenAnbieter::Umgebung{.basis = [basis] { return basis; }, .queue = &queue});
    anbieter->setzeOnStand([&](const TeilenAnbieter::Stand& s) {
        const std::lock_guard lock(sperre);
        if (s.code) code = s.code;
        mithoerer = s.mithoerer.size();
    });
    anbieter->setzeRichtung(SprachRichtung{"de", "en"});
    anbieter->starte(TeilenAnmeldung{"bench"}, "Anna");
    std::vector<std::shared_ptr<TeilenEmpfaenger>> hoerer;
    std::vector<std::shared_ptr<test::RingZiel>> ziele;
    for (std::size_t i = 0; i < anzahl; ++i) {
        std::optional<TeilenCode> jetzt;
        if (!bench::warte([&] {
                const std::lock_guard lock(sperre);
                jetzt = code;
                return jetzt.has_value();
            })) {
            state.SkipWithError("the host published no code");
            break;
        }
        ziele.push_back(std::make_shared<test::RingZiel>());
        hoerer.push_back(TeilenEmpfaenger::erzeuge({.basis = [basis] { return basis; }, .ziel = ziele.back()}));
        hoerer.back()->start(*jetzt);
        if (!bench::warte([&] { return mithoerer.load() == i + 1; })) {
            state.SkipWithError("a listener was not admitted");
            break;
        }
    }

    std::vector<float> stueck(72000);
    for (std::size_t i = 0; i < stueck.size(); ++i) {
        stueck[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000));
    }
    constexpr int stuecke = 4;
    double anteil = 0;
    for (auto _ : state) {
        double cpuStart = 0;
        queue.sync([&] { cpuStart = threadCpu(); });
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < stuecke; ++k) {
            const auto faellig = start + std::chrono::milliseconds(1500 * k);
            bench::warte([&] { return std::chrono::steady_clock::now() >= faellig; }, std::chrono::seconds(10));
            anbieter->satzSteht(k);
            anbieter->stueckTon(k, 0, stueck, "Stück", false);
            anbieter->stueckBeginn(k, base::HostClock::monotonicSeconds());
            anbieter->uebersetzt(k, "Stück");
            anbieter->satzGehoert(k);
        }
        const auto ende = start + std::chrono::milliseconds(1500 * stuecke);
        bench::warte([&] { return std::chrono::steady_clock::now() >= ende; }, std::chrono::seconds(10));
        double cpuEnde = 0;
        queue.sync([&] { cpuEnde = threadCpu(); });
        const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        anteil = (cpuEnde - cpuStart) / wand;
        state.SetIterationTime(wand);
    }
    state.counters["mithoerer"] = static_cast<double>(anzahl);
    state.counters["cpu_anteil_%"] = anteil * 100;
    // What one core could serve at this cost per listener.
    state.counters["mithoerer_je_kern"] = anteil > 0 ? static_cast<double>(anzahl) / anteil : 0;

    for (auto& h : hoerer) h->stop();
    anbieter->beende();
    bench::warte([] { return false; }, std::chrono::seconds(1));
    anbieter.reset();
    hoerer.clear();
    queue.stop();
    sched_setaffinity(0, sizeof vorher, &vorher);
}
BENCHMARK(MithoererJeKern)->Arg(1)->Arg(5)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
