/*
 * Starts the process and carries it to its end on three threads: the caller's, a detached reader
 * of standard input, and a detached task that loads the models, warms them up and runs the decode
 * loop. The greeting goes out before any model is loaded, the ready line only after the warm-up.
 * The threads share one Prozess, and the caller's thread waits on its semaphore. The process ends
 * through std::_Exit, so no destructor runs while the reader may still be blocked.
 */
#include <cstdio>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <exception>
#include <memory>
#include <semaphore>
#include <thread>

#include "aurello/Aurello.h"
#include "aurello/Ausgabe.h"
#include "aurello/Eingang.h"
#include "aurello/Optionen.h"
#include "aurello/Segmentierer.h"
#include "helper-line/HelperLine.h"

namespace aurello {

namespace {

namespace hl = tessora::helperline;

constexpr int kModellVersion = 3;
constexpr std::size_t kAufwaermKurz = 32000;   // 2 s
constexpr std::size_t kAufwaermLang = 128000;  // 8 s

// Shared by the three threads for the life of the process, which ends without destroying it.
struct Prozess {
    Optionen optionen;
    std::string hinweis;
    std::unique_ptr<Erkennungspaket> paket;
    Ausgabe ausgabe;
    Eingang eingang;
    std::binary_semaphore fertig{0};
};

std::string beschreibe(std::exception_ptr fehler) {
    try {
        std::rethrow_exception(fehler);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

void arbeite(Prozess& p) {
    const double ladeStart = hl::hostSekunden();
    ModellKonfiguration konfiguration = p.paket->standardKonfiguration();
    konfiguration.rechenEinheiten = p.optionen.einheiten;
    auto satz = p.paket->ladeModelle(p.optionen.modelle, kModellVersion, konfiguration,
                                     Praezision::ganzzahl8, konfiguration.rechenEinheiten);
    auto erkenner = p.paket->erzeugeErkenner();
    erkenner->lade(std::move(satz));

    Dekodierer dekodierer(*p.paket, *erkenner, p.hinweis, hl::hostSekunden);
    // Two decodes of pure silence whose results are dropped. They run before the ready line, so
    // their time is part of the load seconds it reports.
    dekodierer.dekodiereSegment(std::vector<float>(kAufwaermKurz));
    dekodierer.dekodiereSegment(std::vector<float>(kAufwaermLang));

    p.eingang.setzeBereit();
    p.ausgabe.schreibe(bereitZeile(hl::hostSekunden() - ladeStart, p.optionen.sprache));
    hauptschleife(p.eingang, dekodierer, p.ausgabe, p.optionen, echterTakt());
}

// The entry of a detached thread: an exception leaving it would call std::terminate, so each one
// becomes a fatal message and an exit status here.
void aufgabe(Prozess& p) noexcept {
    try {
        arbeite(p);
    } catch (...) {
        p.ausgabe.meldeFatal("Fehler: " + beschreibe(std::current_exception()));
        // std::_Exit does not flush the stdio buffers, so pending output has to be flushed first.
        std::fflush(stdout);
        std::_Exit(hl::statusFatal);
    }
    p.fertig.release();
}

}  // namespace

void lauf(int argc, const char* const* argv, const PaketFabrik& paketFabrik) {
    hl::richteAusgabeEin();
    // Never deleted: both detached threads hold references to it or into it.
    auto* p = new Prozess{leseOptionen(argc, argv), {}, nullptr, Ausgabe(), {}};
    p->hinweis = sprachHinweis(p->optionen.sprache);
    // A failure of the factory is held back until the greeting is written; the version then starts
    // with an empty name.
    std::exception_ptr fabrikFehler;
    try {
        p->paket = paketFabrik();
        if (!p->paket) throw std::runtime_error("kein Erkennungspaket");
    } catch (...) {
        fabrikFehler = std::current_exception();
    }
    const std::string kennung = p->paket ? p->paket->kennung() : std::string();
    p->ausgabe.schreibe(halloZeile(kennung + ", " + letzteKomponente(p->optionen.modelle),
                                   p->optionen.sprache));
    if (fabrikFehler) {
        p->ausgabe.meldeFatal("Fehler: " + beschreibe(fabrikFehler));
        std::_Exit(hl::statusFatal);
    }

    // The reader stays blocked in read() until the input ends, maybe after "ende": it is
    // never joined, and the process ends without waiting for it.
    std::thread(leseStdin, std::ref(p->eingang), STDIN_FILENO).detach();
    std::thread(aufgabe, std::ref(*p)).detach();
    p->fertig.acquire();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(hl::statusEnde);
}

}  // namespace aurello
