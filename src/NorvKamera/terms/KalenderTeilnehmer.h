#pragma once
// The calendar access: its state and the request for full access to the events.
// This is the least layer until the terms subsystem brings the calendar store: access is always
// refused, so the running meeting is never read.
// Thread: main; the request answers on the main thread.

#include <qcoro/qcorofwd.h>

namespace tessora {

struct KalenderTeilnehmer {
    KalenderTeilnehmer() = delete;

    // `offen`: not asked yet; `erlaubt`: full access; `abgelehnt`: any other answer.
    enum class Zugriff { offen, erlaubt, abgelehnt };

    // Least: `abgelehnt`, saying once that the calendar is not there yet.
    static Zugriff zugriff();
    // Whether full access was granted (false also on an error), logged as "Kalender: Zugriff
    // erlaubt" or "… nicht erlaubt". Least: false.
    static QCoro::Task<bool> zugriffAnfragen();
};

}  // namespace tessora
