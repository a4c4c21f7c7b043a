#pragma once
// Every user text of sharing and listening in, apart from the two dialogs: pure functions that
// turn the host's and the listener's published states and the availability of sharing into the
// sharing section, the listener window's status line, title and level labels. TonZahlen gathers
// the listen-in levels behind the controller's periodic debug line. Thread: any; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"

class QLocale;

namespace tessora {

// Whether sharing can start; AppModelTeilen::teilenZustand computes it.
enum class TeilenZustand : std::uint8_t {
    appleStimme,      // the hearing direction speaks with the system voice, which is not passed on
    nichtUebersetzt,  // the user does not hear the others translated
    laeuftNicht,      // the hearing direction is chosen but not running
    frei,
};

namespace TeilenAnsicht {

// The sharing section of the interpreter card.
struct Abschnitt {
    enum class Knopf : std::uint8_t { teilen, beenden };

    QString zeile;               // under the section heading
    std::optional<Knopf> knopf;  // none: no button row
    bool knopfAktiv = false;
    std::optional<QString> code;         // "raum geheim"
    std::optional<QString> codeHinweis;  // how long new listeners may still use the code
    std::optional<QString> warnung;
    std::vector<QString> mithoerer;  // one line per confirmed listener, the host's order

    bool operator==(const Abschnitt&) const = default;
};

// Accumulates the levels of five checks into one debug line.
struct TonZahlen {
    float spitze = 0;  // linear
    std::int64_t abgesenkt = 0;
    std::int64_t begrenzt = 0;
    std::int64_t alle = 0;
    std::int64_t n = 0;

    // One measurement; the fifth gives the line and starts over.
    std::optional<std::string> zeile(std::int64_t abgesenktNeu, std::int64_t begrenztNeu,
                                     std::int64_t alleNeu, float spitzeNeu);

    bool operator==(const TonZahlen&) const = default;
};

// `jetzt` in wall seconds, the clock of the state's dates.
Abschnitt abschnitt(const TeilenAnbieter::Stand& stand, TeilenZustand zustand, double jetzt);
QString mithoerZeile(const TeilenEmpfaenger::Stand& stand);
QString endeText(TeilenEmpfaenger::Stand::Grund grund);
// "(AI) " and the base text, with the language pair in `locale`'s names when one is shared.
QString fensterTitel(const TeilenEmpfaenger::Stand& stand, const QLocale& locale);
QString pegelText(double db);
QString fehlerText(TeilenAnbieter::Fehler fehler);
// For every availability but frei.
QString sperrText(TeilenZustand zustand);
QString zahlText(std::int64_t anzahl);
QString gueltigText(double codeBis, double jetzt);
QString mithoererText(const TeilenAnbieter::Mithoerer& mithoerer);
// The locale's name of a language code, capitalised as it stands alone; the code without one.
QString sprachName(const std::string& code, const QLocale& locale);
// A wall time as the current locale's short time of day.
QString uhrzeit(double wallSeconds);

}  // namespace TeilenAnsicht
}  // namespace tessora
