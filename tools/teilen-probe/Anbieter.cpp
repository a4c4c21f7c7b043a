// anbieter: a real sharing host against a sharing service, with the user's confirmation taken
// as given. Events on stdout ("code 482 913", "mithoerer 2", "phase teilt"); commands on stdin
// ("satz <i>" plays sentence i of the --saetze file at real-time pace, "beende" stops sharing).

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Befehle.h"
#include "Wav.h"
#include "NorvKamera/sharing/OpusKodierer.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "base/HostClock.h"

namespace teilenprobe {
namespace {

// One piece of a sentence, with a sine tone standing in for its spoken voice. The defaults are the
// same as those saetzeLesen uses for a missing key: 1000 Hz for 1.5 s.
struct Stueck {
    std::string text;
    double hz = 1000;
    double sekunden = 1.5;
};

struct Satz {
    std::vector<Stueck> stuecke;
    std::string uebersetzung;
};

// Reads an object with a "saetze" array whose entries each hold a "stuecke" array. A wrong shape
// anywhere rejects the whole file, so an index given on stdin always refers to the file's own
// order. Missing texts become empty; an empty "saetze" array is valid and leaves no sentence to
// play.
std::optional<std::vector<Satz>> saetzeLesen(const std::string& pfad) {
    std::ifstream datei(pfad);
    if (!datei) return std::nullopt;
    // With exceptions switched off, a syntax error yields a discarded value, which is no object
    // and so fails the next check.
    const nlohmann::json j = nlohmann::json::parse(datei, nullptr, false);
    if (!j.is_object() || !j.contains("saetze") || !j["saetze"].is_array()) return std::nullopt;
    std::vector<Satz> saetze;
    for (const auto& s : j["saetze"]) {
        if (!s.is_object() || !s.contains("stuecke") || !s["stuecke"].is_array()) return std::nullopt;
        Satz satz;
        satz.uebersetzung = s.value("uebersetzung", "");
        for (const auto& st : s["stuecke"]) {
            if (!st.is_object()) return std::nullopt;
            satz.stuecke.push_back({st.value("text", ""), st.value("hz", 1000.0), st.value("sekunden", 1.5)});
        }
        saetze.push_back(std::move(satz));
    }
    return saetze;
}

// Mono samples at 48 kHz with a peak of 0.5: 1.5 s gives 72000 of them. Each call starts at phase
// zero, so consecutive pieces do not continue one wave.
std::vector<float> sinus(double hz, double sekunden) {
    const auto n = static_cast<std::size_t>(std::llround(sekunden * 48000));
    std::vector<float> p(n);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0));
    }
    return p;
}

std::string phaseText(const tessora::TeilenAnbieter::Phase& p) {
    using Art = tessora::TeilenAnbieter::Phase::Art;
    using F = tessora::TeilenAnbieter::Fehler;
    switch (p.art) {
        case Art::aus: return "aus";
        case Art::startet: return "startet";
        case Art::teilt: return "teilt";
        case Art::neuVerbinden: return "neuVerbinden";
        case Art::fehler: break;
    }
    // Reached only for Art::fehler, which leaves the switch by break. The lookup uses at, which
    // throws for a value without an entry, so a new Fehler needs its name here.
    static const std::map<F, std::string> namen{{F::drossel, "drossel"}, {F::dienst, "dienst"},
                                                 {F::netz, "netz"},       {F::opus, "opus"},
                                                 {F::verbindung, "verbindung"}, {F::zeit, "zeit"},
                                                 {F::ersetzt, "ersetzt"}};
    return "fehler(" + namen.at(p.fehler) + ")";
}

// Output comes from the stdin thread as well as from the state callback; the lock keeps each line
// whole, and the flush hands it to a waiting test at once.
std::mutex ausgabe;
void zeile(const std::string& text) {
    std::lock_guard lock(ausgabe);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

// Runs the host with two flows: Qt's event loop on the calling thread, and a reader thread that
// turns stdin commands into host calls. The state callback prints changes and ends the loop.
// Argument and file errors return normally, but once the loop has run the process ends here
// through _Exit and the caller gets no result.
int anbieter(const tessora::tools::Arguments& arguments) {
    // "--paar de en" takes two values; the common reader takes pairs.
    tessora::tools::Arguments rest;
    std::optional<tessora::SprachRichtung> paar;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--paar") {
            // Both values must follow: with --paar at index 0, at least three arguments are
            // needed.
            if (i + 2 >= arguments.size()) {
                return tessora::tools::badArguments("--paar braucht zwei Sprachcodes");
            }
            paar = tessora::SprachRichtung{arguments[i + 1], arguments[i + 2]};
            i += 2;
        } else {
            rest.push_back(arguments[i]);
        }
    }
    // An option left empty counts as not given, which is how --gesendet and --pakete stay
    // optional; the three names passed to readOptions below are the required ones.
    std::map<std::string, std::string> o{
        {"--basis", ""}, {"--name", ""}, {"--saetze", ""}, {"--gesendet", ""}, {"--pakete", ""}};
    if (int rc = tessora::tools::readOptions("anbieter", rest, o, {"--basis", "--name", "--saetze"})) return rc;
    const auto saetze = saetzeLesen(o["--saetze"]);
    if (!saetze) return tessora::tools::fail("--saetze ist keine lesbare Satzdatei");

    WavSchreiber gesendet;
    if (!o["--gesendet"].empty() && !gesendet.oeffne(o["--gesendet"])) {
        return tessora::tools::fail("--gesendet lässt sich nicht schreiben");
    }
    std::FILE* pakete = nullptr;
    if (!o["--pakete"].empty()) {
        pakete = std::fopen(o["--pakete"].c_str(), "w");
        if (!pakete) return tessora::tools::fail("--pakete lässt sich nicht schreiben");
    }

    // QCoreApplication keeps references to argc and argv, so they are locals that live as long as
    // it does.
    int argc = 1;
    char name[] = "teilen-probe";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    const std::string basis = o["--basis"];
    auto host = std::make_shared<tessora::TeilenAnbieter>(tessora::TeilenAnbieter::Umgebung{
        .basis = [basis] { return basis; }});
    // fertig tells the reader to take no further command, beendet marks a stop that was asked for,
    // and ergebnis is the exit code, zero unless the sharing ended by itself.
    std::atomic<bool> fertig{false};
    std::atomic<bool> beendet{false};
    std::atomic<int> ergebnis{0};
    // Only what changes is printed; the code in its display form (never the token).
    auto letzter = std::make_shared<tessora::TeilenAnbieter::Stand>();
    auto gestartet = std::make_shared<bool>(false);
    // Compares each state with the previous one in letzter, which is replaced only after all the
    // comparisons.
    host->setzeOnStand([letzter, gestartet, &beendet, &ergebnis, &app](const tessora::TeilenAnbieter::Stand& s) {
        if (s.code != letzter->code && s.code) zeile("code " + s.code->anzeige());
        if (s.mithoerer.size() != letzter->mithoerer.size()) {
            zeile("mithoerer " + std::to_string(s.mithoerer.size()));
        }
        if (!(s.phase == letzter->phase)) zeile("phase " + phaseText(s.phase));
        if (s.codePause && s.codePause != letzter->codePause) zeile("codepause");
        *letzter = s;
        using Art = tessora::TeilenAnbieter::Phase::Art;
        // The language pair is published before the start, still in aus.
        if (s.phase.art == Art::startet) *gestartet = true;
        // Before the start aus is just the initial state; after startet has been seen, aus or
        // fehler means the end.
        if (*gestartet && (s.phase.art == Art::aus || s.phase.art == Art::fehler)) {
            // The reader sets beendet before it calls beende, so a requested stop keeps exit code
            // 0, while an end without it gives 1.
            if (!beendet) ergebnis = 1;
            // The relay connection closes 0.3 s after the stop; let its last frames leave.
            QMetaObject::invokeMethod(&app, [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                QCoreApplication::quit();
            }, Qt::QueuedConnection);
        }
    });
    if (paar) host->setzeRichtung(paar);
    host->starte(tessora::TeilenAnmeldung::diesesGeraet(), o["--name"]);

    std::thread leser([&] {
        auto kodierer = tessora::OpusKodierer::erzeuge();
        std::string befehl;
        // getline blocks, so fertig is only looked at between two lines. End of input leaves the
        // loop like "beende" and also stops the sharing.
        while (!fertig && std::getline(std::cin, befehl)) {
            std::istringstream teile(befehl);
            std::string wort;
            teile >> wort;
            if (wort == "beende") break;
            if (wort != "satz") {
                zeile("unbekannt " + wort);
                continue;
            }
            std::size_t i = 0;
            // Indices count from 0: with three sentences, "satz 3" is refused. A missing or
            // non-numeric index gets the same answer.
            if (!(teile >> i) || i >= saetze->size()) {
                zeile("unbekannt satz");
                continue;
            }
            const Satz& satz = (*saetze)[i];
            const auto nr = static_cast<std::int64_t>(i);
            // The host is told of a sentence in a fixed order: that it stands, then for each piece
            // its sound and its start, then the translation, and last that it was heard.
            host->satzSteht(nr);
            for (std::size_t k = 0; k < satz.stuecke.size(); ++k) {
                const Stueck& st = satz.stuecke[k];
                std::vector<float> proben = sinus(st.hz, st.sekunden);
                // The file and the packet dump need the samples before stueckTon below, which
                // moves them away.
                if (gesendet.offen()) gesendet.schreibe(proben);
                if (pakete && kodierer) {
                    // A fresh encoder per piece, as the host's: the same packets.
                    for (const auto& p : kodierer->kodiere(proben)) {
                        // One packet per line, two hex digits per byte.
                        for (const auto b : p) std::fprintf(pakete, "%02x", b);
                        std::fputc('\n', pakete);
                    }
                    std::fflush(pakete);
                }
                host->stueckTon(nr, static_cast<std::int64_t>(k), std::move(proben), st.text, false);
                host->stueckBeginn(nr, tessora::base::HostClock::monotonicSeconds());
                // Waits the piece's own length, so pieces follow each other at playing speed: two
                // of 1.5 s take at least 3 s. Commands that arrive meanwhile wait on stdin.
                std::this_thread::sleep_for(std::chrono::duration<double>(st.sekunden));
            }
            host->uebersetzt(nr, satz.uebersetzung);
            host->satzGehoert(nr);
            zeile("satz " + std::to_string(i) + " gespielt");
        }
        // Must come before beende, since the state that follows is judged by this flag.
        beendet = true;
        host->beende();
    });

    app.exec();
    const int rc = ergebnis;
    fertig = true;
    if (leser.joinable()) leser.detach();  // it may still wait on stdin
    // Closed by hand, as are the packet file and the host below, because _Exit runs no destructors
    // and does not flush stdio.
    gesendet.schliesse();
    if (pakete) std::fclose(pakete);
    host.reset();
    std::fflush(stdout);
    // Ends the process without unwinding this frame, whose locals the detached reader holds by
    // reference.
    std::_Exit(rc);
}

}  // namespace teilenprobe
