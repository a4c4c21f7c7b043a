#pragma once
// Picks the running meeting from the calendar: the participants' names of the meetings that run
// at a moment or begin within 15 minutes, and their latest end.
// This is the least layer until the terms subsystem brings the calendar store: there is never a
// meeting.
// Thread: main.

#include <optional>

#include "NorvKamera/terms/KalenderSitzung.h"

namespace tessora {

struct KalenderAuswahl {
    KalenderAuswahl() = delete;

    // The meeting at `jetzt` (wall-clock seconds); none without full calendar access. Least:
    // none.
    static std::optional<KalenderSitzung> aktuelleSitzung(double jetzt);
};

}  // namespace tessora
