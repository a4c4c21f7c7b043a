// The terms in effect: the active profile's own terms and, while calendar names are on and the
// meeting lasts, its participants; the calendar switch and refresh, adopting the participants and
// adding imported terms. A change of the meeting pushes the terms, and so does its end.
// Thread: main; the access request resumes on the main thread.

#include <utility>
#include <vector>

#include <QCoroTask>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/terms/Begriff.h"
#include "NorvKamera/terms/KalenderAuswahl.h"
#include "NorvKamera/terms/Vokabular.h"

namespace tessora {
namespace {

// The active profile without copying it: the terms are rebuilt at every push.
const Profile& aktivesProfil(const AppSettings& settings) {
    if (settings.profiles.empty()) return Profile::builtInStandard();
    return settings.profiles[settings.activeProfileIndex()];
}

}  // namespace

Vokabular AppModel::aktuelleBegriffe() const {
    const Profile& profil = aktivesProfil(m_settings);
    const bool mitNamen = profil.kalenderNamen && m_kalenderSitzung &&
                          wallNow() < m_kalenderSitzung->bis &&
                          !m_kalenderSitzung->namen.empty();
    static const std::vector<std::string> keine;
    return Begriff::mitTeilnehmern(profil.begriffe, mitNamen ? m_kalenderSitzung->namen : keine);
}

KalenderTeilnehmer::Zugriff AppModel::kalenderZugriff() const {
    return m_bauteile.kalender.zugriff ? m_bauteile.kalender.zugriff()
                                       : KalenderTeilnehmer::zugriff();
}

void AppModel::kalenderNamenAktualisieren() {
    if (!aktivesProfil(m_settings).kalenderNamen) return;
    if (kalenderZugriff() != KalenderTeilnehmer::Zugriff::erlaubt) return;
    const double jetzt = wallNow();
    setKalenderSitzung(m_bauteile.kalender.aktuelleSitzung
                           ? m_bauteile.kalender.aktuelleSitzung(jetzt)
                           : KalenderAuswahl::aktuelleSitzung(jetzt));
}

QCoro::Task<void> AppModel::kalenderNamenSchalten(bool an) {
    const QPointer<AppModel> self(this);
    Profile profil = activeProfile();
    profil.kalenderNamen = an;
    // Also when unchanged: the settings are stored and applied again.
    setActiveProfile(std::move(profil));
    if (!an) {
        setKalenderSitzung(std::nullopt);
        co_return;
    }
    if (kalenderZugriff() == KalenderTeilnehmer::Zugriff::offen) {
        // A copy in this frame: the model may go while the system asks the user.
        const auto anfragen = m_bauteile.kalender.zugriffAnfragen;
        // Not one co_await over a conditional: gcc 12 destroys that temporary task twice.
        if (anfragen) {
            (void)co_await anfragen();
        } else {
            (void)co_await KalenderTeilnehmer::zugriffAnfragen();
        }
        if (!self) co_return;
    }
    // Without access the refresh changes nothing.
    self->kalenderNamenAktualisieren();
}

AppModel::BegriffZahlen AppModel::kalenderNamenUebernehmen() {
    std::vector<Begriff> namen;
    if (m_kalenderSitzung) {
        namen.reserve(m_kalenderSitzung->namen.size());
        for (const std::string& name : m_kalenderSitzung->namen) {
            Begriff begriff;
            begriff.schreibung = name;
            namen.push_back(std::move(begriff));
        }
    }
    return begriffeHinzufuegen(namen);
}

AppModel::BegriffZahlen AppModel::begriffeHinzufuegen(const std::vector<Begriff>& begriffe) {
    Profile profil = activeProfile();
    Begriff::Zusammenfuehrung ergebnis = Begriff::zusammenfuehren(profil.begriffe, begriffe);
    const BegriffZahlen zahlen{ergebnis.neu, ergebnis.ergaenzt};
    if (ergebnis.begriffe != profil.begriffe) {
        profil.begriffe = std::move(ergebnis.begriffe);
        setActiveProfile(std::move(profil));
    }
    return zahlen;
}

void AppModel::setKalenderSitzung(std::optional<KalenderSitzung> sitzung) {
    const std::optional<KalenderSitzung> old = m_kalenderSitzung;
    publish(m_kalenderSitzung, std::move(sitzung), &AppModel::kalenderSitzungChanged);
    // KalenderSitzung compares exactly its names and end.
    if (old == m_kalenderSitzung) return;
    kalenderEndeStellen();
    begriffeSenden();
}

void AppModel::kalenderEndeStellen() {
    m_kalenderEnde.cancel();
    if (!m_kalenderSitzung || m_kalenderSitzung->namen.empty()) return;
    const double rest = m_kalenderSitzung->bis - wallNow();
    if (rest <= 0) return;
    // Nothing else changes when the meeting ends, so without this the interpreter and the
    // transcript would keep its names until an unrelated push. The meeting itself stays known.
    m_kalenderEnde = after(rest, [](AppModel& model) {
        // Early when the wall clock was set back meanwhile: wait for the rest.
        if (model.m_kalenderSitzung && model.wallNow() < model.m_kalenderSitzung->bis) {
            model.kalenderEndeStellen();
            return;
        }
        model.begriffeSenden();
    });
}

}  // namespace tessora
