// bericht-probe: replays a script of sentence updates, engine switches, back-translations and
// comparison words into a real sentence log, with the interpreter's periodic writes (every 5 s,
// minimum age 20 s) and its final write, then builds the interpreter report. The clock runs the
// script at once from 2026-03-01T14:05:09Z, or at real pace on the real clock with --echtzeit.
// Exit 0 on success, 1 when the script's content or a file fails, 2 on a usage error or a
// script that is not JSON.
//
//   bericht-probe --skript SKRIPT.json [--satzprotokoll LOG] [--bericht OUT.json] [--texte]
//                 [--echtzeit]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "BerichtSkript.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "NorvKamera/transcript/ZudadavizerBericht.h"
#include "base/DecodeContext.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/HostClock.h"

namespace {

using namespace tessora;
using berichtprobe::Ereignis;

// As the interpreter's tick: every 5 s the sentences older than 20 s.
constexpr double taktS = 5;
constexpr double mindestAlterS = 20;
constexpr double startWall = 1'772'373'909;  // 2026-03-01T14:05:09Z

// Prints the call and returns 2, the code for usage errors, so that main can return it directly.
int usage() {
    std::fputs("Aufruf: bericht-probe --skript SKRIPT.json [--satzprotokoll LOG] "
               "[--bericht BERICHT.json] [--texte] [--echtzeit]\n",
               stderr);
    return 2;
}

struct Optionen {
    std::string skript;
    std::optional<std::filesystem::path> satzprotokoll;
    std::optional<std::filesystem::path> bericht;
    bool texte = false;
    bool echtzeit = false;
};

// Returns nullopt for any usage error: an unknown option, an option without its value, or no
// script. An option given twice keeps its last value.
std::optional<Optionen> leseOptionen(int argc, char** argv) {
    Optionen optionen;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool mitWert = name == "--skript" || name == "--satzprotokoll" || name == "--bericht";
        // Tested once for the three options with a value, so that `argv[++i]` below stays within
        // the arguments.
        if (mitWert && i + 1 >= argc) return std::nullopt;
        if (name == "--skript") optionen.skript = argv[++i];
        else if (name == "--satzprotokoll") optionen.satzprotokoll = argv[++i];
        else if (name == "--bericht") optionen.bericht = argv[++i];
        else if (name == "--texte") optionen.texte = true;
        else if (name == "--echtzeit") optionen.echtzeit = true;
        else return std::nullopt;
    }
    if (optionen.skript.empty()) return std::nullopt;
    return optionen;
}

// Script time: handed to a manual clock at once, or waited for on the real one.
class Ablauf {
public:
    // With the real clock m_manuell stays null, and that is how bis() tells the two modes apart.
    explicit Ablauf(bool echtzeit) {
        if (echtzeit) {
            uhr = std::make_shared<base::SystemClock>();
        } else {
            m_manuell = std::make_shared<base::ManualClock>(
                base::ManualClock::Start{.monotonic = 100, .boot = 100, .wall = startWall});
            // Both pointers share one clock: others read it through the const `uhr`, while bis()
            // moves it through m_manuell. The log therefore sees each step of script time.
            uhr = m_manuell;
        }
        // The zero point of script time, read once the clock is chosen. With the manual clock it
        // is 100, so script time 2.5 is 102.5 on the clock.
        m_start = uhr->monotonicSeconds();
    }

    // Brings the clock to script time `t`, counted from the start and not from the last call. With
    // a start of 100 and the clock at 103, bis(5) waits 2 s. Since the rest is measured anew each
    // time, delays at real pace do not add up. A time already past returns at once, so the clock
    // is not turned back.
    void bis(double t) {
        const double warten = m_start + t - uhr->monotonicSeconds();
        if (warten <= 0) return;
        if (m_manuell) {
            m_manuell->advance(warten);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(warten));
        }
    }

    std::shared_ptr<const base::Clock> uhr;

private:
    std::shared_ptr<base::ManualClock> m_manuell;
    double m_start = 0;
};

// The script's fields over the record as the log line has them; `true` for a date means the
// event's moment, and "eu_von" and "eu_bis" are seconds of host time after it.
std::optional<std::string> wende(const Ereignis& ereignis, const base::Clock& uhr,
                                 SatzProtokoll::Satz& satz) {
    // Pointers to members let one loop below treat the three dates alike.
    struct Datum {
        const char* key;
        std::optional<double> SatzProtokoll::Satz::*feld;
    };
    static constexpr Datum daten[] = {{"zeit", &SatzProtokoll::Satz::zeit},
                                      {"stimme_beginn", &SatzProtokoll::Satz::stimmeBeginn},
                                      {"markiert_um", &SatzProtokoll::Satz::markiertUm}};
    using Satz = SatzProtokoll::Satz;
    // The real fields that may take a number spelled as text. Under other keys such a text is
    // passed on to the decoder like any value.
    static constexpr std::pair<const char*, std::optional<double> Satz::*> reelle[] = {
        {"asr_ms", &Satz::asrMs}, {"mt_ms", &Satz::mtMs}, {"tts_ms", &Satz::ttsMs},
        {"abstand_p50", &Satz::abstandP50}, {"abstand_max", &Satz::abstandMax},
        {"sicherheit", &Satz::sicherheit}, {"rueck_chrf", &Satz::rueckChrf},
        {"vergleich_erkennen_chrf", &Satz::vergleichErkennenChrf},
        {"vergleich_uebersetzen_chrf", &Satz::vergleichUebersetzenChrf},
        {"vergleich_mt_ms", &Satz::vergleichMtMs}, {"vergleich_tts_ms", &Satz::vergleichTtsMs}};
    // JSON has no NaN or infinity, but engines report them; the script spells them as text.
    std::vector<std::pair<std::optional<double> Satz::*, double>> sonderzahlen;
    // True when the value was taken over here, which tells the caller to keep it out of the JSON.
    // It is put aside with its field and assigned after decoding.
    const auto sonderzahl = [&](std::string_view key, const nlohmann::json& wert) {
        if (!wert.is_string()) return false;
        const auto& text = wert.get_ref<const std::string&>();
        const double zahl = text == "NaN"        ? std::numeric_limits<double>::quiet_NaN()
                            : text == "Infinity"  ? std::numeric_limits<double>::infinity()
                            : text == "-Infinity" ? -std::numeric_limits<double>::infinity()
                                                  : 0.0;
        // 0.0 stands for "none of the three spellings". NaN gets past this test because it
        // compares unequal to everything.
        if (zahl == 0.0) return false;
        for (const auto& [name, feld] : reelle) {
            if (key != name) continue;
            sonderzahlen.emplace_back(feld, zahl);
            return true;
        }
        return false;
    };
    // The record as it stands is the base and the script's fields are laid over it, so a later
    // event for the same sentence need name just what changes.
    nlohmann::json json = SatzProtokoll::encode(satz);
    for (const auto& [key, wert] : ereignis.felder.items()) {
        // These values are held back because the decoder is not meant to see them. A boolean is
        // held back under any key, and the loop over the dates below looks at the three date keys
        // again.
        if (key == "eu_von" || key == "eu_bis" || wert.is_boolean() || sonderzahl(key, wert)) {
            continue;
        }
        json[key] = wert;
    }
    base::DecodeContext context;
    auto gelesen = SatzProtokoll::decodeSatz(json, context);
    // Returning here leaves the caller's record as it was, since `satz` is not assigned before the
    // end.
    if (!gelesen) return gelesen.error().text();
    SatzProtokoll::Satz neu = std::move(gelesen).value();
    // Dates in a line stand to the second; the record keeps its own unless the script sets one.
    for (const Datum& datum : daten) {
        // An absent key restores the record's own exact date, `true` sets the clock's present time
        // and `false` clears the date. Any other value stays as the decoder read it.
        const nlohmann::json* wert = base::presentMember(ereignis.felder, datum.key);
        if (wert == nullptr) {
            neu.*datum.feld = satz.*datum.feld;
        } else if (wert->is_boolean()) {
            neu.*datum.feld = *wert == true ? std::optional<double>(uhr.wallTime()) : std::nullopt;
        }
    }
    // The host times are carried over by hand and then replaced if the script sets them. With the
    // clock at 102.5 an "eu_von" of 0.4 becomes 102.9.
    neu.euVon = satz.euVon;
    neu.euBis = satz.euBis;
    if (const auto von = base::getDouble(ereignis.felder, "eu_von")) {
        neu.euVon = uhr.monotonicSeconds() + *von;
    }
    if (const auto bis = base::getDouble(ereignis.felder, "eu_bis")) {
        neu.euBis = uhr.monotonicSeconds() + *bis;
    }
    // Assigned after decoding, so that they replace whatever the decoded record holds in these
    // fields.
    for (const auto& [feld, zahl] : sonderzahlen) neu.*feld = zahl;
    // Keeps the log's own mark on the record, whatever the script's fields contain.
    neu.geschrieben = satz.geschrieben;
    satz = std::move(neu);
    return std::nullopt;
}

// Plays one event into the log at the clock's present time, so the caller must have moved the
// clock to the event first. Just a sentence can return an error; the other kinds were checked on
// reading.
std::optional<std::string> spiele(const Ereignis& e, const base::Clock& uhr,
                                  SatzProtokoll& protokoll) {
    switch (e.art) {
    case Ereignis::Art::satz: {
        std::optional<std::string> fehler;
        // The callback has no way to return the error of wende itself, so it leaves it in the
        // captured variable.
        protokoll.aktualisiere(e.kanal, e.quelle, e.ziel, e.satz,
                               [&](SatzProtokoll::Satz& satz) { fehler = wende(e, uhr, satz); });
        return fehler;
    }
    case Ereignis::Art::wechsel:
        protokoll.notiereWechsel(e.kanal, e.quelle, e.ziel, e.stufe, e.von, e.nach, e.grund);
        return std::nullopt;
    case Ereignis::Art::rueck:
        protokoll.notiereRueck(e.kanal, e.satz, e.text);
        return std::nullopt;
    case Ereignis::Art::vergleichsWoerter: {
        // The event is const, so a copy gets the host times: an "eu" of 0.2 with the clock at 103
        // becomes 103.2.
        std::vector<ErkanntesWort> woerter = e.woerter;
        for (ErkanntesWort& wort : woerter) wort.eu += uhr.monotonicSeconds();
        protokoll.notiereVergleichsWoerter(e.kanal, e.name, woerter);
        return std::nullopt;
    }
    case Ereignis::Art::vergleich:
        protokoll.notiereVergleich(e.kanal);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto optionen = leseOptionen(argc, argv);
    if (!optionen) return usage();
    const auto skript = berichtprobe::leseSkript(optionen->skript);
    if (!skript) {
        std::fprintf(stderr, "bericht-probe: %s\n", skript.error().text.c_str());
        // 2 for a script that cannot be read or parsed, 1 for one with wrong content.
        return skript.error().keinJson ? 2 : 1;
    }

    // Created before the log, which takes its clock and its start time from here; `uhr` refers
    // into this object as well.
    Ablauf ablauf(optionen->echtzeit);
    const base::Clock& uhr = *ablauf.uhr;
    SatzProtokoll protokoll(skript->konfig.pruefen, optionen->texte,
                            SatzProtokoll::isoZeit(uhr.wallTime()), optionen->satzprotokoll,
                            ablauf.uhr);
    // The time of the next periodic write. It lives outside the lambda so that each call goes on
    // where the last one stopped.
    double takt = taktS;
    // Makes up all writes due up to `t`, each at its own time. Before an event at 12 it writes at
    // 5 and 10 and leaves takt at 15. A write due at the very moment of an event comes before that
    // event.
    const auto taktBis = [&](double t) {
        for (; takt <= t; takt += taktS) {
            ablauf.bis(takt);
            protokoll.schreibe(uhr.wallTime(), mindestAlterS);
        }
    };
    for (const Ereignis& ereignis : skript->ereignisse) {
        // The writes come first because the clock cannot go back: moving to the event straight
        // away would make the earlier writes happen at the event's time.
        taktBis(ereignis.t);
        ablauf.bis(ereignis.t);
        if (const auto fehler = spiele(ereignis, uhr, protokoll)) {
            std::fprintf(stderr, "bericht-probe: Satz %s#%lld: %s\n", ereignis.kanal.c_str(),
                         static_cast<long long>(ereignis.satz), fehler->c_str());
            // Ends the run without the final write and without a report; periodic writes made up
            // to here remain.
            return 1;
        }
    }
    // The writes go on after the last event: with an end of 40 the last periodic one falls at 40.
    taktBis(skript->ende);
    ablauf.bis(skript->ende);
    // A minimum age of 0 also takes in the sentences that were still too young for the periodic
    // writes.
    protokoll.schreibe(uhr.wallTime(), 0);

    std::printf("bericht-probe: %zu Sätze, %zu Wechsel, Lauf %s\n", protokoll.saetze().size(),
                protokoll.wechsel().size(), protokoll.lauf().c_str());
    // The report is optional; without it the run ends as a success after the summary line.
    if (!optionen->bericht) return 0;
    // Built after the final write, from the same log object and with the clock standing at the
    // script's end or later.
    const ZudadavizerBericht bericht(protokoll, skript->konfig, skript->kennungen, uhr.wallTime());
    const auto text = bericht.json();
    if (!text) {
        std::fprintf(stderr, "bericht-probe: Bericht nicht gespeichert: %s\n",
                     text.error().c_str());
        return 1;
    }
    // The result is kept in the if statement so that its error is still at hand for the message.
    // The line break is added here because the report text is written as it comes.
    if (const auto geschrieben = base::writeFileAtomically(*optionen->bericht, *text + "\n", 0644);
        !geschrieben) {
        std::fprintf(stderr, "bericht-probe: Bericht nicht gespeichert: %s\n",
                     base::describe(geschrieben.error()).c_str());
        return 1;
    }
    return 0;
}
