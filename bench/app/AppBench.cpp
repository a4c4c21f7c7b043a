// What the application model costs the main thread, which also draws the tray and the windows:
//   BM_SliderChange: one slider of the active profile moved on the large 8-profile document,
//     through setSettings and so applySettings. Target: at most 1 ms; encoding and writing the
//     document run on the settings writer's queue, not here.
//   BM_LogStats/0 and /1: one statistics push through logStats in ns, with nobody reading the
//     virtual camera and with one reader (demand 1 from the vcam tests' fake extension).
// The model runs over a user defaults file in a private folder and a camera list without
// cameras; it is never started, so no camera or helper runs.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "LargeSettings.h"
#include "NorvKamera/camera/CameraBackends.h"
#include "NorvKamera/camera/vcam/FakeExtension.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SettingsWriter.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"

namespace {

using namespace tessora;

// A private folder for the defaults file, the socket folder the model finds no camera in, and
// the XDG folders, so the benchmark neither reads nor writes the user's own. Thread: main.
class PrivateFolder {
public:
    PrivateFolder() {
        char pattern[] = "/tmp/app-bench-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            m_path = made;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

PrivateFolder& folder() {
    static PrivateFolder made;
    return made;
}

// The model as the application builds it, over the private folder; no start(). Thread: main.
struct BenchModel {
    std::vector<std::string> steps;
    std::unique_ptr<AppModel> model;

    // `sink`: where the model looks for the virtual camera; by default a folder without one.
    explicit BenchModel(std::optional<VirtualCameraSink::Options> sink = std::nullopt) {
        const std::filesystem::path base = folder().path();
        std::filesystem::create_directories(base / "sockets");
        AppModel::Bauteile teile;
        teile.cameras =
            std::make_shared<CameraBackends>(std::vector<std::shared_ptr<CameraBackend>>{});
        teile.defaults = std::make_shared<base::UserDefaults>(base / "config" / "defaults.json");
        if (sink) {
            teile.sink = *sink;
        } else {
            teile.sink.socketDirectory = (base / "sockets").string();
        }
        teile.installPrefix = "/usr/local";
        teile.executable = "/usr/local/bin/Tessora";
        teile.onStep = [this](const char* step) { steps.emplace_back(step); };
        model = std::make_unique<AppModel>(std::move(teile));
    }
    ~BenchModel() {
        model->settingsWriter().flush();
        model.reset();
        base::MainQueue::drain();
    }
};

void BM_SliderChange(benchmark::State& state) {
    BenchModel bench;
    AppModel& model = *bench.model;
    model.setSettings(bench::largeSettings());
    model.settingsWriter().flush();
    base::MainQueue::drain();
    bench.steps.clear();

    const std::size_t active = model.settings().activeProfileIndex();
    double strength = model.settings().profiles[active].light.strength;
    for (auto _ : state) {
        // What the slider's view does before it assigns: a copy with the one value changed.
        state.PauseTiming();
        AppSettings next = model.settings();
        strength = strength < 0.8 ? strength + 0.001 : 0.5;
        next.profiles[active].light.strength = strength;
        base::MainQueue::drain();
        state.ResumeTiming();

        model.setSettings(std::move(next));
    }
    model.settingsWriter().flush();
    // A slider should push the pipeline configuration alone.
    state.counters["pushes_per_change"] = benchmark::Counter(
        static_cast<double>(bench.steps.size()) / static_cast<double>(state.iterations()));
    state.counters["profiles"] = static_cast<double>(model.settings().profiles.size());
}

void BM_LogStats(benchmark::State& state) {
    const bool reader = state.range(0) > 0;
    std::optional<test::FakeExtension> extension;
    if (reader)
        extension.emplace();
    BenchModel bench(extension ? std::optional(extension->options()) : std::nullopt);
    AppModel& model = *bench.model;
    if (extension) {
        auto sink = extension->connect(
            {test::ourDevice(), camera::PropsMessage{"1", "1280x720@30", "meeting"}});
        if (!sink) {
            state.SkipWithError("keine virtuelle Kamera: die Attrappe antwortet nicht");
            return;
        }
        model.connectSink(std::move(sink), "Messung");
        base::MainQueue::drain();
    }
    if (model.demand() != (reader ? 1 : 0)) {
        state.SkipWithError("unerwarteter Bedarf");
        return;
    }
    PipelineStats stats;
    stats.fps = 30;
    stats.processingMs = 4.2;
    for (auto _ : state) {
        ++stats.sentToSink;
        model.logStats(stats);
    }
    state.counters["demand"] = static_cast<double>(model.demand());
}

BENCHMARK(BM_SliderChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogStats)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    // Before the model reads them: no user folder is touched.
    const std::filesystem::path base = folder().path();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::string value = (base / name).string();
        ::setenv(name, value.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
