#include "NorvKamera/terms/KalenderTeilnehmer.h"

#include <atomic>

#include <QCoroTask>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "begriffe"};

}  // namespace

KalenderTeilnehmer::Zugriff KalenderTeilnehmer::zugriff() {
    static std::atomic<bool> gesagt{false};
    if (!gesagt.exchange(true)) log.info("Kalender ist noch nicht verfügbar");
    return Zugriff::abgelehnt;
}

QCoro::Task<bool> KalenderTeilnehmer::zugriffAnfragen() {
    log.notice("Kalender: Zugriff %{public}s", "nicht erlaubt");
    co_return false;
}

}  // namespace tessora
