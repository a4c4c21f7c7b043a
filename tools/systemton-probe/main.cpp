// systemton-probe: the audio device listing, the audio property observer and one real
// system-audio tap with its follower on the live PipeWire graph, for development and the session
// tests (tests/NorvKamera/speech/systemton/session):
//   systemton-probe --geraete
//   systemton-probe --beobachte SEKUNDEN
//   systemton-probe --praefix P [--praefix P …] [--hoerbar] --sekunden S [--aus16 F] [--aus48 F]
// --geraete prints one JSON object per input device. --beobachte prints "bereit" once it
// listens, then the selector of every observer event ("dev#", "sOut", …) as it comes. The tap
// run prints every log line ("<level> <text>") and every change of the shared board
// ("anzeige <state>"), writes the 16 kHz and 48 kHz rings as raw 32-bit floats, and after S
// seconds, SIGINT or SIGTERM stops the follower and waits until the tap is torn down, so nothing
// of it stays in the graph. Exit 0, 1 when a file cannot be written, 2 on a usage error.
// Thread: main (Qt's event loop); signals only set a flag the main thread looks at.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/AudioDevices.h"
#include "NorvKamera/speech/AudioPropertyObserver.h"
#include "NorvKamera/speech/SystemtonAnzeige.h"
#include "NorvKamera/speech/SystemtonFolger.h"
#include "NorvKamera/speech/SystemtonQuelle.h"
#include "RingDateien.h"
#include "base/Executor.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "platform/pipewire/LivePipeWireGraph.h"

namespace {

using namespace tessora;

constexpr base::Log probeLog{"software.ombrelon.tessora", "systemton"};
// About 22 s at 48 kHz: the reader drains every 20 ms, so even a stalled reader loses nothing.
constexpr std::int64_t ringKapazitaet = std::int64_t(1) << 20;
// How long the end waits for the queue to tear the tap down (each step waits at most 2 s).
constexpr double abbauHoechstensS = 20;
constexpr int taktMs = 20;

std::atomic<bool> beenden{false};

void onQuitSignal(int) { beenden = true; }

void zeile(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage() {
    std::fputs("Aufruf: systemton-probe --geraete\n"
               "       systemton-probe --beobachte SEKUNDEN\n"
               "       systemton-probe --praefix P [--praefix P …] [--hoerbar] --sekunden S "
               "[--aus16 DATEI] [--aus48 DATEI]\n",
               stderr);
    return 2;
}

std::optional<double> sekunden(const char* text) {
    char* ende = nullptr;
    const double wert = std::strtod(text, &ende);
    if (ende == text || *ende != '\0' || !(wert >= 0)) return std::nullopt;
    return wert;
}

std::string vierZeichen(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return text;
}

int geraete() {
    platform::LivePipeWireGraph graph;
    for (const AudioInputDevice& geraet : audioInputDevices(graph, virtualMicrophoneUID)) {
        nlohmann::ordered_json json{{"id", geraet.id},
                                    {"uid", geraet.uid},
                                    {"name", geraet.name},
                                    {"channels", geraet.channels}};
        // whole rates as integers, as the daemon states them
        if (geraet.sampleRate == double(std::int64_t(geraet.sampleRate))) {
            json["sampleRate"] = std::int64_t(geraet.sampleRate);
        } else {
            json["sampleRate"] = geraet.sampleRate;
        }
        json["transportType"] = geraet.transportType != 0
                                    ? nlohmann::ordered_json(vierZeichen(geraet.transportType))
                                    : nlohmann::ordered_json(nullptr);
        zeile(json.dump());
    }
    return 0;
}

// Runs the event loop until `ende` (host seconds) or a quit signal, calling `takt` every 20 ms.
void laufeBis(double ende, const std::function<void()>& takt) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        takt();
        if (beenden || base::HostClock::monotonicSeconds() >= ende) QCoreApplication::quit();
    });
    timer.start(taktMs);
    QCoreApplication::exec();
}

int beobachte(double dauer) {
    base::MainQueue haupt;
    platform::LivePipeWireGraph graph;
    const std::uint32_t selektoren[] = {audioSelector::devices, audioSelector::defaultInput,
                                        audioSelector::defaultOutput, audioSelector::processes,
                                        audioSelector::serviceRestarted};
    std::vector<std::unique_ptr<AudioPropertyObserver>> beobachter;
    for (const std::uint32_t selektor : selektoren) {
        beobachter.push_back(std::make_unique<AudioPropertyObserver>(
            graph, audioSystemObject, AudioPropertyAddress{.selector = selektor},
            [selektor] { zeile(vierZeichen(selektor)); }, haupt));
        if (!beobachter.back()->active()) {
            std::fprintf(stderr, "systemton-probe: %s lässt sich nicht beobachten\n",
                         vierZeichen(selektor).c_str());
        }
    }
    zeile("bereit");
    laufeBis(base::HostClock::monotonicSeconds() + dauer, [] {});
    for (auto& eintrag : beobachter) eintrag->stop();
    return 0;
}

struct TapOptionen {
    std::vector<std::string> praefixe;
    bool hoerbar = false;
    double sekunden = 0;
    std::string aus16;
    std::string aus48;
};

// Prints the log entries that came since the last call.
class LogZeilen {
public:
    void drucke() {
        const std::vector<base::LogEntry> eintraege = m_capture.entries();
        for (; m_gedruckt < eintraege.size(); ++m_gedruckt) {
            const base::LogEntry& eintrag = eintraege[m_gedruckt];
            zeile(std::string(base::levelName(eintrag.level)) + " " + eintrag.message);
        }
    }

private:
    base::LogCapture m_capture;
    std::size_t m_gedruckt = 0;
};

int tap(const TapOptionen& optionen) {
    base::MainQueue haupt;
    LogZeilen log;
    SystemtonAnzeige& anzeige = SystemtonAnzeige::gemeinsam();
    QObject::connect(&anzeige, &SystemtonAnzeige::geaendert, [&] {
        log.drucke();
        zeile("anzeige " + anzeige.zustandName().toStdString());
    });

    SystemtonQuelle::Einstellung einstellung;
    einstellung.praefixe = optionen.praefixe;
    einstellung.erkennung = std::make_shared<TonRing>(ringKapazitaet);
    // only --aus16 asks for the recognition ring alone
    if (!(optionen.aus48.empty() && !optionen.aus16.empty())) {
        einstellung.original = std::make_shared<TonRing>(ringKapazitaet);
    }
    einstellung.stumm = !optionen.hoerbar;

    systemtonprobe::RingDateien ringe;
    if (const std::string fehler = ringe.starte({{einstellung.erkennung, optionen.aus16},
                                                 {einstellung.original, optionen.aus48}});
        !fehler.empty()) {
        std::fprintf(stderr, "systemton-probe: %s\n", fehler.c_str());
        return 1;
    }

    auto graph = std::make_shared<platform::LivePipeWireGraph>();
    SystemtonQuelle::Dienste dienste;
    dienste.graph = graph;
    auto quelle = std::make_shared<SystemtonQuelle>(einstellung, std::move(dienste));
    auto folger = SystemtonFolger::erstelle(quelle, probeLog, "",
                                            SystemtonFolger::liveDienste(graph), 0.4);
    folger->starte(false, false);
    laufeBis(base::HostClock::monotonicSeconds() + optionen.sekunden, [&] { log.drucke(); });

    // The tap is torn down on the shared queue: wait until everything posted there before has
    // run, with the main thread serving what the queue hands back meanwhile.
    folger->stoppe();
    auto abgebaut = std::make_shared<std::atomic<bool>>(false);
    SystemtonFolger::gemeinsameWarteschlange()->post([abgebaut] { *abgebaut = true; });
    const double grenze = base::HostClock::monotonicSeconds() + abbauHoechstensS;
    while (!*abgebaut && base::HostClock::monotonicSeconds() < grenze) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!*abgebaut) std::fputs("systemton-probe: der Abbau des Taps endet nicht\n", stderr);
    QCoreApplication::processEvents();
    folger.reset();
    quelle.reset();
    ringe.stoppe();
    log.drucke();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<double> beobachtenS;
    bool geraeteListe = false;
    TapOptionen tapOptionen;
    bool sekundenGegeben = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--geraete") {
            geraeteListe = true;
            continue;
        }
        if (name == "--hoerbar") {
            tapOptionen.hoerbar = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char* wert = argv[++i];
        if (name == "--beobachte") {
            beobachtenS = sekunden(wert);
            if (!beobachtenS) return usage();
        } else if (name == "--praefix") {
            tapOptionen.praefixe.emplace_back(wert);
        } else if (name == "--sekunden") {
            const auto s = sekunden(wert);
            if (!s) return usage();
            tapOptionen.sekunden = *s;
            sekundenGegeben = true;
        } else if (name == "--aus16") {
            tapOptionen.aus16 = wert;
        } else if (name == "--aus48") {
            tapOptionen.aus48 = wert;
        } else {
            return usage();
        }
    }
    const bool tapLauf = !tapOptionen.praefixe.empty();
    if (int(geraeteListe) + int(beobachtenS.has_value()) + int(tapLauf) != 1) return usage();
    if (tapLauf != sekundenGegeben) return usage();

    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);
    QCoreApplication app(argc, argv);
    if (geraeteListe) return geraete();
    if (beobachtenS) return beobachte(*beobachtenS);
    return tap(tapOptionen);
}
