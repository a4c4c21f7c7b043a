// kanal-probe: builds one interpreter direction from a script's configuration over scripted
// engines, delivers the script's recognitions at real-time pace, plays the output area into a
// 48 kHz mono WAV file at playback pace, then prints the direction's log lines and writes the
// sentence records. Exit 0 on success, 1 when the script or the direction fails, 2 on a usage
// error.
//
//   kanal-probe --skript SKRIPT.json --aus AUSGABE.wav [--saetze SAETZE.jsonl]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KanalSkript.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "WavDatei.h"
#include "base/HostClock.h"
#include "base/Log.h"

namespace {

using namespace tessora;

constexpr int rate = 48000;
constexpr double schrittS = 0.01;
// However the script ends, the probe stops playing after this long.
constexpr double hoechstensS = 15;

int usage() {
    std::fputs("Aufruf: kanal-probe --skript SKRIPT.json --aus AUSGABE.wav [--saetze SAETZE.jsonl]\n",
               stderr);
    return 2;
}

void schlafeBis(const base::Clock& uhr, double zeit) {
    const double warten = zeit - uhr.monotonicSeconds();
    if (warten > 0) std::this_thread::sleep_for(std::chrono::duration<double>(warten));
}

Erkennung erkennungJetzt(const std::vector<std::string>& woerter, double jetzt, std::int64_t n) {
    Erkennung r;
    r.final = true;
    r.n = n;
    r.t = jetzt;
    r.rechenS = 0.05;
    r.sicherheit = 0.9;
    for (std::size_t i = 0; i < woerter.size(); ++i) {
        const double a = 0.3 * static_cast<double>(i);
        r.woerter.push_back({woerter[i], a, a + 0.3, jetzt, 0.9});
    }
    r.bis = r.woerter.empty() ? 0 : r.woerter.back().e;
    return r;
}

void druckeLog(const base::LogCapture& capture) {
    for (const base::LogEntry& entry : capture.entries()) {
        if (entry.category == "zudadavizer") std::printf("%s\n", entry.message.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> optionen;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if ((name != "--skript" && name != "--aus" && name != "--saetze") || i + 1 >= argc) {
            return usage();
        }
        optionen[name] = argv[i + 1];
    }
    if (!optionen.contains("--skript") || !optionen.contains("--aus")) return usage();

    base::LogCapture capture;
    const auto skript = kanalprobe::leseSkript(optionen["--skript"]);
    if (!skript) {
        std::printf("%s\n", skript.error().c_str());
        return 1;
    }
    const auto uhr = std::make_shared<base::SystemClock>();
    std::optional<std::filesystem::path> saetze;
    if (optionen.contains("--saetze")) {
        saetze = optionen["--saetze"];
        // The log appends; a probe run starts its file afresh.
        std::error_code fehler;
        std::filesystem::remove(*saetze, fehler);
    }
    const auto protokoll = std::make_shared<SatzProtokoll>(
        skript->konfig.pruefen, skript->konfig.texteLoggen, SatzProtokoll::isoZeit(uhr->wallTime()),
        saetze, uhr);
    const auto kanal = ZudadavizerKanal::erstelle(skript->kanal, skript->quelle, skript->ziel,
                                                  skript->konfig, protokoll, 2.0, false,
                                                  kanalprobe::skriptFabrik(*skript));
    if (!kanal) {
        std::printf("%s\n", kanal.error().errorDescription().c_str());
        return 1;
    }
    if (const auto gestartet = (*kanal)->starte(); !gestartet) {
        druckeLog(capture);
        std::printf("%s\n", gestartet.error().errorDescription().c_str());
        return 1;
    }

    // The output plays from the start: silence while the area is empty, as a real one would.
    const double anfang = uhr->monotonicSeconds();
    std::vector<float> gespielt;
    std::atomic<bool> spielt{true};
    std::thread wiedergabe([&] {
        std::vector<float> block;
        while (spielt.load()) {
            const auto soll = static_cast<std::int64_t>((uhr->monotonicSeconds() - anfang) * rate);
            const auto bisher = static_cast<std::int64_t>(gespielt.size());
            if (soll > bisher) {
                block.assign(static_cast<std::size_t>(soll - bisher), 0.0F);
                (*kanal)->ausgabe.read(block.data(), soll - bisher,
                                       anfang + static_cast<double>(bisher) / rate);
                gespielt.insert(gespielt.end(), block.begin(), block.end());
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(schrittS));
        }
    });

    std::int64_t n = 0;
    for (const kanalprobe::Skript::Erkennung& eintrag : skript->erkennungen) {
        schlafeBis(*uhr, anfang + eintrag.nachS);
        const auto erkenner = std::dynamic_pointer_cast<test::SkriptErkenner>((*kanal)->erkennen->aktiv());
        if (erkenner) erkenner->liefere(erkennungJetzt(eintrag.woerter, uhr->monotonicSeconds(), n++));
    }
    // Until everything placed has been played, then the tail.
    const double spaetestens = anfang + hoechstensS;
    schlafeBis(*uhr, uhr->monotonicSeconds() + 0.3);
    while (uhr->monotonicSeconds() < spaetestens &&
           ((*kanal)->ausgabe.available() > 0 || !(*kanal)->stuecke().empty())) {
        std::this_thread::sleep_for(std::chrono::duration<double>(schrittS));
    }
    schlafeBis(*uhr, std::min(uhr->monotonicSeconds() + skript->nachlaufS, spaetestens));

    (*kanal)->stoppe();
    spielt.store(false);
    wiedergabe.join();
    protokoll->schreibe(uhr->wallTime(), 0);
    druckeLog(capture);
    if (const auto fehler = kanalprobe::schreibeWav(optionen["--aus"], gespielt, rate)) {
        std::printf("%s\n", fehler->c_str());
        return 1;
    }
    return 0;
}
