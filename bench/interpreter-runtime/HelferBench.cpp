// One request line out to a helper and its answer back, through the real pipes, threads and
// line coding of HelferProzess; the fake helper answers each line at once.

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "NorvKamera/interpreter/HelferProzess.h"

namespace {

using nlohmann::json;
using tessora::BausteinZustand;
using tessora::HelferProzess;

// The answer counter and the ready flag are shared between the callbacks and the timed loop, and
// every access made while the helper runs holds the one mutex. A round trip ends once the count of
// messages has caught up with the id just sent.
void HelferZeileHinUndZurueck(benchmark::State& state) {
    // By default, writing to a pipe whose reader has exited kills the whole process; ignored, the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    const json skript = json::array({
        {{"aus", {{"typ", "hallo"}, {"protokoll", 1}, {"baustein", "bench"}, {"version", "1"}}}},
        {{"aus", {{"typ", "bereit"}, {"laden_s", 0}}}},
        {{"echo", true}},
    });
    auto prozess = std::make_shared<HelferProzess>(
        "bench de→en", tessora::Stufe::uebersetzen, TESSORA_FAKE_HELFER,
        std::vector<std::string>{skript.dump()}, HelferProzess::Umgebung{});
    std::mutex sperre;
    std::condition_variable bedingung;
    std::int64_t beantwortet = 0;
    bool bereit = false;
    // Both callbacks are set before starte(), so a message or state change that comes early still
    // finds them.
    prozess->onNachricht = [&](const json&) {
        const std::lock_guard lock(sperre);
        ++beantwortet;
        bedingung.notify_one();
    };
    prozess->onZustand = [&](const BausteinZustand& zustand) {
        const std::lock_guard lock(sperre);
        bereit = zustand == BausteinZustand::bereit();
        bedingung.notify_one();
    };
    if (!prozess->starte()) {
        state.SkipWithError("fake-helfer startet nicht");
        return;
    }
    {
        std::unique_lock lock(sperre);
        // The predicate is tested before sleeping, so a helper that became ready before this wait
        // is not missed.
        if (!bedingung.wait_for(lock, std::chrono::seconds(10), [&] { return bereit; })) {
            state.SkipWithError("fake-helfer wird nicht bereit");
            return;
        }
    }
    // Ids count up from 1 in step with the answers: the first line waits for a count of 1. This
    // relies on one message per line sent and none counted before, because the wait tests for
    // equality.
    std::int64_t id = 0;
    for (auto _ : state) {
        prozess->sende({{"typ", "stueck"}, {"id", ++id}, {"text", "Guten Morgen, wir fangen an."}});
        std::unique_lock lock(sperre);
        bedingung.wait(lock, [&] { return beantwortet == id; });
    }
    prozess->stoppe();
}
BENCHMARK(HelferZeileHinUndZurueck)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
