// The hearing output's render function per 480-frame buffer (10 ms at 48 kHz; it runs on the
// audio thread and must stay far below that), and the interpreter picture's zeichne per 720p and
// 1080p frame with its badge and subtitle layers already cached.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <opencv2/core.hpp>

#include "NorvKamera/interpreter/HoerAusgabe.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "base/PixelBufferViews.h"

namespace {

using namespace tessora;

constexpr std::int64_t puffer = 480;

std::vector<float> sinus(std::int64_t anzahl, double hz, double amplitude) {
    std::vector<float> werte(static_cast<std::size_t>(anzahl));
    for (std::size_t i = 0; i < werte.size(); ++i)
        werte[i] = static_cast<float>(amplitude *
                                      std::sin(2 * std::numbers::pi * hz * double(i) / 48000));
    return werte;
}

// The original arrives faster than it plays, so every call also drops the backlog; the voice
// always sounds, so the mixer ducks and limits.
void renderePerPuffer(benchmark::State& state) {
    TonRing original(131072);
    TonRing stimme(1 << 20);
    VoiceOverMischer mischer(48000, std::make_shared<VoiceOverMischer::Pegel>(0.178f), {});
    const HoerAusgabe::Bindung bindung{.originalHoerbar = true,
                                       .originalRing = original,
                                       .maxRueckstand = HoerAusgabe::maxRueckstand,
                                       .mischer = mischer,
                                       .stimmRing = stimme};
    const auto ton = sinus(2 * puffer, 440, 0.6);
    const auto stimmTon = sinus(stimme.capacity(), 1000, 0.6);
    std::vector<float> links(puffer);
    std::vector<float> rechts(puffer);
    float* const planes[] = {links.data(), rechts.data()};
    for (auto _ : state) {
        original.write(ton.data(), 2 * puffer);
        if (stimme.available() < puffer)
            stimme.write(stimmTon.data(), stimme.capacity() - stimme.available());
        HoerAusgabe::rendere(bindung, planes, puffer, 1000.0);
        benchmark::DoNotOptimize(links.data());
    }
    state.SetItemsProcessed(state.iterations() * puffer);
}
BENCHMARK(renderePerPuffer);

QGuiApplication& guiApp() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

void zeichnePerBild(benchmark::State& state) {
    guiApp();
    const int breite = static_cast<int>(state.range(0));
    const int hoehe = static_cast<int>(state.range(1));
    ZudadavizerKonfig konfig;
    konfig.paar = "en-de";
    konfig.untertitel = true;
    konfig.kennzeichen = QCoreApplication::applicationDirPath().toStdString() +
                         "/../share/tessora/LABEL_AI_black.png";
    auto bild = ZudadavizerBild::erstelle(konfig);
    if (!bild) {
        state.SkipWithError(bild.error().errorDescription().c_str());
        return;
    }
    (*bild)->zeigeUntertitel("Guten Morgen, wir fangen gleich mit dem ersten Punkt an", 1,
                             3600);
    auto kamera = base::PixelBuffer::create(base::PixelFormat::bgra, breite, hoehe).value();
    base::matView(kamera).setTo(cv::Scalar(90, 120, 150, 255));
    const auto kontext = FrameCropper::create({breite, hoehe, 30}).value();
    // Builds the cached layers and the pool.
    if (!(*bild)->zeichne(kamera, kontext, {})) {
        state.SkipWithError("nichts gezeichnet");
        return;
    }
    for (auto _ : state) {
        auto aus = (*bild)->zeichne(kamera, kontext, {});
        benchmark::DoNotOptimize(aus);
    }
}
BENCHMARK(zeichnePerBild)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
