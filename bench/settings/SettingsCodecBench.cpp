// The settings document is encoded and written on every change and decoded once per start:
// encode time, decode time and size of a large one (8 profiles with 100 terms each, 6 signs, a
// mask with 6 areas and 500 brush points).

#include <string>

#include <benchmark/benchmark.h>

#include "LargeSettings.h"
#include "NorvKamera/core/AppSettings.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace {

using namespace tessora;

void encodeDocument(benchmark::State& state) {
    const AppSettings settings = bench::largeSettings();
    std::size_t size = 0;
    for (auto _ : state) {
        const auto text = base::encodeStored(encode(settings));
        if (!text) {
            state.SkipWithError("nicht codierbar");
            return;
        }
        size = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void decodeDocument(benchmark::State& state) {
    const auto text = base::encodeStored(encode(bench::largeSettings()));
    if (!text) {
        state.SkipWithError("nicht codierbar");
        return;
    }
    for (auto _ : state) {
        const auto parsed = base::parseJson(*text);
        base::DecodeContext context;
        auto settings = decodeAppSettings(*parsed, context);
        if (!settings || settings->profiles.size() != 8) {
            state.SkipWithError("nicht lesbar");
            return;
        }
        benchmark::DoNotOptimize(settings->profiles.data());
    }
    state.counters["bytes"] = static_cast<double>(text->size());
}

BENCHMARK(encodeDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
