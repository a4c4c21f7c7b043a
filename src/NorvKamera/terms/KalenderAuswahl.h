#pragma once
// Picks the running meetings from the calendar: the participants' names of the meetings that run
// at a moment or begin within 15 minutes, and their latest end. The selection is pure over the
// events a KalenderQuelle gives; aktuelleSitzung(jetzt) reads the application's one source
// (KalenderTeilnehmer::speicher).
// Thread: main.

#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/terms/KalenderSitzung.h"

namespace tessora {

class KalenderQuelle;

struct KalenderAuswahl {
    KalenderAuswahl() = delete;

    // One invitee of an event.
    struct Teilnehmer {
        std::optional<std::string> name;     // the display name the calendar gives
        std::optional<std::string> adresse;  // the address as an absolute URL text ("mailto:…")
        bool ichSelbst = false;              // the invitee is the user

        friend bool operator==(const Teilnehmer&, const Teilnehmer&) = default;
    };

    // One event (one occurrence of a recurring one). Times are wall-clock seconds.
    struct Termin {
        double beginn = 0;
        double ende = 0;
        bool ganztags = false;
        std::vector<Teilnehmer> teilnehmer;

        friend bool operator==(const Termin&, const Termin&) = default;
    };

    // How far the query reaches around `jetzt`.
    static constexpr double vorher = 43200;  // 12 hours back
    static constexpr double nachher = 900;   // 15 minutes ahead

    // The events that run at `jetzt` or begin within 15 minutes, not all-day, by start (stable).
    static std::vector<Termin> laufende(std::vector<Termin> termine, double jetzt);
    // The participants' display names of `laufende` in order: without the user, names that are
    // empty, hold an "@" or are longer than 120 characters; white space collapsed; one per
    // comparison form (Begriff::vergleichsform), the first kept.
    static std::vector<std::string> namen(const std::vector<Termin>& laufende);

    // The meeting at `jetzt` from `quelle`; none without full access (then nothing is queried)
    // or when no name is left. Logs the number of events queried and of names.
    static std::optional<KalenderSitzung> aktuelleSitzung(KalenderQuelle& quelle, double jetzt);
    // The same over the application's calendar (KalenderTeilnehmer::speicher).
    static std::optional<KalenderSitzung> aktuelleSitzung(double jetzt);
};

}  // namespace tessora
