// systemsprache-probe erkenne: a WAV file through the system recogniser, made as the
// interpreter's factory makes it (AppleErkenner over pocketsphinx). The file is resampled to
// 16 kHz (unchanged when it already is), fed in 10 ms blocks at real-time pace (twice as fast
// with --schnell) once the recogniser is ready, followed by 1 s of silence; then the block is
// stopped and every recognition it reported, up to the last final one, is a JSON line.
// Thread: main feeds and keeps the Qt main thread's queue served; results are printed on the
// block's start task as they come.

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../zudadavizer-probe/WavLeser.h"
#include "Ausgabe.h"
#include "Befehle.h"
#include "NorvKamera/speech/AppleErkenner.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "base/HostClock.h"

namespace tessora::systemsprache {

namespace {

constexpr double analyseRate = 16000;
constexpr double blockS = 0.01;
constexpr double stilleS = 1.0;
// Loading a model takes about 1.4 s; this only guards against a recogniser that never answers.
constexpr double bereitFristS = 60;
constexpr double endeFristS = 60;

// Feeds 10 ms blocks, block k at beginn + k × takt (10 ms, 5 ms with --schnell), each stamped
// with the host time it was fed at.
class Zufuhr {
public:
    Zufuhr(AppleErkenner& block, double takt)
        : m_block(block), m_takt(takt), m_beginn(base::HostClock::monotonicSeconds()) {}

    void gib(const float* proben, std::int64_t anzahl) {
        const double soll = m_beginn + static_cast<double>(m_bloecke++) * m_takt;
        for (;;) {
            bedieneHauptthread();
            const double rest = soll - base::HostClock::monotonicSeconds();
            if (rest <= 0) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(rest, 0.005)));
        }
        m_block.fuettere(proben, anzahl, base::HostClock::monotonicSeconds());
    }

private:
    AppleErkenner& m_block;
    const double m_takt;
    const double m_beginn;
    std::int64_t m_bloecke = 0;
};

}  // namespace

int erkenne(const tools::Arguments& argumente) {
    std::string art = "apple-sprache";
    bool schnell = false;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < argumente.size(); ++i) {
        if (argumente[i] == "--schnell") {
            schnell = true;
        } else if (argumente[i] == "--art") {
            if (i + 1 >= argumente.size() || argumente[i + 1].empty())
                return tools::badArguments("--art ohne Wert");
            art = argumente[++i];
        } else {
            rest.push_back(argumente[i]);
        }
    }
    if (rest.size() != 2)
        return tools::badArguments("erkenne: [--art A] [--schnell] LOCALE EIN.wav");
    const std::string& locale = rest[0];
    const auto wav = zudadavizerprobe::leseWav(rest[1]);
    if (!wav) return tools::fail(wav.error());
    if (wav->bits != 16) return tools::fail("WAV nicht 16 Bit: " + rest[1]);
    std::optional<StreamResampler> resampler;
    const double eingangsRate = wav->rate;
    const auto blockProben = static_cast<std::int64_t>(std::ceil(eingangsRate * blockS)) + 1;
    try {
        resampler.emplace(blockProben, eingangsRate, analyseRate);
    } catch (const std::invalid_argument& fehler) {
        return tools::fail(rest[1] + ": " + fehler.what());
    }

    // The reservation step hops to the main thread, as in the program.
    const Hauptthread hauptthread;

    const std::string sprache = locale.substr(0, locale.find_first_of("-_"));
    std::shared_ptr<AppleErkenner> block =
        AppleErkenner::erstelle("systemerkennung", art, sprache, locale);
    block->setOnErkennung([](const Erkennung& erkennung) { zeile(erkennungJson(erkennung)); });
    if (auto gestartet = block->starte(); !gestartet)
        return tools::fail(gestartet.error().errorDescription());
    if (const auto grund = warteAufBereit(*block, bereitFristS)) {
        block->stoppe();
        return tools::fail(*grund);
    }

    Zufuhr zufuhr(*block, schnell ? blockS / 2 : blockS);
    std::vector<float> aus(static_cast<std::size_t>(
        std::ceil(static_cast<double>(blockProben) / resampler->step()) + 2));
    const auto gesamt = static_cast<std::int64_t>(wav->proben.size());
    // Block k is the input samples from round(k × rate × 10 ms) on, so no rate drifts.
    const auto blockAnfang = [&](std::int64_t k) {
        return std::min(gesamt, static_cast<std::int64_t>(
                                    std::llround(static_cast<double>(k) * eingangsRate * blockS)));
    };
    for (std::int64_t k = 0; blockAnfang(k) < gesamt; ++k) {
        const std::int64_t von = blockAnfang(k);
        const std::int64_t anzahl =
            resampler->process(wav->proben.data() + von, blockAnfang(k + 1) - von, aus.data());
        zufuhr.gib(aus.data(), anzahl);
    }
    const std::vector<float> stille(static_cast<std::size_t>(analyseRate * blockS), 0.0F);
    for (int k = 0; k < static_cast<int>(std::lround(stilleS / blockS)); ++k)
        zufuhr.gib(stille.data(), static_cast<std::int64_t>(stille.size()));

    // Stopping ends the input; the start task reports what is left, finalises and lets go of
    // the block. Dropping the last reference then joins it.
    block->stoppe();
    const bool beendet = warteAuf([&] { return block.use_count() == 1; }, endeFristS);
    if (!beendet) return tools::fail(block->kennung() + ": Erkennung endet nicht");
    block.reset();
    return 0;
}

}  // namespace tessora::systemsprache
