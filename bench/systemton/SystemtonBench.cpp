// The system-audio tap's two hot paths: the capture callback (Verarbeiter) on one 1024-frame
// interleaved stereo block at 48 kHz, with and without the 48 kHz original ring (target: 40 µs
// or less per block), and SystemtonTreffer matching a busy graph of 200 output streams from 40
// programs against 19 prefixes, as every start and every stream change of a tap does.

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvKamera/speech/Programmkennung.h"
#include "NorvKamera/speech/SystemtonQuelle.h"
#include "NorvKamera/speech/SystemtonTreffer.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace {

using namespace tessora;

constexpr std::size_t frames = 1024;

void verarbeiterBlock(benchmark::State& state) {
    const bool mitOriginal = state.range(0) != 0;
    auto erkennung = std::make_shared<TonRing>(1 << 16);
    auto original = mitOriginal ? std::make_shared<TonRing>(1 << 17) : nullptr;
    SystemtonQuelle::Verarbeiter verarbeiter(48000, erkennung, original);
    std::mt19937 zufall(5);
    std::normal_distribution<float> rauschen(0.0f, 0.1f);
    std::vector<float> stereo(2 * frames);
    for (float& s : stereo) s = rauschen(zufall);
    const SystemtonQuelle::Verarbeiter::Puffer puffer{
        stereo.data(), std::uint32_t(stereo.size() * sizeof(float)), 2};
    for (auto _ : state) {
        verarbeiter.verarbeite(&puffer, 1);
        benchmark::ClobberMemory();
        // the readers keep up, so every block is written, not dropped
        erkennung->skip(std::int64_t(frames));
        if (original) original->skip(std::int64_t(frames));
    }
    state.counters["x_realtime"] = benchmark::Counter(
        double(state.iterations()) * double(frames) / 48000, benchmark::Counter::kIsRate);
}
BENCHMARK(verarbeiterBlock)->ArgName("original")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// 40 programs with 5 output streams each: half native clients (pid on the client), half pulse
// streams (keys on the node), some with a Flatpak app id, plus sinks and input streams.
platform::GraphSnapshot volleGrafik() {
    platform::GraphSnapshot snapshot;
    snapshot.connected = true;
    std::uint32_t id = 100;
    for (int programm = 0; programm < 40; ++programm) {
        const std::string pid = std::to_string(2000 + programm);
        const std::string kennung = "org.bench.programm" + std::to_string(programm);
        const bool pulse = programm % 2 == 1;
        const std::uint32_t client = id++;
        platform::GraphProps clientProps{{"pipewire.sec.pid", pulse ? "900" : pid}};
        if (pulse) clientProps.emplace("client.api", "pipewire-pulse");
        if (programm % 5 == 0) clientProps.emplace("pipewire.access.portal.app_id", kennung);
        snapshot.clients.push_back({client, clientProps});
        for (int stream = 0; stream < 5; ++stream) {
            platform::GraphNode node;
            node.id = id++;
            node.client = client;
            node.props = {{"media.class", "Stream/Output/Audio"},
                          {"application.name", "Programm " + std::to_string(programm)},
                          {"application.process.binary", "programm" + std::to_string(programm)},
                          {"node.name", kennung + "." + std::to_string(stream)}};
            if (pulse) {
                node.props.emplace("application.process.id", pid);
                node.props.emplace("client.api", "pipewire-pulse");
            } else {
                node.props.emplace("application.id", kennung);
            }
            snapshot.nodes.push_back(std::move(node));
        }
        platform::GraphNode eingang;
        eingang.id = id++;
        eingang.client = client;
        eingang.props = {{"media.class", "Stream/Input/Audio"}, {"application.id", kennung}};
        snapshot.nodes.push_back(std::move(eingang));
    }
    return snapshot;
}

void trefferAbgleich(benchmark::State& state) {
    const platform::GraphSnapshot snapshot = volleGrafik();
    // 18 prefixes that name no program here and one that names one of them
    std::vector<std::string> praefixe;
    for (int i = 0; i < 18; ++i) praefixe.push_back("com.andere.konferenz" + std::to_string(i));
    praefixe.push_back("org.bench.programm16");
    const ProgrammAliase& aliase = ProgrammAliase::eingebaut();
    for (auto _ : state) {
        auto treffer = systemtonTreffer(snapshot, praefixe, aliase);
        benchmark::DoNotOptimize(treffer);
    }
}
BENCHMARK(trefferAbgleich)->Unit(benchmark::kMicrosecond);

}  // namespace
