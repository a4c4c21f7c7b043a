// The transcript's per-frame and per-sentence costs: the badge composited into a 1280×720 frame
// as the output stage does it (pool buffer, copy, composite), the badge's picture from its cache,
// and one journal replace as the writer does it after every change of its held-back lines
// (goal: at most 200 µs).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

#include "NorvKamera/camera/ImageComposite.h"
#include "NorvKamera/transcript/TranskriptJournal.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "base/PixelBufferViews.h"

namespace {

using namespace tessora;

// Fonts need a GUI application; one, without a screen, for the whole program.
void guiApp() {
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_transcript";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

void SchildUeberBild1280x720(benchmark::State& state) {
    guiApp();
    TranskriptSchild schild;
    cv::Mat kamera(720, 1280, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    for (auto _ : state) {
        const auto ebene = schild.bild(1280, 720, false);
        auto puffer = schild.vorrat.puffer(1280, 720);
        if (!ebene || !puffer) {
            state.SkipWithError("kein Schild oder Puffer");
            break;
        }
        cv::Mat ziel = base::matView(*puffer);
        kamera.copyTo(ziel);
        compositeOver(*ebene, ziel);
        benchmark::DoNotOptimize(ziel.data);
    }
    state.SetLabel("ms je Bild");
}
BENCHMARK(SchildUeberBild1280x720)->Unit(benchmark::kMillisecond);

void SchildBildAusDemVorrat(benchmark::State& state) {
    guiApp();
    TranskriptSchild schild;
    schild.bild(1280, 720, false);
    for (auto _ : state) {
        auto ebene = schild.bild(1280, 720, false);
        benchmark::DoNotOptimize(ebene);
    }
}
BENCHMARK(SchildBildAusDemVorrat)->Unit(benchmark::kNanosecond);

void JournalErsetzenJeSatz(benchmark::State& state) {
    const std::filesystem::path ordner =
        std::filesystem::temp_directory_path() / ("bench-journal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    TranskriptJournal journal(ordner / "Transkript 2026-03-01 14.05.txt");
    // A sentence waiting for its translation with two lines behind it, as in a meeting.
    std::vector<TranskriptPuffer::Eintrag> offen;
    for (int i = 0; i < 3; ++i) {
        offen.push_back({.sprecher = i % 2 ? TranskriptSprecher::ich : TranskriptSprecher::andere,
                         .satz = i,
                         .beginn = 1772373900.0 + i,
                         .text = std::string(120, 'a' + static_cast<char>(i)),
                         .uebersetzung = std::nullopt,
                         .wartetBis = 1772373908.0,
                         .quelle = 1 + i % 2,
                         .fertig = std::nullopt});
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        offen[0].satz = ++n;  // every change is a new list
        benchmark::DoNotOptimize(journal.ersetze(offen));
    }
    journal.entferne();
    std::filesystem::remove_all(ordner);
    state.SetLabel("µs je Satz, Ziel ≤ 200");
}
BENCHMARK(JournalErsetzenJeSatz)->Unit(benchmark::kMicrosecond);

}  // namespace
