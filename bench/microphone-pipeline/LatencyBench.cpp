// Latency from a source to the virtual microphone through the whole microphone path: a private
// session with the plug-in installed as a user would, mic-probe running the pipeline on an
// impulse source of ours with --delay-ms 0, and a capture of our own on the virtual microphone.
// The source stamps an impulse every 0.5 s, the capture stamps its arrival, both in the graph's
// time (ImpulseProbe), 60 s at each forced quantum. Prints median, p99 and max in ms beside the
// quantum. Target: p99 within 30 ms (the plug-in's read distance) + three quanta + 5 ms.

#include <benchmark/benchmark.h>

#include <pipewire/pipewire.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "ImpulseProbe.h"
#include "PipelineSession.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using namespace tessora::microphone::testing;

constexpr auto runTime = 60s;

void SourceToVirtualMicrophoneLatency(benchmark::State& state) {
    const auto quantum = int(state.range(0));
    pw_init(nullptr, nullptr);
    for (auto _ : state) {
        PipelineSession pipeline;
        if (const std::string error = pipeline.start(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        pipeline.joinSession();
        pipeline.forceQuantum(quantum);
        auto probe = pipeline.probe({"--input", "tessora-test-impulse", "--delay-ms", "0",
                                     "--no-default"});
        if (!probe->waitForOut(idleStatus) ||
            !tessora::test::waitUntil([&] { return pipeline.nodes(microphoneUid) == 1; }, 20s,
                                      tessora::test::Sleep{100ms})) {
            state.SkipWithError("mic-probe did not start, or the virtual microphone is missing");
            return;
        }
        ImpulseProbe impulses({.captureTarget = microphoneUid, .period = 0.5});
        if (!impulses.error().empty()) {
            state.SkipWithError(impulses.error().c_str());
            return;
        }
        tessora::test::waitUntil([&] { return pipeline.nodes("tessora-test-impulse") == 1; }, 20s,
                                 tessora::test::Sleep{100ms});
        if (const std::string error = impulses.startCapture(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        if (!probe->waitForErr("Aufnahme von Tessora Testimpuls")) {
            state.SkipWithError("the pipeline did not capture the impulse source");
            return;
        }
        // past the capture's start-up
        std::this_thread::sleep_for(2s);
        const std::size_t skipped = impulses.latencies().size();
        std::this_thread::sleep_for(runTime);
        auto latencies = impulses.latencies();
        latencies.erase(latencies.begin(), latencies.begin() + std::ptrdiff_t(skipped));

        state.counters["quantum"] = quantum;
        state.counters["impulses"] = double(latencies.size());
        state.counters["sent"] = double(impulses.sent());
        state.counters["median_ms"] = percentile(latencies, 0.5);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["max_ms"] = percentile(latencies, 1.0);
        state.counters["target_p99_ms"] = 30 + 3 * 1000.0 * quantum / 48000 + 5;
    }
}
BENCHMARK(SourceToVirtualMicrophoneLatency)
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
