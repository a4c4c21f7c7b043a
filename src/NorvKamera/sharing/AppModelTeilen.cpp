/*
 * Guards and runs the two sides of sharing, passing each accepted request on to TeilenSteuerung.
 * Starting the host goes from teilenAnfragen through the main queue to bestaetigeTeilen; listening
 * goes from mithoerenOeffnen in the same way to zeigeCodeDialog. Both steps ask a modal question
 * and, once it returns, first check through a QPointer that the object is still there. What they
 * know of the application comes through the functions in Umgebung, read at the moment of need.
 */
#include "NorvKamera/sharing/AppModelTeilen.h"

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "NorvKamera/sharing/TeilenBestaetigung.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainQueue.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

using Art = TeilenEmpfaenger::Stand::Phase::Art;

// Until the sharing editor brings the dialogs: every question counts as cancelled, and the log
// says so once.
struct FehlendeDialoge {
    // Shared by pointer, so the copies held in the three dialog functions report once between
    // them, not once each.
    std::shared_ptr<bool> gemeldet = std::make_shared<bool>(false);

    void melden() const {
        if (*gemeldet) return;
        *gemeldet = true;
        log.notice("Teilen: Dialoge noch nicht verfügbar");
    }
};

}  // namespace

AppModelTeilen::Dialoge AppModelTeilen::Dialoge::fehlend() {
    const FehlendeDialoge f;
    return {
        .bestaetigen =
            [f](TeilenBestaetigung&) {
                f.melden();
                return false;
            },
        .codeDialog =
            [f](const std::optional<TeilenCode>&) -> std::optional<std::pair<TeilenCode, double>> {
            f.melden();
            return std::nullopt;
        },
        .gesperrt = [f] { f.melden(); },
    };
}

AppModelTeilen::AppModelTeilen(TeilenSteuerung& steuerung, base::MainQueue& main, Umgebung umgebung,
                               Dialoge dialoge, QObject* parent)
    : QObject(parent),
      m_steuerung(steuerung),
      m_main(main),
      m_umgebung(std::move(umgebung)),
      m_dialoge(std::move(dialoge)) {
    // After these defaults uhr, anmeldung, name and zwischenablage are set and are used without a
    // test; uebersetztHoeren, hoeren and programme may stay empty and are tested at each use.
    if (!m_umgebung.uhr) {
        m_eigeneUhr = std::make_unique<base::SystemClock>();
        m_umgebung.uhr = m_eigeneUhr.get();
    }
    if (!m_umgebung.anmeldung)
        m_umgebung.anmeldung = [] { return TeilenAnmeldung::diesesGeraet(); };
    if (!m_umgebung.name) m_umgebung.name = [] { return TeilenSteuerung::standardName(); };
    if (!m_umgebung.zwischenablage) {
        m_umgebung.zwischenablage = [](const QString& text) {
            QClipboard* ablage = QGuiApplication::clipboard();
            if (!ablage) return;
            ablage->clear();
            ablage->setText(text);
        };
    }
}

AppModelTeilen::AppModelTeilen(TeilenSteuerung& steuerung, base::MainQueue& main, Umgebung umgebung,
                               QObject* parent)
    : AppModelTeilen(steuerung, main, std::move(umgebung), Dialoge::fehlend(), parent) {}

// Defined here because deleting m_eigeneUhr needs the complete Clock type, which the header only
// declares.
AppModelTeilen::~AppModelTeilen() = default;

double AppModelTeilen::jetzt() const { return m_umgebung.uhr->wallTime(); }

TeilenZustand AppModelTeilen::teilenZustand() const {
    if (!m_umgebung.uebersetztHoeren || !m_umgebung.uebersetztHoeren()) {
        return TeilenZustand::nichtUebersetzt;
    }
    const std::optional<Hoeren> hoeren = m_umgebung.hoeren ? m_umgebung.hoeren() : std::nullopt;
    if (!hoeren) return TeilenZustand::laeuftNicht;
    // The system voice's output is not ours to pass on.
    if (hoeren->systemstimme.value_or(false)) return TeilenZustand::appleStimme;
    // Also reached while the voice is not yet known, since value_or(false) takes that as not the
    // system voice.
    return TeilenZustand::frei;
}

void AppModelTeilen::teilenAnfragen() {
    if (teilenZustand() != TeilenZustand::frei) return;
    // Queued so that the button's handler returns before the modal dialog runs.
    m_main.async([self = QPointer<AppModelTeilen>(this)] {
        if (self) self->bestaetigeTeilen(self->m_umgebung.anmeldung());
    });
}

void AppModelTeilen::bestaetigeTeilen(const TeilenAnmeldung& anmeldung) {
    TeilenBestaetigung bestaetigung;
    const QPointer<AppModelTeilen> self(this);
    const bool ja = m_dialoge.bestaetigen && m_dialoge.bestaetigen(bestaetigung);
    // The modal run may have outlived us, and the box is asked for again: a dialog that
    // answered yes without the tick has not asked what it must.
    if (!self || !ja || !bestaetigung.kaestchen()) return;
    const double nun = jetzt();
    // Asked again because the interpreter may have stopped or changed its voice while the dialog
    // was open.
    if (teilenZustand() != TeilenZustand::frei) return;
    log.notice("Teilen nach Bestätigung um %{public}s", TranskriptVerteiler::uhrzeit(nun));
    m_steuerung.anbieterStarten(anmeldung, m_umgebung.name());
}

void AppModelTeilen::chatTextKopieren() {
    const std::optional<TeilenCode>& code = m_steuerung.anbieterStand().code;
    if (!code) return;
    m_umgebung.zwischenablage(QString::fromStdString(code->chatText()));
    // Passing the code on answers the wrong-attempt warning.
    m_steuerung.anbieterZuruecksetzen();
}

void AppModelTeilen::mithoerenOeffnen(const std::optional<TeilenCode>& code) {
    switch (m_steuerung.mithoeren().phase.art) {
    case Art::verbindet:
    case Art::wartet:
    case Art::hoert:
    case Art::neuVerbinden:
        // A listening runs: bring it forward, the code is not used.
        if (m_steuerung.fensterZeigen) m_steuerung.fensterZeigen();
        return;
    case Art::beendet:
    case Art::aus: break;
    }
    // The code is captured by value, since the caller's reference may no longer be valid when the
    // step runs.
    m_main.async([self = QPointer<AppModelTeilen>(this), code] {
        if (self) self->zeigeCodeDialog(code);
    });
}

void AppModelTeilen::zeigeCodeDialog(const std::optional<TeilenCode>& code) {
    // Checked when the step runs, not when it was requested, as the interpreter may have started
    // in between.
    if (m_umgebung.hoeren && m_umgebung.hoeren()) {
        if (m_dialoge.gesperrt) m_dialoge.gesperrt();
        return;
    }
    const QPointer<AppModelTeilen> self(this);
    const auto antwort = m_dialoge.codeDialog ? m_dialoge.codeDialog(code) : std::nullopt;
    if (!self || !antwort) return;
    // The programmes are read only now, after the answer, and an unset function gives an empty
    // list.
    m_steuerung.mithoerenStarten(
        antwort->first, antwort->second,
        m_umgebung.programme ? m_umgebung.programme() : std::vector<std::string>{});
}

}  // namespace tessora
