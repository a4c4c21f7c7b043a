#pragma once
// The sharing controller: owns the sharing host and, on the listener's side, the listen-in
// state the listener window shows. The application model owns one; links handed over by a
// second launch reach zeigeCodeDialog. Thread: main.
// Least layer until the sharing issue: mithoeren stays aus, nobody sets fensterZeigen, and
// zeigeCodeDialog opens no dialog; it logs once "Mithören ist noch nicht verfügbar" and never
// the code, which is a listener's key to a session.

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

    // Reads "TeilenTextAus" once, for textAn.
    TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter, const base::UserDefaults& defaults,
                    QObject* parent = nullptr);
    ~TeilenSteuerung() override;

    const Mithoeren& mithoeren() const { return m_mithoeren; }
    std::shared_ptr<TeilenAnbieter> anbieter() const { return m_anbieter; }
    // Whether listeners get the text too: not the user-defaults flag "TeilenTextAus".
    bool textAn() const { return m_textAn; }

    // Brings up the listener window; set by whoever shows it.
    std::function<void()> fensterZeigen{};

    void zeigeCodeDialog(const std::optional<TeilenCode>& code);

Q_SIGNALS:
    void mithoerenChanged();

private:
    std::shared_ptr<TeilenAnbieter> m_anbieter;
    Mithoeren m_mithoeren;
    bool m_textAn = true;
    bool m_gemeldet = false;
};

}  // namespace tessora
