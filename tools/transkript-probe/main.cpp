// transkript-probe: plays a transcript script through the real transcript controller, its
// writer and a real interpreter controller, into the transcript folder of the documents folder.
// The interpreter's runs are real Zudadavizer objects over scripted engines (the recogniser and
// voice tools/kanal-probe plays, a translator answering when told), and the transcript's own run
// uses the same scripted recogniser through a registry of its own; a sentence of the script is a
// final recognition handed to the recogniser of the direction that hears that speaker, a
// translation the translator's answer for it. The catalogue is a fixture (SkriptMotoren.h). Without --echtzeit a manual clock runs the script at
// once from its "beginn"; with it the script runs at real pace on the system clock. SIGTERM and
// SIGINT end it through QCoreApplication::exit, as in the application, so an open transcript
// gets its footer.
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
#include <sstream>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QTimer>

#include "NorvKamera/core/QuitController.h"
#include "NorvKamera/interpreter/SkriptErkenner.h"
#include "NorvKamera/interpreter/SkriptUebersetzer.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/speech/SprachReservierung.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "NorvKamera/transcript/TranskriptJournal.h"
#include "NorvKamera/transcript/TranskriptLauf.h"
#include "NorvKamera/transcript/TranskriptOrdner.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "SkriptMotoren.h"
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

std::vector<std::string> woerterVon(const std::string& text) {
    // Split at blanks only, so a line feed inside a sentence reaches the writer as it stands.
    std::vector<std::string> woerter;
    std::string wort;
    for (const char c : text) {
        if (c == ' ') {
            if (!wort.empty()) woerter.push_back(std::exchange(wort, {}));
        } else {
            wort += c;
        }
    }
    if (!wort.empty()) woerter.push_back(wort);
    return woerter;
}

// The script's events on the clock: manual and moved to each event, or the system's.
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
        m_motoren = std::make_unique<transkriptprobe::Motoren>(m_uhr);
        transkriptprobe::richteKatalogEin(m_pakete);

        ZudadavizerSteuerung::Dienste zd;
        zd.lauf = ZudadavizerSteuerung::zudadavizerFabrik(
            [this](ZudadavizerKonfig konfig, std::shared_ptr<TranskriptVerteiler> transkript,
                   std::shared_ptr<TeilenAnschluss> teilen) {
                return Zudadavizer::erstelle(std::move(konfig), std::move(transkript),
                                             std::move(teilen), laufDienste());
            });
        // A restart waits no delay: the script says when things happen.
        zd.warte = [](double, base::CancelToken) -> QCoro::Task<bool> { co_return true; };
        zd.uhr = m_uhr;
        zd.helfer = "/nirgends/helfer";
        zd.kennzeichenPfad = "";
        m_zudadavizerSteuerung = std::make_unique<ZudadavizerSteuerung>(m_pakete, std::move(zd));
        m_zudadavizerSteuerung->namenslexikon = nullptr;

        TranskriptSteuerung::Dienste dienste;
        dienste.uhr = m_uhr;
        dienste.verteiler.locale = std::move(locale);
        dienste.lauf = [this](const ZudadavizerKonfig& konfig) {
            TranskriptLauf::Dienste eigen;
            eigen.kanal = m_motoren->umgebung();
            eigen.reservierung = m_reservierung;
            return std::make_unique<TranskriptLauf>(konfig, std::move(eigen));
        };
        dienste.reservierung = m_reservierung;
        dienste.helfer = "/nirgends/helfer";
        dienste.kennzeichenPfad = "";
        // The 1-second count runs at real pace only; at once the probe counts itself.
        dienste.zaehler = echtzeit;
        m_steuerung = std::make_unique<TranskriptSteuerung>(std::move(dienste));
        // As the application model does: the interpreter writes into the transcript.
        m_zudadavizerSteuerung->transkript = m_steuerung->verteiler();
        m_einstellungen.eigen = m_skript.eigen;
        m_einstellungen.fremd = m_skript.fremd;
        m_wahl.wahl.fremd = m_skript.fremd;
        m_wahl.wahl.eigen = m_skript.eigen;
        m_wahl.wahl.ichSpreche = m_skript.eigen;
        m_wahl.programme = m_programme;
    }

    ~Spieler() {
        // The runs stop before the controllers that own them go.
        if (m_steuerung) m_steuerung->stoppe(m_mikrofon);
        if (m_zudadavizerSteuerung) m_zudadavizerSteuerung->beende(nullptr, &m_mikrofon);
        m_motoren->pumpe();
    }

    void spiele() {
        if (m_echtzeit) {
            for (const Ereignis& e : m_skript.ereignisse) {
                QTimer::singleShot(static_cast<int>(std::lround(e.nachS * 1000)), m_steuerung.get(),
                                   [this, e] { fuehreAus(e); });
            }
            // The directions' work runs on the main thread, between the events too.
            auto* pumpe = new QTimer(m_steuerung.get());
            QObject::connect(pumpe, &QTimer::timeout, m_steuerung.get(), [this] { m_motoren->pumpe(); });
            pumpe->start(20);
            const double ende = m_skript.ereignisse.empty() ? 0 : m_skript.ereignisse.back().nachS;
            QTimer::singleShot(static_cast<int>(std::lround(ende * 1000)) + 100, m_steuerung.get(),
                               [] { QCoreApplication::exit(0); });
            return;
        }
        for (const Ereignis& e : m_skript.ereignisse) {
            // The writer's beat, once a second up to the event.
            while (m_manuell->monotonicSeconds() - m_start + 1.0 <= e.nachS) {
                m_manuell->advance(1.0);
                m_motoren->pumpe();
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
    Zudadavizer::Dienste laufDienste() {
        Zudadavizer::Dienste d;
        d.uhr = m_uhr;
        d.kanal = m_motoren->umgebung();
        d.reservierung = m_reservierung;
        d.hintergrund = m_motoren->hintergrund();
        d.namen = [] { return std::shared_ptr<const BekannteNamen>(); };
        d.woerterbuch = [](const std::string&) { return std::shared_ptr<const Woerterbuch>(); };
        d.takt = false;
        return d;
    }

    void fuehreAus(const Ereignis& e) {
        switch (e.art) {
            case Ereignis::Art::zudadavizer:
                m_wahl.wahl.an = e.hoeren || e.sprechen;
                m_wahl.wahl.hoerenUebersetzt = e.hoeren;
                m_wahl.wahl.sprechenUebersetzt = e.sprechen;
                gleicheAb();
                break;
            case Ereignis::Art::zustimmung:
                m_bestaetigt = m_uhr->wallTime();
                break;
            case Ereignis::Art::start:
                m_steuerung->starte(m_einstellungen, m_bestaetigt.value_or(m_uhr->wallTime()),
                                    m_steuerung->verteiler()->ordner(), *m_zudadavizerSteuerung,
                                    m_programme, m_mikrofon);
                break;
            case Ereignis::Art::stopp:
                m_steuerung->stoppe(m_mikrofon);
                break;
            case Ereignis::Art::sprachen:
                // The transcript's languages, and the interpreter's when it runs.
                m_einstellungen.eigen = e.eigen;
                m_einstellungen.fremd = e.fremd;
                m_wahl.wahl.fremd = e.fremd;
                m_wahl.wahl.eigen = e.eigen;
                m_wahl.wahl.ichSpreche = e.eigen;
                gleicheAb();
                break;
            case Ereignis::Art::satz:
                sprich(e);
                break;
            case Ereignis::Art::uebersetzung:
                uebersetze(e);
                break;
        }
        m_motoren->pumpe();
        if (!m_echtzeit) m_steuerung->zaehle();
    }

    // The interpreter follows the choice, then the transcript follows the interpreter.
    void gleicheAb() {
        m_zudadavizerSteuerung->abgleichen(m_wahl, nullptr, &m_mikrofon, 0);
        m_motoren->pumpe();
        m_steuerung->aktualisiere(m_einstellungen, *m_zudadavizerSteuerung, m_programme, m_mikrofon);
        m_motoren->pumpe();
    }

    // The direction that hears `sprecher`: the interpreter's, else the transcript's own run's.
    std::shared_ptr<ZudadavizerKanal> kanalFuer(const std::string& sprecher) const {
        const bool andere = sprecher == "andere";
        if (ZudadavizerSteuerung::Lauf* lauf = m_zudadavizerSteuerung->zudadavizer()) {
            if (Zudadavizer* run = lauf->zudadavizer()) {
                if (auto kanal = andere ? run->hoeren() : run->sprechen()) return kanal;
            }
        }
        if (TranskriptLauf* eigen = m_steuerung->lauf()) return andere ? eigen->andere() : eigen->ich();
        return nullptr;
    }

    void sprich(const Ereignis& e) {
        const auto kanal = kanalFuer(e.sprecher);
        const auto erkenner =
            kanal ? std::dynamic_pointer_cast<test::SkriptErkenner>(kanal->erkennen->aktiv()) : nullptr;
        if (!erkenner) return;  // nobody hears that speaker now
        const double jetzt = m_uhr->monotonicSeconds();
        Erkennung r;
        r.final = true;
        r.n = m_erkennungen++;
        r.t = jetzt;
        r.rechenS = 0.05;
        r.sicherheit = 0.9;
        const std::vector<std::string> woerter = woerterVon(e.text);
        for (std::size_t i = 0; i < woerter.size(); ++i) {
            // The first word began `dauer` ago, the last ends now.
            const double eu = jetzt - e.dauerS * (1.0 - static_cast<double>(i) /
                                                            static_cast<double>(woerter.size()));
            r.woerter.push_back({woerter[i], 0.3 * static_cast<double>(i),
                                 0.3 * static_cast<double>(i + 1), eu, 0.9});
        }
        r.seg = jetzt - e.dauerS;
        r.bis = r.woerter.empty() ? 0 : r.woerter.back().e;
        erkenner->liefere(r);
        m_motoren->pumpe();
        // The direction numbers its sentences itself; the translator saw the number.
        if (const auto uebersetzer =
                std::dynamic_pointer_cast<test::SkriptUebersetzer>(kanal->uebersetzen->aktiv())) {
            const auto genommen = uebersetzer->genommen();
            if (!genommen.empty()) m_saetze[{e.sprecher, e.satz}] = {kanal, genommen.back().satz};
        }
    }

    void uebersetze(const Ereignis& e) {
        const auto it = m_saetze.find({e.sprecher, e.satz});
        if (it == m_saetze.end()) return;
        const auto& [kanal, satz] = it->second;
        const auto uebersetzer =
            std::dynamic_pointer_cast<test::SkriptUebersetzer>(kanal->uebersetzen->aktiv());
        if (!uebersetzer) return;  // the direction stopped meanwhile
        UebersetztesStueck stueck;
        stueck.satz = satz;
        stueck.woerter = woerterVon(e.text);
        stueck.letztes = true;
        stueck.mtMs = 5;
        uebersetzer->liefere(stueck);
        SatzErgebnis ende;
        ende.satz = satz;
        ende.ziel = e.text;
        ende.diagEU.assign(stueck.woerter.size(), m_uhr->monotonicSeconds());
        uebersetzer->beende(ende);
    }

    transkriptprobe::Skript m_skript;
    bool m_echtzeit;
    std::shared_ptr<base::ManualClock> m_manuell;
    std::shared_ptr<const base::Clock> m_uhr;
    double m_start = 0;
    std::unique_ptr<transkriptprobe::Motoren> m_motoren;
    std::shared_ptr<SprachReservierung> m_reservierung = std::make_shared<SprachReservierung>();
    base::UserDefaults m_defaults = base::UserDefaults::inMemory();
    Sprachpakete m_pakete;
    MicrophonePipeline m_mikrofon{m_defaults};
    std::unique_ptr<ZudadavizerSteuerung> m_zudadavizerSteuerung;
    ZudadavizerEinstellungen m_wahl;
    TranskriptEinstellungen m_einstellungen;
    std::vector<std::string> m_programme{"org.example.meet"};
    std::optional<double> m_bestaetigt;
    std::int64_t m_erkennungen = 0;
    // (speaker, the script's sentence) → the direction that heard it and its sentence number.
    std::map<std::pair<std::string, std::int64_t>,
             std::pair<std::shared_ptr<ZudadavizerKanal>, std::int64_t>>
        m_saetze;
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
