// zudadavizer-probe: one real interpreter run from a catalogue's interpreter object, its hearing
// direction fed from a WAV file at real-time pace as the meeting's sound, the hearing output's
// render function played at playback pace into a WAV file. Prints the log, writes the voice
// alone and the sentence records when asked. With --referenz (the spoken text, one sentence a
// line) the file plays once every stage's engine is ready, the run lasts until each recognised
// sentence is heard, and each sentence's texts and latencies and the word error rate follow the
// log. Exit 0 when a sentence was heard, 1 on a failure, 2 on a usage error.
//
//   zudadavizer-probe --katalog KATALOG.json --ein EIN.wav --aus AUS.wav [--stimme STIMME.wav]
//                     [--saetze SAETZE.jsonl] [--texte] [--referenz TEXT]

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "../kanal-probe/WavDatei.h"
#include "DateiAusgabe.h"
#include "Katalog.h"
#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "Referenz.h"
#include "WavLeser.h"
#include "WavSpieler.h"
#include "base/HostClock.h"
#include "base/Log.h"

namespace {

using namespace tessora;
namespace fs = std::filesystem;

constexpr base::Log probeLog{"software.ombrelon.tessora", "zudadavizer"};
constexpr int rate = 48000;
// However the helpers behave, the probe ends after this long.
constexpr double hoechstensS = 90;
// Played after the last voice, so the file ends with the original again.
constexpr double nachlaufS = 0.5;

int usage() {
    std::fputs("Aufruf: zudadavizer-probe --katalog KATALOG.json --ein EIN.wav --aus AUS.wav "
               "[--stimme STIMME.wav] [--saetze SAETZE.jsonl] [--texte] [--referenz TEXT]\n",
               stderr);
    return 2;
}

void druckeLog(const base::LogCapture& capture) {
    for (const base::LogEntry& entry : capture.entries()) {
        std::printf("%s %s\n", std::string(base::levelName(entry.level)).c_str(),
                    entry.message.c_str());
    }
}

bool satzGehoert(const SatzProtokoll& protokoll) {
    for (const SatzProtokoll::Satz& satz : protokoll.saetze()) {
        if (satz.stimmeBeginn && satz.ttsMs) return true;
    }
    return false;
}

// Every recognised sentence of the hearing direction has its voice in the output, or nothing to
// say: the last one is measured too, however long its stages take.
bool alleGehoert(const SatzProtokoll& protokoll) {
    for (const SatzProtokoll::Satz& satz : protokoll.saetze()) {
        if (satz.kanal != "hoeren" || !satz.textQuelle || satz.textQuelle->empty()) continue;
        const bool stumm = satz.textZiel && satz.textZiel->empty();
        if (!satz.stimmeBeginn && !stumm) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Writes to a helper that is gone must fail with EPIPE, not end the probe.
    std::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> optionen;
    bool texte = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--texte") {
            texte = true;
            continue;
        }
        if ((name != "--katalog" && name != "--ein" && name != "--aus" && name != "--stimme" &&
             name != "--saetze" && name != "--referenz") ||
            i + 1 >= argc) {
            return usage();
        }
        optionen[name] = argv[++i];
    }
    if (!optionen.contains("--katalog") || !optionen.contains("--ein") ||
        !optionen.contains("--aus")) {
        return usage();
    }

    QCoreApplication app(argc, argv);
    base::LogCapture capture;
    const fs::path helfer = HelferOrte::helferOrdner();
    // The probe's packs are the models the helpers' fixture steps generate in the build tree.
    const fs::path ablage = helfer.parent_path().parent_path() / "fixtures";
    auto katalog = zudadavizerprobe::leseKatalog(optionen["--katalog"], helfer, ablage);
    if (!katalog) {
        std::printf("%s\n", katalog.error().c_str());
        return 1;
    }
    auto wav = zudadavizerprobe::leseWav(optionen["--ein"]);
    if (!wav) {
        std::printf("%s\n", wav.error().c_str());
        return 1;
    }
    std::optional<std::vector<std::string>> referenz;
    std::shared_ptr<zudadavizerprobe::TonAnschluss> anschluss;
    if (optionen.contains("--referenz")) {
        auto gelesen = zudadavizerprobe::leseReferenz(optionen["--referenz"]);
        if (!gelesen) {
            std::printf("%s\n", gelesen.error().c_str());
            return 1;
        }
        referenz = std::move(*gelesen);
        anschluss = std::make_shared<zudadavizerprobe::TonAnschluss>();
    }
    std::vector<fs::path> orte{helfer};
    // Without generated models (a run on the system engines alone) there is no such folder.
    std::error_code keineAblage;
    for (const auto& eintrag : fs::directory_iterator(
             ablage, fs::directory_options::skip_permission_denied, keineAblage)) {
        if (eintrag.is_directory()) orte.push_back(eintrag.path());
    }

    ZudadavizerKonfig konfig = std::move(katalog->konfig);
    konfig.texteLoggen = texte;
    if (optionen.contains("--saetze")) {
        // The log appends; a probe run starts its file afresh.
        std::error_code fehler;
        fs::remove(optionen["--saetze"], fehler);
        konfig.satzprotokoll = fs::absolute(optionen["--saetze"]).string();
    }

    std::shared_ptr<zudadavizerprobe::DateiAusgabe> ausgabe;
    std::shared_ptr<zudadavizerprobe::WavSpieler> spieler;
    Zudadavizer::Dienste dienste = Zudadavizer::anwendungsDienste();
    dienste.kanal.helferOrte = std::make_shared<const HelferOrte>(orte);
    dienste.bild = {};
    dienste.takt = false;
    dienste.ausgabe = [&](Zudadavizer::AusgabeTeile teile) {
        ausgabe = std::make_shared<zudadavizerprobe::DateiAusgabe>(std::move(teile));
        return ausgabe;
    };
    dienste.quelle = [&](SystemtonQuelle::Einstellung einstellung) {
        // Measured against the whole text, the file waits for the engines: words spoken
        // while a model loads would count as misheard.
        std::function<bool()> freigabe;
        if (anschluss) freigabe = [anschluss] { return anschluss->bereit(); };
        spieler = std::make_shared<zudadavizerprobe::WavSpieler>(
            std::move(einstellung), wav->proben, wav->rate, std::move(freigabe));
        return spieler;
    };
    dienste.folger = [&](std::shared_ptr<SystemtonAbgriff> quelle) {
        return SystemtonFolger::erstelle(std::move(quelle), probeLog, "", {}, 0.4);
    };
    auto lauf = Zudadavizer::erstelle(konfig, nullptr, anschluss, std::move(dienste));
    if (!lauf) {
        std::printf("%s\n", lauf.error().errorDescription().c_str());
        return 1;
    }
    (*lauf)->starte(nullptr, nullptr);
    const auto hoeren = (*lauf)->hoeren();
    bool gehoert = false;
    if (hoeren && ausgabe && spieler) {
        const double ende = base::HostClock::monotonicSeconds() + hoechstensS;
        while (base::HostClock::monotonicSeconds() < ende) {
            QCoreApplication::processEvents();
            gehoert = satzGehoert(*(*lauf)->protokoll());
            if (spieler->fertig() && gehoert && hoeren->ausgabe.available() == 0 &&
                hoeren->stuecke().empty() &&
                (!referenz || alleGehoert(*(*lauf)->protokoll()))) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(nachlaufS));
        (*lauf)->pegelZeile();
    }
    (*lauf)->stoppe(nullptr, nullptr);
    druckeLog(capture);
    if (referenz && anschluss) {
        const double wandMinusHost =
            base::HostClock::wallTime() - base::HostClock::monotonicSeconds();
        std::fputs(zudadavizerprobe::referenzBericht((*lauf)->protokoll()->saetze(),
                                                     anschluss->ersteToene(), *referenz,
                                                     wandMinusHost)
                       .c_str(),
                   stdout);
    }
    if (!hoeren || !ausgabe) return 1;

    if (const auto fehler = kanalprobe::schreibeWav(optionen["--aus"], ausgabe->gespielt(), rate)) {
        std::printf("%s\n", fehler->c_str());
        return 1;
    }
    if (optionen.contains("--stimme")) {
        if (const auto fehler =
                kanalprobe::schreibeWav(optionen["--stimme"], ausgabe->stimme(), rate)) {
            std::printf("%s\n", fehler->c_str());
            return 1;
        }
    }
    if (!gehoert) {
        std::printf("kein Satz gehört\n");
        return 1;
    }
    return 0;
}
