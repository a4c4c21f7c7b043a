/*
 * Decides from one snapshot whether an enabled but invisible camera calls for a log line, a
 * relaunch or the hang note. pruefe() keeps the invisibility timer in the caller's memory, while
 * zustandGesehen() starts the approval timer from state changes. Both need the same memory object
 * and times from the same clock.
 */
#include "NorvKamera/core/KameraPruefung.h"

namespace tessora {

namespace {

// An unset start is never long enough, and the limit is inclusive: since 10, now 13 and 3 seconds
// give true.
bool seitMindestens(const std::optional<double>& seit, double jetzt, double sekunden) {
    return seit && jetzt - *seit >= sekunden;
}

}  // namespace

KameraPruefung::Urteil KameraPruefung::pruefe(const Lage& lage, Gedaechtnis& gedaechtnis,
                                              const std::function<bool()>& zugriff) {
    Urteil urteil;
    const bool aktiv = lage.zustand == Zustand::enabled;
    if (!lage.sichtbar) {
        // The flag is not cleared again in this code, so one memory yields the log line once.
        if (aktiv && !gedaechtnis.missingLogged) {
            gedaechtnis.missingLogged = true;
            urteil.fehltMelden = true;
        }
        // Only unbroken time as enabled and invisible counts; any other state starts the timer
        // afresh.
        if (!aktiv) {
            gedaechtnis.unsichtbarSeit.reset();
        } else if (!gedaechtnis.unsichtbarSeit) {
            gedaechtnis.unsichtbarSeit = lage.jetzt;
        }
    } else {
        gedaechtnis.activatedAt.reset();
        gedaechtnis.unsichtbarSeit.reset();
    }

    // The swap relaunch is still to come while this process may do it; until then no hang note.
    const bool tauschMoeglich = lage.getauscht && !lage.nachTausch && !lage.mikrofonBenutzt;
    if (tauschMoeglich && aktiv &&
        seitMindestens(gedaechtnis.unsichtbarSeit, lage.jetzt, tauschNach)) {
        urteil.neustart = Neustart::tausch;
        return urteil;
    }
    // Invisible since 100, the note becomes true at 106. Before that it is an explicit false, not
    // an empty value.
    urteil.kameraHaengt = !tauschMoeglich && aktiv && lage.alteWartet &&
                          seitMindestens(gedaechtnis.unsichtbarSeit, lage.jetzt, haengtNach);

    // An empty zugriff counts as access not granted.
    if (gedaechtnis.activatedAt && !lage.sichtbar && !lage.nachFreigabe && !lage.mikrofonBenutzt &&
        seitMindestens(gedaechtnis.activatedAt, lage.jetzt, freigabeNach) && zugriff && zugriff()) {
        urteil.neustart = Neustart::freigabe;
    }
    return urteil;
}

void KameraPruefung::zustandGesehen(Zustand zustand, double jetzt, Gedaechtnis& gedaechtnis) {
    switch (zustand) {
        case Zustand::enabled:
            if (gedaechtnis.awaitedApproval) {
                gedaechtnis.awaitedApproval = false;
                gedaechtnis.activatedAt = jetzt;
            }
            return;
        // May come between approval and enabled, so the awaited approval is left standing.
        case Zustand::activating:
            return;
        case Zustand::awaitingApproval:
            gedaechtnis.awaitedApproval = true;
            return;
        case Zustand::failed:
        case Zustand::unknown:
        case Zustand::notInstalled:
        case Zustand::removedAfterReboot:
            gedaechtnis.awaitedApproval = false;
            gedaechtnis.activatedAt.reset();
            return;
    }
}

}  // namespace tessora
