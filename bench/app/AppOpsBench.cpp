// What the model's terms operations cost the main thread:
//   BM_AktuelleBegriffe: the terms in effect for a profile of 100 own terms (two aliases each,
//     a fifth with umlauts) and a running meeting of 30 names, as every terms push computes it.
//     Target: at most 500 µs (printed as ziel_us beside the time).
//   BM_Zusammenfuehren: 500 imported terms (a fifth repeating own terms in another case and
//     with a new alias) merged into 100, in ms.
// The model runs over in-memory user defaults, no cameras, a microphone ring of its own and the
// XDG folders in a private folder; it is never started.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "NorvKamera/camera/CameraBackends.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SettingsWriter.h"
#include "NorvKamera/terms/Begriff.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"
#include "microphone-ring/TestRing.h"

namespace {

using namespace tessora;

std::filesystem::path& privateFolder() {
    static std::filesystem::path folder = [] {
        char pattern[] = "/tmp/app-ops-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return made ? std::filesystem::path(made) : std::filesystem::path();
    }();
    return folder;
}

// "Begriff 7 Ölwanne" with the aliases "Begriff7", "begriff-7 oelwanne" ...
std::vector<Begriff> ownTerms(int count) {
    std::vector<Begriff> terms;
    for (int i = 0; i < count; ++i) {
        Begriff term;
        const std::string word = i % 5 == 0 ? "Ölwanne Süd" : "Cluster Node";
        term.schreibung = "Begriff " + std::to_string(i) + " " + word;
        term.aliase = {"Begriff" + std::to_string(i), "begriff-" + std::to_string(i) + " x"};
        if (i % 4 == 0) term.sprache = "de-DE";
        terms.push_back(std::move(term));
    }
    return terms;
}

std::vector<std::string> meetingNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back((i % 3 == 0 ? "Jürgen  Müller-" : "Anna Schmidt-") + std::to_string(i));
    return names;
}

void BM_AktuelleBegriffe(benchmark::State& state) {
    const std::filesystem::path base = privateFolder();
    std::filesystem::create_directories(base / "sockets");
    // A ring of its own, never the one a running app feeds.
    const testing::TestRingName ring;
    AppModel::Bauteile teile;
    teile.cameras = std::make_shared<CameraBackends>(std::vector<std::shared_ptr<CameraBackend>>{});
    teile.defaults =
        std::shared_ptr<base::UserDefaults>(new base::UserDefaults(base::UserDefaults::inMemory()));
    teile.sink.socketDirectory = (base / "sockets").string();
    teile.installPrefix = "/usr/local";
    teile.executable = "/usr/local/bin/Tessora";
    teile.microphoneRing = ring.str();
    auto model = std::make_unique<AppModel>(std::move(teile));

    Profile profile = model->activeProfile();
    profile.begriffe = ownTerms(100);
    profile.kalenderNamen = true;
    model->setActiveProfile(std::move(profile));
    // Ends long after the run.
    model->setKalenderSitzung(KalenderSitzung{meetingNames(30), 4'000'000'000.0});
    base::MainQueue::drain();

    std::size_t terms = 0;
    for (auto _ : state) {
        const Vokabular vokabular = model->aktuelleBegriffe();
        terms = vokabular.begriffe.size();
        benchmark::DoNotOptimize(terms);
    }
    state.counters["begriffe"] = static_cast<double>(terms);
    state.counters["ziel_us"] = 500;

    model->settingsWriter().flush();
    model.reset();
    base::MainQueue::drain();
}

void BM_Zusammenfuehren(benchmark::State& state) {
    const std::vector<Begriff> existing = ownTerms(100);
    std::vector<Begriff> imported;
    for (int i = 0; i < 500; ++i) {
        Begriff term;
        if (i % 5 == 0) {
            term.schreibung = "BEGRIFF " + std::to_string(i / 5) + (i / 5 % 5 == 0 ? " ölwanne süd" : " cluster-node");
            term.aliase = {"Neu " + std::to_string(i)};
        } else {
            term.schreibung = "Import " + std::to_string(i) + " Lösung";
            term.aliase = {"Imp " + std::to_string(i)};
        }
        imported.push_back(std::move(term));
    }
    int added = 0;
    int updated = 0;
    for (auto _ : state) {
        const Begriff::Zusammenfuehrung result = Begriff::zusammenfuehren(existing, imported);
        added = result.neu;
        updated = result.ergaenzt;
        benchmark::DoNotOptimize(result.begriffe.data());
    }
    state.counters["neu"] = added;
    state.counters["ergaenzt"] = updated;
}

BENCHMARK(BM_AktuelleBegriffe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zusammenfuehren)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Before the model reads them: no user folder is touched.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::string value = (privateFolder() / name).string();
        ::setenv(name, value.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(privateFolder(), ignored);
    return 0;
}
