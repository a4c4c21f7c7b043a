#pragma once
// The calendar access: its state, the request for full access to the events and the one
// calendar source of the application (`speicher`), opened on first use and kept to the end.
// Linux has no calendar permission for desktop programs, so access is simply whether there is a
// calendar to read; the request answers the same.
// Thread: main; the request answers on the main thread.

#include <memory>

#include <qcoro/qcorofwd.h>

namespace tessora {

class KalenderQuelle;

struct KalenderTeilnehmer {
    KalenderTeilnehmer() = delete;

    // `offen`: not asked yet; `erlaubt`: full access; `abgelehnt`: any other answer.
    enum class Zugriff { offen, erlaubt, abgelehnt };

    // The access state of `speicher`.
    static Zugriff zugriff();
    // Whether full access is granted, logged as "Kalender: Zugriff erlaubt" or "… nicht
    // erlaubt".
    static QCoro::Task<bool> zugriffAnfragen();
    // There is no privacy page to open: logs that and does nothing.
    static void einstellungenOeffnen();

    // The application's calendar: the desktop's store when it answers, else the .ics files.
    static KalenderQuelle& speicher();
    // Puts `quelle` in place of the application's calendar (tests; none: open it again on the
    // next use).
    static void setzeSpeicher(std::unique_ptr<KalenderQuelle> quelle);
};

}  // namespace tessora
