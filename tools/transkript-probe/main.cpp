// transkript-probe: plays a transcript script through the real transcript controller, its
// writer and a real interpreter controller, into the transcript folder of the documents folder.
// The interpreter's directions connect to the writer as the interpreter's channels do (speaker,
// with translations); its sentences and translations arrive through those connections.
// Without --echtzeit a manual clock runs the script at once from its "beginn"; with it the
// script runs at real pace on the system clock. SIGTERM and SIGINT end it through
// QCoreApplication::exit, as in the application, so an open transcript gets its footer.
//
//   transkript-probe --skript SKRIPT.json [--locale L] [--echtzeit]
//   transkript-probe --nachtragen
//
// Prints the finished transcript's path, if any. Exit 0 on success, 2 on a usage error or a
// script that is not valid.

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "NorvKamera/core/QuitController.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "NorvKamera/transcript/TranskriptJournal.h"
#include "NorvKamera/transcript/TranskriptLauf.h"
#include "NorvKamera/transcript/TranskriptOrdner.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "TranskriptSkript.h"
#include "base/HostClock.h"
#include "base/UserDefaults.h"

namespace {

using namespace tessora;
using transkriptprobe::Ereignis;

int usage(const std::string& grund = {}) {
    if (!grund.empty()) std::fprintf(stderr, "transkript-probe: %s\n", grund.c_str());
    std::fputs("Aufruf: transkript-probe --skript SKRIPT.json [--locale L] [--echtzeit]\n"
               "        transkript-probe --nachtragen\n",
               stderr);
    return 2;
}

// The clock of a script played at once: manual, moved to each event.
class Spieler {
public:
    Spieler(transkriptprobe::Skript skript, std::string locale, bool echtzeit)
        : m_skript(std::move(skript)), m_echtzeit(echtzeit) {
        if (!echtzeit) {
            m_manuell = std::make_shared<base::ManualClock>(base::ManualClock::Start{
                .monotonic = 1000, .boot = 1000, .wall = m_skript.beginn});
            m_uhr = m_manuell;
        } else {
            m_uhr = std::make_shared<base::SystemClock>();
        }
        m_start = m_uhr->monotonicSeconds();
        TranskriptSteuerung::Dienste dienste;
        dienste.uhr = m_uhr;
        dienste.verteiler.locale = std::move(locale);
        dienste.richtungen = [this](const ZudadavizerSteuerung&) { return m_richtungen; };
        // The 1-second count runs at real pace only; at once the probe counts itself.
        dienste.zaehler = echtzeit;
        m_steuerung = std::make_unique<TranskriptSteuerung>(std::move(dienste));
        m_einstellungen.eigen = m_skript.eigen;
        m_einstellungen.fremd = m_skript.fremd;
    }

    void spiele() {
        if (m_echtzeit) {
            for (const Ereignis& e : m_skript.ereignisse) {
                QTimer::singleShot(static_cast<int>(std::lround(e.nachS * 1000)), m_steuerung.get(),
                                   [this, e] { fuehreAus(e); });
            }
            const double ende = m_skript.ereignisse.empty() ? 0 : m_skript.ereignisse.back().nachS;
            QTimer::singleShot(static_cast<int>(std::lround(ende * 1000)) + 100, m_steuerung.get(),
                               [] { QCoreApplication::exit(0); });
            return;
        }
        for (const Ereignis& e : m_skript.ereignisse) {
            // The writer's beat, once a second up to the event.
            while (m_manuell->monotonicSeconds() - m_start + 1.0 <= e.nachS) {
                m_manuell->advance(1.0);
                m_steuerung->verteiler()->takte();
            }
            m_manuell->advance(std::max(0.0, e.nachS - (m_manuell->monotonicSeconds() - m_start)));
            m_steuerung->verteiler()->takte();
            fuehreAus(e);
            m_steuerung->verteiler()->synchronisiere();
        }
        QCoreApplication::exit(0);
    }

    void beende() {
        if (const auto& datei = m_steuerung->letzteDatei())
            std::printf("%s\n", datei->string().c_str());
    }

private:
    void fuehreAus(const Ereignis& e) {
        switch (e.art) {
            case Ereignis::Art::zudadavizer: {
                m_richtungen = {.laeuft = e.hoeren || e.sprechen, .hoeren = e.hoeren, .sprechen = e.sprechen};
                // The interpreter connects each new direction before starting it.
                m_zudadavizer.clear();
                if (e.hoeren)
                    m_zudadavizer["andere"] = m_steuerung->verteiler()->verbinde(TranskriptSprecher::andere, true);
                if (e.sprechen)
                    m_zudadavizer["ich"] = m_steuerung->verteiler()->verbinde(TranskriptSprecher::ich, true);
                aktualisiere();
                break;
            }
            case Ereignis::Art::zustimmung:
                m_bestaetigt = m_uhr->wallTime();
                break;
            case Ereignis::Art::start:
                m_steuerung->starte(m_einstellungen, m_bestaetigt.value_or(m_uhr->wallTime()),
                                    m_steuerung->verteiler()->ordner(), m_zudadavizerSteuerung,
                                    m_programme, m_mikrofon);
                break;
            case Ereignis::Art::stopp:
                m_steuerung->stoppe(m_mikrofon);
                break;
            case Ereignis::Art::sprachen:
                m_einstellungen.eigen = e.eigen;
                m_einstellungen.fremd = e.fremd;
                aktualisiere();
                break;
            case Ereignis::Art::satz:
                if (const auto* quelle = quelleFuer(e.sprecher); quelle && quelle->onSatz)
                    quelle->onSatz(e.satz, m_uhr->monotonicSeconds() - e.dauerS, e.text);
                break;
            case Ereignis::Art::uebersetzung:
                if (const auto* quelle = quelleFuer(e.sprecher); quelle && quelle->onUebersetzt)
                    quelle->onUebersetzt(e.satz, e.text);
                break;
        }
        if (!m_echtzeit) m_steuerung->zaehle();
    }

    // The interpreter's direction of that speaker; none while it does not provide it.
    const TranskriptVerteiler::Rueckrufe* quelleFuer(const std::string& sprecher) const {
        const auto it = m_zudadavizer.find(sprecher);
        return it == m_zudadavizer.end() ? nullptr : &it->second;
    }

    void aktualisiere() {
        m_steuerung->aktualisiere(m_einstellungen, m_zudadavizerSteuerung, m_programme, m_mikrofon);
    }

    transkriptprobe::Skript m_skript;
    bool m_echtzeit;
    std::shared_ptr<base::ManualClock> m_manuell;
    std::shared_ptr<const base::Clock> m_uhr;
    double m_start = 0;
    base::UserDefaults m_defaults = base::UserDefaults::inMemory();
    Sprachpakete m_pakete;
    ZudadavizerSteuerung m_zudadavizerSteuerung{m_pakete};
    MicrophonePipeline m_mikrofon{m_defaults};
    TranskriptSteuerung::Richtungen m_richtungen;
    std::map<std::string, TranskriptVerteiler::Rueckrufe> m_zudadavizer;
    TranskriptEinstellungen m_einstellungen;
    std::vector<std::string> m_programme{"org.example.meet"};
    std::optional<double> m_bestaetigt;
    std::unique_ptr<TranskriptSteuerung> m_steuerung;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> skriptPfad;
    std::string locale = "de_DE";
    bool echtzeit = false;
    bool nachtragen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--skript" && i + 1 < argc) {
            skriptPfad = argv[++i];
        } else if (a == "--locale" && i + 1 < argc) {
            locale = argv[++i];
        } else if (a == "--echtzeit") {
            echtzeit = true;
        } else if (a == "--nachtragen") {
            nachtragen = true;
        } else {
            return usage("unerwartet: " + a);
        }
    }
    QCoreApplication app(argc, argv);
    if (nachtragen && !skriptPfad) {
        const auto zeilen = TranskriptJournal::nachtragen(transkriptOrdner());
        std::printf("%lld\n", static_cast<long long>(zeilen));
        return 0;
    }
    if (!skriptPfad) return usage();
    auto skript = transkriptprobe::leseSkript(*skriptPfad);
    if (!skript) return usage(skript.error());

    // Journals of an earlier killed run are appended when the controller is made.
    Spieler spieler(std::move(*skript), locale, echtzeit);
    QuitController beenden(QuitController::Steps{});
    beenden.installSignalHandlers();
    QTimer::singleShot(0, &app, [&spieler] { spieler.spiele(); });
    const int status = app.exec();
    spieler.beende();
    return status;
}
