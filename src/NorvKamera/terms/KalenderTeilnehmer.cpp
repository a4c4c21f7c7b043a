/*
 * Holds the application's one calendar source and answers questions about access from it. Every
 * access goes through speicher, which opens the source when none is set.
 */
#include "NorvKamera/terms/KalenderTeilnehmer.h"

#include <utility>

#include <QCoroTask>

#include "base/Log.h"
#include "NorvKamera/terms/KalenderQuelle.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "begriffe"};

// Main thread only, as every caller.
std::unique_ptr<KalenderQuelle>& gemeinsameQuelle() {
    static std::unique_ptr<KalenderQuelle> quelle;
    return quelle;
}

}  // namespace

// Never meets a null source, since the automatic choice falls back to the files.
KalenderQuelle& KalenderTeilnehmer::speicher() {
    std::unique_ptr<KalenderQuelle>& quelle = gemeinsameQuelle();
    if (!quelle) quelle = KalenderQuelle::oeffne(KalenderQuelle::Wahl::automatisch);
    return *quelle;
}

// Destroys the previous source, so a reference obtained from speicher earlier must not be used
// afterwards.
void KalenderTeilnehmer::setzeSpeicher(std::unique_ptr<KalenderQuelle> quelle) {
    gemeinsameQuelle() = std::move(quelle);
}

KalenderTeilnehmer::Zugriff KalenderTeilnehmer::zugriff() { return speicher().zugriff(); }

// Contains no co_await: the answer is worked out at once, and the task only gives callers the form
// of a request.
QCoro::Task<bool> KalenderTeilnehmer::zugriffAnfragen() {
    const bool erlaubt = speicher().zugriff() == Zugriff::erlaubt;
    log.notice("Kalender: Zugriff %{public}s", erlaubt ? "erlaubt" : "nicht erlaubt");
    co_return erlaubt;
}

void KalenderTeilnehmer::einstellungenOeffnen() {
    log.notice("Kalender: keine Datenschutz-Einstellungen für den Kalender auf diesem System");
}

}  // namespace tessora
