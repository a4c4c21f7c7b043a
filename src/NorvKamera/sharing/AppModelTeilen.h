#pragma once
// The application's sharing operations: whether sharing can start, the confirmation before the
// host starts, the text for the meeting chat, and opening listening with a code, a link or the
// code dialog. AppModel owns one beside the controller and forwards to it; the dialogs come in
// through Dialoge. Thread: main. Scheduled steps hold the object through a QPointer and are
// dropped once it is gone.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "NorvKamera/sharing/TeilenAnmeldung.h"
#include "NorvKamera/sharing/TeilenAnsicht.h"
#include "NorvKamera/sharing/TeilenCode.h"

namespace tessora::base {
class Clock;
class MainQueue;
}  // namespace tessora::base

namespace tessora {

class TeilenBestaetigung;
class TeilenSteuerung;

class AppModelTeilen final : public QObject {
    Q_OBJECT

public:
    // The running interpreter's hearing direction.
    struct Hoeren {
        // Whether it speaks with the system voice; none while that is not known.
        std::optional<bool> systemstimme;
    };

    // What the operations read of the application.
    struct Umgebung {
        // The settings in effect: the interpreter is on and the user hears the others translated.
        std::function<bool()> uebersetztHoeren;
        // None when no interpreter runs or the running one has no hearing direction.
        std::function<std::optional<Hoeren>()> hoeren;
        // The meeting programmes of the base interpreter settings.
        std::function<std::vector<std::string>()> programme;
        // Empty: TeilenAnmeldung::diesesGeraet.
        std::function<TeilenAnmeldung()> anmeldung;
        // Empty: TeilenSteuerung::standardName.
        std::function<std::string()> name;
        // Empty: the system clipboard, cleared first.
        std::function<void(const QString& text)> zwischenablage;
        // wallTime dates the confirmations; null: the system clocks. Must outlive the object.
        const base::Clock* uhr = nullptr;
    };

    // The modal questions. The least default says once that they are missing and answers as
    // cancelled.
    struct Dialoge {
        // True when the first button was chosen with the box ticked.
        std::function<bool(TeilenBestaetigung& bestaetigung)> bestaetigen;
        // The code and the moment of confirmation in wall seconds; none when cancelled.
        std::function<std::optional<std::pair<TeilenCode, double>>(
            const std::optional<TeilenCode>& vorgabe)>
            codeDialog;
        // Listening is refused while the interpreter hears the others itself.
        std::function<void()> gesperrt;

        static Dialoge fehlend();
    };

    // `steuerung` and `main` must outlive the object.
    AppModelTeilen(TeilenSteuerung& steuerung, base::MainQueue& main, Umgebung umgebung,
                   Dialoge dialoge, QObject* parent = nullptr);
    // With the least dialogs.
    AppModelTeilen(TeilenSteuerung& steuerung, base::MainQueue& main, Umgebung umgebung,
                   QObject* parent = nullptr);
    ~AppModelTeilen() override;

    TeilenZustand teilenZustand() const;
    // The share button.
    Q_INVOKABLE void teilenAnfragen();
    // The confirmation and, when given, the start of the host.
    void bestaetigeTeilen(const TeilenAnmeldung& anmeldung);
    // The copy button.
    Q_INVOKABLE void chatTextKopieren();
    // The views call it without a code, the link handler with the link's code.
    void mithoerenOeffnen(const std::optional<TeilenCode>& code);
    Q_INVOKABLE void mithoerenOeffnen() { mithoerenOeffnen(std::nullopt); }
    // The step mithoerenOeffnen schedules.
    void zeigeCodeDialog(const std::optional<TeilenCode>& code);

    void setzeDialoge(Dialoge dialoge) { m_dialoge = std::move(dialoge); }

private:
    double jetzt() const;

    TeilenSteuerung& m_steuerung;
    base::MainQueue& m_main;
    Umgebung m_umgebung;
    Dialoge m_dialoge;
    std::unique_ptr<base::Clock> m_eigeneUhr;
};

}  // namespace tessora
