/*
 * Turns the published states of the sharing host and of the listener into the texts the user
 * reads, looked up through Qt's translation. abschnitt chooses by the host's phase and fills the
 * section from the smaller functions for warning, code validity and listener lines; mithoerZeile
 * and fensterTitel do the same for the listening side. These functions keep no state, and times
 * come in as wall seconds. TonZahlen is the exception: it adds up measurements over several calls
 * and then gives a line for the log, which is not translated.
 */
#include "NorvKamera/sharing/TeilenAnsicht.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <unicode/uldnames.h>

namespace tessora::TeilenAnsicht {
namespace {

using Phase = TeilenAnbieter::Phase;
using Grund = TeilenEmpfaenger::Stand::Grund;
using Art = TeilenEmpfaenger::Stand::Phase::Art;

// Free functions have no tr() of their own, so the context is spelled out here. Context, German
// text and comment together find the translation; changing one of them can leave the user with the
// German source text.
QString tr(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("TeilenAnsicht", text, comment);
}

// "%.1f" without the C locale's decimal separator, which a German process would turn into a
// comma in a line meant for the log.
std::string einDezimal(double wert) {
    std::array<char, 64> puffer{};
    // to_chars stays within the buffer: a number too long for 64 characters comes back as an error
    // and prints as "?".
    const auto [ende, fehler] = std::to_chars(puffer.data(), puffer.data() + puffer.size(), wert,
                                              std::chars_format::fixed, 1);
    if (fehler != std::errc()) return "?";
    // to_chars writes no terminating zero, so the string is bounded by the returned end.
    return std::string(puffer.data(), ende);
}

// Free sharing gets an explanation of what listeners will hear; otherwise the line gives the
// reason it is blocked.
QString verfuegbarkeitsZeile(TeilenZustand zustand) {
    if (zustand == TeilenZustand::frei) {
        return tr(
            "Andere hören deine Übersetzung mit Code mit. Was du selbst sagst, hören sie im "
            "Original.",
            "Karte Übersetzen, Abschnitt Teilen");
    }
    return sperrText(zustand);
}

// The first match wins, so the order of the tests is the order of importance, and only one warning
// shows at a time.
std::optional<QString> warnung(const TeilenAnbieter::Stand& stand) {
    // A paused code outranks everything: until it ends nobody new can join.
    if (stand.codePause) {
        return tr("Zu viele falsche Codes. Ein neuer Code kommt um %1.",
                  "Teilen: Fehlversuche gedrosselt")
            .arg(uhrzeit(*stand.codePause));
    }
    if (stand.fehlversuch) {
        return tr("Ein falscher Code wurde versucht. Der Code wurde erneuert.",
                  "Teilen: Fehlversuch");
    }
    if (stand.phase.art == Phase::Art::neuVerbinden) {
        return tr("Verbindung zum Server unterbrochen, verbinde neu …", "Teilen");
    }
    // A stopped direction comes before the paused voice, since without it listeners get no new
    // text either.
    if (stand.phase.art == Phase::Art::teilt && stand.ohneKanal) {
        return tr("Die Übersetzung pausiert; die Mithörer warten.",
                  "Teilen: Hörrichtung läuft nicht");
    }
    if (stand.phase.art == Phase::Art::teilt && stand.stimmePausiert) {
        return tr("Die Systemstimme wird nicht geteilt; die Mithörer bekommen nur den Text.",
                  "Teilen");
    }
    return std::nullopt;
}

// Lets unique_ptr close the ICU handle on each way out of sprachName.
struct SprachNamen {
    void operator()(ULocaleDisplayNames* namen) const { uldn_close(namen); }
};

}  // namespace

// Fills only the fields that belong to the phase; the rest keep their empty defaults, which is how
// the view knows to leave them out.
Abschnitt abschnitt(const TeilenAnbieter::Stand& stand, TeilenZustand zustand, double jetzt) {
    Abschnitt a;
    switch (stand.phase.art) {
    case Phase::Art::startet:
        a.zeile = tr("Code wird geholt …", "Teilen startet");
        a.knopf = Abschnitt::Knopf::beenden;
        a.knopfAktiv = true;
        return a;
    case Phase::Art::teilt:
    case Phase::Art::neuVerbinden:
        // Reconnecting shares this branch, so code and listeners stay visible during an
        // interruption and only the warning changes.
        a.zeile =
            stand.mithoerer.empty()
                ? tr("Noch hört niemand mit. Gib den Code an Teilnehmer weiter.", "Teilen läuft")
                : zahlText(static_cast<std::int64_t>(stand.mithoerer.size()));
        a.knopf = Abschnitt::Knopf::beenden;
        a.knopfAktiv = true;
        if (stand.code) {
            a.code = QString::fromStdString(stand.code->raum + " " + stand.code->geheim);
        }
        if (stand.codeBis) a.codeHinweis = gueltigText(*stand.codeBis, jetzt);
        a.warnung = warnung(stand);
        for (const TeilenAnbieter::Mithoerer& m : stand.mithoerer) {
            a.mithoerer.push_back(mithoererText(m));
        }
        return a;
    case Phase::Art::aus:
    case Phase::Art::fehler:
        // After a failure the line still tells whether sharing can start now, and the cause goes
        // into the warning. The button is present either way but active only when the availability
        // is frei.
        a.zeile = verfuegbarkeitsZeile(zustand);
        a.knopf = Abschnitt::Knopf::teilen;
        a.knopfAktiv = zustand == TeilenZustand::frei;
        if (stand.phase.art == Phase::Art::fehler) a.warnung = fehlerText(stand.phase.fehler);
        return a;
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a phase is added.
    return a;
}

QString mithoerZeile(const TeilenEmpfaenger::Stand& stand) {
    switch (stand.phase.art) {
    case Art::aus:
        return tr("Mit einem Code die Übersetzung eines anderen hören", "Karte Mithören, aus");
    case Art::verbindet: return tr("Verbinde …", "Mithören");
    case Art::wartet: return tr("Verbunden, warte auf die Übersetzung …", "Mithören");
    case Art::hoert:
        // The first line of text is what switches the wording from waiting for speech to
        // listening.
        if (!stand.zeilen.empty()) return tr("Du hörst mit.", "Mithören läuft");
        return tr("Verbunden. Sobald jemand spricht, hörst du die Übersetzung.", "Mithören");
    case Art::neuVerbinden: return tr("Verbindung unterbrochen, verbinde neu …", "Mithören");
    case Art::beendet: return endeText(stand.phase.grund);
    }
    return {};
}

QString endeText(Grund grund) {
    switch (grund) {
    case Grund::selbst: return tr("Beendet.", "Mithören beendet");
    case Grund::anbieter: return tr("Der andere hat das Teilen beendet.", "Mithören beendet");
    case Grund::entfernt: return tr("Du wurdest entfernt.", "Mithören beendet");
    case Grund::code:
        return tr("Code falsch oder abgelaufen. Bitte um einen neuen.", "Mithören beendet");
    case Grund::voll: return tr("Es hören schon 10 mit. Mehr gehen nicht.", "Mithören beendet");
    case Grund::verbindung: return tr("Verbindung verloren, beendet.", "Mithören beendet");
    case Grund::zeit: return tr("Nach 4 Stunden beendet.", "Mithören beendet");
    case Grund::versuche:
        return tr("Zu viele Versuche aus diesem Netz. Bitte in ein paar Minuten noch einmal.",
                  "Mithören beendet: Relay drosselt (4429), kein falscher Code");
    }
    return {};
}

// Builds the title from what is known so far. With a name and the pair de and en, a German locale
// gives "(AI) KI-Übersetzung von <name> · Deutsch → Englisch"; without a name the "von" part is
// missing; with neither name nor language it is the title for entering a code.
QString fensterTitel(const TeilenEmpfaenger::Stand& stand, const QLocale& locale) {
    // The mark of machine-made content, never translated.
    QString titel = QStringLiteral("(AI) ");
    if (!stand.name.empty()) {
        titel += tr("KI-Übersetzung von %1", "Mithören: Fenstertitel, Name des Anbieters")
                     .arg(QString::fromStdString(stand.name));
    } else if (!stand.quelle.empty()) {
        titel += tr("KI-Übersetzung", "Mithören: Fenstertitel ohne Namen");
    } else {
        return titel +
               tr("Übersetzung mithören", "Fenster für den Code: Titel; Karte in der Menüleiste");
    }
    // A name can be known before the languages are; the title then ends without the pair. Only
    // quelle is tested, so a set quelle is taken to come with a ziel.
    if (stand.quelle.empty()) return titel;
    return titel + QStringLiteral(" · ") + sprachName(stand.quelle, locale) +
           QStringLiteral(" → ") + sprachName(stand.ziel, locale);
}

QString pegelText(double db) {
    // Below -40 dB the playback turns the original down to near silence.
    if (db <= -40) return tr("Stumm");
    // The threshold is tested before rounding, so -39.6 still shows "-40 dB" while -40 itself
    // reads "Stumm". The integer cast also turns a rounded -0.3 into "0 dB" without a minus sign.
    return QString::number(static_cast<long long>(std::round(db))) + QStringLiteral(" dB");
}

// Service and network failures share one text, as the user can tell no difference between them.
QString fehlerText(TeilenAnbieter::Fehler fehler) {
    using F = TeilenAnbieter::Fehler;
    switch (fehler) {
    case F::drossel:
        return tr("Zu viele Versuche. Bitte in ein paar Minuten noch einmal.",
                  "Teilen: Fehler 429");
    case F::dienst:
    case F::netz: return tr("Der Server ist gerade nicht erreichbar.", "Teilen: Fehler");
    case F::opus: return tr("Dieser Rechner kann den Ton nicht kodieren.", "Teilen: Fehler Opus");
    case F::verbindung:
        return tr("Die Verbindung ist abgerissen, Teilen ist beendet.", "Teilen: Fehler");
    case F::zeit:
        return tr("Nach 4 Stunden beendet. Du kannst neu teilen.",
                  "Teilen: vom Server nach 4 h beendet");
    case F::ersetzt:
        return tr(
            "Auf diesem oder einem anderen Rechner wurde neu geteilt. Hier ist Teilen beendet.",
            "Teilen: Sitzung vom Server ersetzt");
    }
    return {};
}

// frei has no reason to give and falls out of the switch to an empty string; verfuegbarkeitsZeile
// handles it before calling here.
QString sperrText(TeilenZustand zustand) {
    switch (zustand) {
    case TeilenZustand::appleStimme:
        return tr(
            "Solange die Systemstimme spricht, lässt sich nicht teilen. Das geht mit dem "
            "Sprachpaket.",
            "Karte Übersetzen, Teilen: Systemstimme darf nicht weitergegeben werden");
    case TeilenZustand::nichtUebersetzt:
        return tr("Teilen geht, wenn du die anderen übersetzt hörst.",
                  "Karte Übersetzen, Teilen grau");
    case TeilenZustand::laeuftNicht:
        return tr("Teilen geht, sobald die Übersetzung läuft.", "Karte Übersetzen, Teilen grau");
    case TeilenZustand::frei: break;
    }
    return {};
}

QString zahlText(std::int64_t anzahl) {
    return tr("%1 hören mit", "Teilen: Zahl der Mithörer").arg(static_cast<qlonglong>(anzahl));
}

QString gueltigText(double codeBis, double jetzt) {
    // Rounded up and at least 1: a code that ran out a moment ago still reads 1 until renewed.
    const double minuten = std::max(1.0, std::ceil((codeBis - jetzt) / 60.0));
    return tr("Für neue Mithörer noch %1 min gültig", "Teilen: Code läuft ab, Minuten")
        .arg(static_cast<qlonglong>(minuten));
}

QString mithoererText(const TeilenAnbieter::Mithoerer& mithoerer) {
    return tr("Mithörer %1 · seit %2", "Teilen: Liste der Mithörer, Nummer und Uhrzeit")
        .arg(static_cast<int>(mithoerer.nr))
        .arg(uhrzeit(mithoerer.seit));
}

// Asks ICU for the name in the given locale and returns the code itself whenever a step fails, so
// the title always has something to show for a code that is not empty.
QString sprachName(const std::string& code, const QLocale& locale) {
    const QString fallback = QString::fromStdString(code);
    if (code.empty()) return fallback;
    // The second setting makes ICU report an error for a language it has no name for instead of
    // substituting something, which leads to the fallback below.
    std::array<UDisplayContext, 2> kontext{UDISPCTX_CAPITALIZATION_FOR_STANDALONE,
                                           UDISPCTX_NO_SUBSTITUTE};
    // ICU functions return at once when the status already holds an error, so it must start at
    // zero.
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<ULocaleDisplayNames, SprachNamen> namen(
        uldn_openForContext(locale.name().toUtf8().constData(), kontext.data(),
                            static_cast<int32_t>(kontext.size()), &status));
    if (U_FAILURE(status) || !namen) return fallback;
    std::array<UChar, 128> puffer{};
    const int32_t laenge = uldn_languageDisplayName(namen.get(), code.c_str(), puffer.data(),
                                                    static_cast<int32_t>(puffer.size()), &status);
    // ICU returns the length it would have needed, which can exceed the buffer; the comparison
    // keeps the string below from reading past its end.
    if (U_FAILURE(status) || laenge <= 0 || laenge > static_cast<int32_t>(puffer.size())) {
        return fallback;
    }
    // Both types are 16-bit UTF-16 units, so the buffer can be read as QChar. QString copies it,
    // and the explicit length means no terminator is needed.
    return QString(reinterpret_cast<const QChar*>(puffer.data()), laenge);
}

// Shows the time in the local time zone and in the default QLocale, not in a locale passed by the
// caller as sprachName does.
QString uhrzeit(double wallSeconds) {
    const QDateTime zeit =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(wallSeconds * 1000.0)));
    return QLocale().toString(zeit.time(), QLocale::ShortFormat);
}

// Keeps the highest peak and the sums of the counts. The first four calls return nothing; the
// fifth returns the line and resets the fields, so the next call begins a new round.
std::optional<std::string> TonZahlen::zeile(std::int64_t abgesenktNeu, std::int64_t begrenztNeu,
                                            std::int64_t alleNeu, float spitzeNeu) {
    spitze = std::max(spitze, spitzeNeu);
    abgesenkt += abgesenktNeu;
    begrenzt += begrenztNeu;
    alle += alleNeu;
    n += 1;
    if (n < 5) return std::nullopt;
    // A linear peak of 0.5 gives "-6.0". Zero has no logarithm, so silence is written out as
    // "-inf".
    const std::string p = spitze <= 0 ? std::string("-inf") : einDezimal(20.0 * std::log10(spitze));
    // Share of lowered samples in percent: 250 of 1000 gives "25.0". Without samples a dash stands
    // in for the division by zero.
    const std::string q =
        alle == 0 ? std::string("\u2013")
                  : einDezimal(static_cast<double>(abgesenkt) * 100.0 / static_cast<double>(alle));
    // Must be put together before the reset below, which clears begrenzt and alle.
    std::string text = "original spitze=" + p + " dBFS abgesenkt=" + q +
                       "% begrenzt=" + std::to_string(begrenzt) + " proben=" + std::to_string(alle);
    *this = TonZahlen{};
    return text;
}

}  // namespace tessora::TeilenAnsicht
