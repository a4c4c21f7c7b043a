#pragma once
// The sharing controller: owns the sharing host and, on the listener's side, the listen-in
// state the listener window shows. The application model owns one; links handed over by a
// second launch reach zeigeCodeDialog. Thread: main.
// Least layer until the sharing issue: mithoeren stays aus, nobody sets fensterZeigen, and
// zeigeCodeDialog opens no dialog; it logs once "Mithören ist noch nicht verfügbar" and never
// the code, which is a listener's key to a session. The listener's preferences (text shown,
// the two levels) are kept and published; without a listen-in playback, which arrives with the
// sharing issue, setting a level only changes the value.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "NorvKamera/sharing/TeilenCode.h"

namespace tessora::base {
class UserDefaults;
}

namespace tessora {

class TeilenAnbieter;

class TeilenSteuerung final : public QObject {
    Q_OBJECT

public:
    // The listen-in state.
    struct Mithoeren {
        enum class Phase { beendet, aus, verbindet, wartet, hoert, neuVerbinden };
        Phase phase = Phase::aus;
        // beendet: why.
        std::string grund{};

        bool operator==(const Mithoeren&) const = default;
    };

    // Reads "TeilenTextAus" once, for textAn, and writes it on each setTextAn; `defaults` must
    // outlive the controller.
    TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter, base::UserDefaults& defaults,
                    QObject* parent = nullptr);
    ~TeilenSteuerung() override;

    const Mithoeren& mithoeren() const { return m_mithoeren; }
    std::shared_ptr<TeilenAnbieter> anbieter() const { return m_anbieter; }
    // Whether listeners get the text too: not the user-defaults flag "TeilenTextAus".
    bool textAn() const { return m_textAn; }
    // Publishes the value, then stores its negation as "TeilenTextAus".
    void setTextAn(bool an);
    // Decibels of the untranslated sound and of the interpreted voice while listening in.
    double originalDB() const { return m_originalDB; }
    double stimmeDB() const { return m_stimmeDB; }
    void setOriginalDB(double db);
    void setStimmeDB(double db);

    // The name sharing starts with: the first blank-separated piece of the user's full name (the
    // first comma field of the account's GECOS entry), empty when there is none.
    static std::string standardName();
    static std::string standardName(std::string_view gecos);

    // Brings up the listener window; set by whoever shows it.
    std::function<void()> fensterZeigen{};

    void zeigeCodeDialog(const std::optional<TeilenCode>& code);

Q_SIGNALS:
    void mithoerenChanged();
    void textAnChanged();
    void originalDBChanged();
    void stimmeDBChanged();

private:
    std::shared_ptr<TeilenAnbieter> m_anbieter;
    base::UserDefaults& m_defaults;
    Mithoeren m_mithoeren;
    bool m_textAn = true;
    double m_originalDB = -20;
    double m_stimmeDB = 0;
    bool m_gemeldet = false;
};

}  // namespace tessora
