// ModelDownload::sha256 on a 256 MiB file (6.4 GB are hashed after a full download), in MB/s;
// the stand-in's 1280 × 720 picture plus its PNG write, in ms.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TessoraKI/Bilderzeugung.h"
#include "TessoraKI/ErsatzBildPaket.h"
#include "TessoraKI/protocol/ModelDownload.h"

namespace {

namespace fs = std::filesystem;

// The static initialiser runs once per process, so both benchmarks share one folder. mkdtemp
// replaces the X's in place, which is why the pattern is a mutable string and not a literal.
fs::path scratch() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tessoraki-bench-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

void sha256File(benchmark::State& state) {
    const fs::path file = scratch() / "modell.bin";
    const std::int64_t size = 256ll << 20;
    // The library may call this function several times while it settles the iteration count; the
    // file stays in the folder, so only the first call writes it. 256 blocks of 1 MiB give the
    // 268435456 bytes that `size` claims.
    if (!fs::exists(file)) {
        std::string block(1 << 20, '\0');
        // Multiplied first, then reduced: 0, 131, 11 (262 - 251) and so on, repeating after 251
        // bytes.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 % 251);
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 256; ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    for (auto _ : state) benchmark::DoNotOptimize(tessora::ki::ModelDownload::sha256(file));
    state.SetBytesProcessed(state.iterations() * size);
    // The counter is multiplied by the iterations and divided by the time, so it holds one pass:
    // 268.4 decimal megabytes.
    state.counters["MB_s"] = benchmark::Counter(double(size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, so that waiting for the disk counts as well as computing.
BENCHMARK(sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

void standInPicture(benchmark::State& state) {
    tessora::ki::ErsatzBildPaket paket;
    tessora::ki::ErzeugenEinstellungen e;
    e.prompt = "Ein ruhiger Raum mit Pflanzen";
    e.breite = 1280;
    e.hoehe = 720;
    // A fixed seed and prompt keep the request the same in every iteration.
    e.seed = 42;
    const fs::path out = scratch() / "b.png";
    for (auto _ : state) {
        auto bild = paket.erzeuge(e);
        benchmark::DoNotOptimize(tessora::ki::schreibePNG(*bild, out, paket.digitalSourceType(), paket.creatorTool()));
    }
}
BENCHMARK(standInPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
