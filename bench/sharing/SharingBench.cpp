// The sharing core's costs: the generator of the key exchange, the host's whole step for one
// listener, the channel on a full plaintext, and Opus on a 2 s segment with its real-time factor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "NorvKamera/sharing/OpusDekodierer.h"
#include "NorvKamera/sharing/OpusKodierer.h"
#include "NorvKamera/sharing/TeilenKanal.h"
#include "NorvKamera/sharing/TeilenKrypto.h"
#include "base/Crypto.h"

namespace {

using namespace tessora;
namespace krypto = TeilenKrypto;

// All inputs are fixed once per run: the channel id comes from the code's first three digits, and
// sid is drawn at random at start-up. Every benchmark below shares them, so both ends of a channel
// agree on the same sid.
const base::Bytes code = base::toBytes("482913");
const base::Bytes ci = krypto::kanalKennung("482");
const base::Bytes sid = base::randomBytes(16);
constexpr std::size_t klartextGroesse = 16320;
// Two seconds at 48 kHz, 96000 samples. The 2.0 in the echtzeit counters is this length in
// seconds, so the two must change together.
constexpr std::size_t stueckProben = 2 * 48000;

void Generator(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(krypto::generator(code, ci, sid));
}
BENCHMARK(Generator)->Unit(benchmark::kMicrosecond);

// What the host does on a pake1: generator, Yb, K, ISK and both channel keys.
void AnbieterSchritt(benchmark::State& state) {
    const auto y = krypto::zufall32();
    // The listener's share is made before the loop, from the same generator inputs, so its cost
    // stays out of the measured step.
    const auto ya = krypto::skalarMal(y, krypto::generator(code, ci, sid)).value();
    for (auto _ : state) {
        // A fresh scalar each round, so drawing the random bytes counts as part of the host's
        // step.
        const auto yb = krypto::zufall32();
        const auto g = krypto::generator(code, ci, sid);
        const auto anteil = krypto::skalarMal(yb, g).value();
        const auto k = krypto::skalarMal(yb, ya).value();
        const auto isk = krypto::isk(sid, k, krypto::transkript(ya, {}, anteil, {}));
        benchmark::DoNotOptimize(TeilenKanal::fuerAnbieter(isk, sid));
    }
}
BENCHMARK(AnbieterSchritt)->Unit(benchmark::kMicrosecond);

void Versiegeln(benchmark::State& state) {
    TeilenKanal k = TeilenKanal::fuerAnbieter(base::Bytes(64, 1), sid);
    const base::Bytes klar(klartextGroesse, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(k.seal(klar));
    // Throughput counts plaintext bytes, not the size of the sealed frame.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * klartextGroesse));
}
BENCHMARK(Versiegeln)->Unit(benchmark::kMicrosecond);

void Oeffnen(benchmark::State& state) {
    // Sender and receiver take opposite roles but the same 64-byte key and sid, so the host side
    // can open what the listener side sealed.
    TeilenKanal sender = TeilenKanal::fuerMithoerer(base::Bytes(64, 1), sid);
    const TeilenKanal vorlage = TeilenKanal::fuerAnbieter(base::Bytes(64, 1), sid);
    const base::Bytes rahmen = sender.seal(base::Bytes(klartextGroesse, 0x5A)).value();
    for (auto _ : state) {
        // Every round opens the same frame, so each starts from a copy of the unused channel and
        // nothing an earlier open left behind carries over. The copy is part of the measured time.
        TeilenKanal k = vorlage;
        benchmark::DoNotOptimize(k.open(rahmen));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * klartextGroesse));
}
BENCHMARK(Oeffnen)->Unit(benchmark::kMicrosecond);

std::vector<float> stueck() {
    std::vector<float> s(stueckProben);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The amplitudes add up to at most 0.4, so the mix cannot clip.
        s[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * double(i) / 48000) +
                                  0.1 * std::sin(2 * std::numbers::pi * 1700 * double(i) / 48000));
    }
    return s;
}

void Kodieren(benchmark::State& state) {
    auto kodierer = OpusKodierer::erzeuge();
    const auto s = stueck();
    for (auto _ : state) benchmark::DoNotOptimize(kodierer->kodiere(s));
    // Seconds of audio per second of work.
    state.counters["echtzeit"] = benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Kodieren)->Unit(benchmark::kMillisecond);

void Dekodieren(benchmark::State& state) {
    auto kodierer = OpusKodierer::erzeuge();
    auto dekodierer = OpusDekodierer::erzeuge();
    const auto pakete = kodierer->kodiere(stueck());
    std::vector<float> aus;
    // Room for the whole segment up front; clear() keeps the capacity, so the rounds do not
    // measure the vector growing.
    aus.reserve(stueckProben);
    for (auto _ : state) {
        aus.clear();
        // The decoder is told the segment's length before its first packet, again in each round,
        // because one decoder serves all rounds.
        dekodierer->neuesStueck(stueckProben);
        for (const auto& p : pakete) dekodierer->dekodiere(p, aus);
        benchmark::DoNotOptimize(aus.data());
    }
    // The rate divides the audio seconds by the measured time: 100 rounds in 0.5 s give 200 / 0.5
    // = 400 times real time.
    state.counters["echtzeit"] = benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Dekodieren)->Unit(benchmark::kMillisecond);

}  // namespace
