// The listener's costs: handling one ton message of a 1.5 s piece (opening the frame, reading
// the messages, decoding the Opus packets, writing the ring) over a scripted relay socket; and
// Ende-zu-Ende, from the host's stueckTon entry for a 1.5 s piece to the listener's first
// decoded sample in its ring, both on CLOCK_MONOTONIC, over teilen-relay on loopback with a
// real host and a real listener (encoding, the 0.1 s send clock, the relay and decoding).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "EmpfaengerAufbau.h"
#include "RelaisKind.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "base/HostClock.h"

namespace {

using namespace tessora;

void EmpfaengerTon(benchmark::State& state) {
    test::EmpfaengerAufbau a;
    a.verbinde();
    const TeilenNachricht::Ton ton = test::tonStueck(1, 0, 1.5);
    std::uint32_t satz = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = ton;
        t.satz = ++satz;
        const base::Bytes rahmen = a.versiegelt({t});
        a.ziel->r.skip(a.ziel->r.available());
        state.ResumeTiming();
        a.daten(rahmen);
    }
    if (a.m->gesamt().stimmeProben != static_cast<std::int64_t>(state.iterations()) * 72000) {
        state.SkipWithError("not every piece reached the ring");
    }
}
BENCHMARK(EmpfaengerTon)->Unit(benchmark::kMillisecond);

void EndeZuEnde(benchmark::State& state) {
    bench::qtAnwendung();
    bench::RelaisKind relais;
    if (relais.basis().empty()) {
        state.SkipWithError("teilen-relay does not start");
        return;
    }
    const std::string basis = relais.basis();
    using bench::warte;

    std::mutex sperre;
    std::optional<TeilenCode> code;
    auto anbieter = std::make_shared<TeilenAnbieter>(
        TeilenAnbieter::Umgebung{.basis = [basis] { return basis; }});
    anbieter->setzeOnStand([&](const TeilenAnbieter::Stand& s) {
        const std::lock_guard lock(sperre);
        if (s.code) code = s.code;
    });
    anbieter->setzeRichtung(SprachRichtung{"de", "en"});
    anbieter->starte(TeilenAnmeldung{"bench"}, "Anna");
    std::optional<TeilenCode> gefunden;
    if (!warte([&] {
            const std::lock_guard lock(sperre);
            gefunden = code;
            return gefunden.has_value();
        })) {
        state.SkipWithError("the host published no code");
    }

    auto ziel = std::make_shared<test::RingZiel>();
    std::atomic<bool> hoert{false};
    auto mithoerer = TeilenEmpfaenger::erzeuge({.basis = [basis] { return basis; }, .ziel = ziel});
    mithoerer->onStand = [&](const TeilenEmpfaenger::Stand& s) {
        hoert.store(s.phase.art == TeilenEmpfaenger::Stand::Phase::Art::hoert);
    };
    if (gefunden) mithoerer->start(*gefunden);
    if (gefunden && !warte([&] { return hoert.load(); })) {
        state.SkipWithError("the listener was not admitted");
    }

    std::vector<float> stueck(72000);
    for (std::size_t i = 0; i < stueck.size(); ++i) {
        stueck[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
    }
    std::vector<double> zeiten;
    std::int64_t satz = 0;
    for (auto _ : state) {
        if (!hoert.load()) break;
        // A new sentence each time, with an empty ring: its 2 s lead comes first, then the
        // piece's first sample.
        ziel->r.skip(ziel->r.available());
        const std::int64_t erstes = ziel->r.writePos() + 96000;
        ++satz;
        const double t0 = base::HostClock::monotonicSeconds();
        anbieter->satzSteht(satz);
        anbieter->stueckTon(satz, 0, stueck, "Guten Morgen", false);
        anbieter->stueckBeginn(satz, t0);
        if (!warte([&] { return ziel->r.writePos() > erstes; })) {
            state.SkipWithError("a piece did not arrive");
            break;
        }
        const double dauer = base::HostClock::monotonicSeconds() - t0;
        state.SetIterationTime(dauer);
        zeiten.push_back(dauer);
    }
    if (!zeiten.empty()) {
        std::sort(zeiten.begin(), zeiten.end());
        const auto q = [&](double p) {
            return zeiten[std::min(zeiten.size() - 1, static_cast<std::size_t>(p * zeiten.size()))];
        };
        state.counters["p50_ms"] = q(0.5) * 1000;
        state.counters["p95_ms"] = q(0.95) * 1000;
    }
    mithoerer->stop();
    anbieter->beende();
    mithoerer.reset();
    anbieter.reset();
}
BENCHMARK(EndeZuEnde)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
