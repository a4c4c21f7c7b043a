// bench_packs: what a pack install and a file checksum cost next to the plain tools. A 256 MiB
// single-file pack is served from disk by an in-process fake server; the loader installs it at
// 1 and 4 parallel parts, and curl fetches the same file from the same server. The loader's
// dateiPruefsumme is timed against sha256sum on the same file. Prints MB/s and the ratios, with
// "ZIEL" lines for scripts/bench (goals: install at 4 parts and checksum at least 0.8 of the tool).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "NorvKamera/packs/PaketAblage.h"
#include "NorvKamera/packs/PaketLader.h"
#include "NorvKamera/packs/Paketverzeichnis.h"
#include "NorvKamera/packs/URLSessionPaketTransport.h"
#include "fake-http/FakeHttpServer.h"

namespace {

using namespace tessora;
namespace fs = std::filesystem;

constexpr std::int64_t groesse = 256LL * 1024 * 1024;

double sekundenSeit(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A ratio to the tool beside its goal (at least 0.8), as scripts/bench gathers it.
void zielZeile(const char* kennzahl, double verhaeltnis) {
    constexpr double ziel = 0.8;
    std::printf("ZIEL %s: %.2f × (Ziel ≥ %.1f ×) %s\n", kennzahl, verhaeltnis, ziel,
                verhaeltnis >= ziel ? "erreicht" : "verfehlt");
}

double mbs(std::int64_t bytes, double sekunden) {
    return static_cast<double>(bytes) / 1e6 / sekunden;
}

// Not compressible and the same on every run.
void schreibeZufall(const fs::path& pfad) {
    std::ofstream schreiben(pfad, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t zustand = 1;
    for (std::int64_t rest = groesse; rest > 0; rest -= static_cast<std::int64_t>(block.size() * 8)) {
        for (std::uint64_t& wert : block) {
            std::uint64_t z = (zustand += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            wert = z ^ (z >> 31);
        }
        schreiben.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

double zeitVon(const std::string& befehl) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(befehl.c_str()) != 0) std::fprintf(stderr, "bench_packs: %s schlug fehl\n", befehl.c_str());
    return sekundenSeit(start);
}

}  // namespace

int main() {
    const fs::path wurzel = fs::temp_directory_path() / ("bench-packs-" + std::to_string(::getpid()));
    fs::remove_all(wurzel);
    Paketverzeichnis::Paket paket;
    paket.id = "bench";
    paket.version = 1;
    paket.art = "erkennen";
    const fs::path quelle = wurzel / "quelle";
    const fs::path datei = quelle / paket.ordnerPfad() / "modell.bin";
    fs::create_directories(datei.parent_path());
    schreibeZufall(datei);
    const auto summe = dateiPruefsumme(datei);
    if (!summe) return 1;
    paket.dateien = {{"modell.bin", groesse, *summe}};
    paket.groesse = groesse;
    paket.sha256 = listenPruefsumme(paket.dateien);

    auto server = std::move(fakehttp::FakeHttpServer::start()).value();
    server->serveFolder(quelle);
    const std::string basis = server->url("/");

    const double curl = zeitVon("curl -s -o " + (wurzel / "curl.bin").string() + " " + basis +
                                paket.ordnerPfad() + "modell.bin");
    std::printf("curl -s -o: %.0f MB/s\n", mbs(groesse, curl));
    for (const int parallel : {1, 4}) {
        PaketLader lader;
        lader.transport = std::make_shared<URLSessionPaketTransport>();
        lader.ablage.ordner = wurzel / ("pakete-" + std::to_string(parallel));
        lader.freierPlatz = [](const fs::path&) { return std::optional<std::int64_t>(); };
        lader.parallel = parallel;
        const auto start = std::chrono::steady_clock::now();
        const auto ergebnis = lader.installiere(paket, basis, 1'000'000, {}, base::CancelToken());
        const double sekunden = sekundenSeit(start);
        if (!ergebnis) {
            std::fprintf(stderr, "bench_packs: %s\n", logDescription(ergebnis.error()).c_str());
            return 1;
        }
        std::printf("installiere parallel %d: %.0f MB/s, %.2f von curl\n", parallel, mbs(groesse, sekunden),
                    curl / sekunden);
        if (parallel == 4) zielZeile("installiere/curl parallel 4", curl / sekunden);
    }

    const auto start = std::chrono::steady_clock::now();
    (void)dateiPruefsumme(datei);
    const double eigen = sekundenSeit(start);
    const double werkzeug = zeitVon("sha256sum " + datei.string() + " > /dev/null");
    std::printf("dateiPruefsumme: %.0f MB/s, sha256sum: %.0f MB/s, %.2f\n", mbs(groesse, eigen),
                mbs(groesse, werkzeug), werkzeug / eigen);
    zielZeile("dateiPruefsumme/sha256sum", werkzeug / eigen);
    server.reset();
    fs::remove_all(wurzel);
    return 0;
}
