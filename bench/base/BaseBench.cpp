// Throughput of the base routines that sit on hot paths: hashing streamed pack files, the AEAD of
// shared audio frames, and encoding the settings document on every change.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "base/Aead.h"
#include "base/Digest.h"
#include "base/JsonWriter.h"

namespace {

using namespace tessora::base;

void Sha256Stream(benchmark::State& state) {
    const Bytes chunk(static_cast<std::size_t>(state.range(0)), 0x5a);
    Sha256 hasher;
    for (auto _ : state) {
        hasher.update(chunk);
    }
    benchmark::DoNotOptimize(hasher.finish());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Sha256Stream)->Arg(64 * 1024)->Arg(1024 * 1024);

void ChaChaSealFrame(benchmark::State& state) {
    const Bytes key(32, 1), nonce(12, 2), aad;
    const Bytes frame(static_cast<std::size_t>(state.range(0)), 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chacha20poly1305::seal(key, nonce, frame, aad));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 20 ms of 48 kHz Opus is well under a kilobyte; 4 KiB covers raw float frames too
BENCHMARK(ChaChaSealFrame)->Arg(160)->Arg(4096);

void EncodeStoredDocument(benchmark::State& state) {
    nlohmann::ordered_json document;
    document["profileFormat"] = 3;
    for (int p = 0; p < 8; ++p) {
        nlohmann::ordered_json profile;
        profile["id"] = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
        profile["name"] = "Standard";
        profile["backdrop"] = {{"path", "/home/user/Bilder/hintergrund.png"}, {"blur", 0.35}};
        for (int t = 0; t < 50; ++t) {
            profile["begriffe"].push_back({{"text", "Begriff"}, {"gewicht", 1.5}});
        }
        document["profiles"].push_back(profile);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeStored(document));
    }
}
BENCHMARK(EncodeStoredDocument);

}  // namespace
