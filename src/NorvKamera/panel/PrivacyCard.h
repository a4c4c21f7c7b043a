#pragma once
// The privacy block of the panel's immediate section (PrivacyCard.qml, SignMenu.qml): the big
// privacy button with its explanation and shortcut, the three mode chips, and, while the shown
// mode is the away sign, the sign menu. The shown mode is the current privacy mode while it is
// not live, else the privacy button's mode. Thread: main. Follows the model; `changed` fires
// only on a real change.

#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/panel/PanelShared.h"
#include "base/Uuid.h"

namespace tessora {

class AppModel;

class PrivacyCard final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPrivate READ isPrivate NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    // Empty for live and while the mode's hot key is not held.
    Q_PROPERTY(QString shortcut READ shortcut NOTIFY changed)
    // [{mode, title, symbol, selected, tooltip}] for frozen, away, black.
    Q_PROPERTY(QVariantList chips READ chipEntries NOTIFY changed)
    Q_PROPERTY(bool showsSignMenu READ showsSignMenu NOTIFY changed)
    // The sign menu: its label ("Schild" without a sign), accessibility value (empty without one)
    // and rows [{id, label, checked}].
    Q_PROPERTY(QString signLabel READ signLabel NOTIFY changed)
    Q_PROPERTY(QString signValue READ signValue NOTIFY changed)
    Q_PROPERTY(QVariantList signs READ signEntries NOTIFY changed)

public:
    struct Chip {
        PrivacyMode mode;
        QString title;
        QString symbol;
        bool selected = false;
        QString tooltip;
        bool operator==(const Chip&) const = default;
    };

    struct SignRow {
        base::Uuid id;
        QString label;
        bool checked = false;
        bool operator==(const SignRow&) const = default;
    };

    // `held`: which hot keys show a shortcut; empty asks the model's hot-key centre.
    explicit PrivacyCard(AppModel& model, ShortcutHeld held = {}, QObject* parent = nullptr);

    PrivacyCard(const PrivacyCard&) = delete;
    PrivacyCard& operator=(const PrivacyCard&) = delete;

    // The shortcut text of a mode's hot key; empty for live or a key not held.
    static QString shortcutFor(PrivacyMode mode, const ShortcutHeld& held);

    PrivacyMode shownMode() const { return m_shownMode; }
    bool isPrivate() const { return m_private; }
    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }
    QString explanation() const { return m_explanation; }
    QString shortcut() const { return m_shortcut; }
    const std::vector<Chip>& chips() const { return m_chips; }
    bool showsSignMenu() const { return m_shownMode == PrivacyMode::away; }
    QString signLabel() const { return m_signLabel; }
    QString signValue() const { return m_signValue; }
    const std::vector<SignRow>& signs() const { return m_signs; }

    QVariantList chipEntries() const;
    QVariantList signEntries() const;

    // Private goes live, live goes to the privacy button's mode.
    Q_INVOKABLE void togglePrivacy();
    // A chip: the button's mode, and at once the picture's while private.
    Q_INVOKABLE void chooseMode(int mode);
    // Makes the sign active and the button's mode away; an id no longer in the list does nothing.
    Q_INVOKABLE void useSign(const QString& id);
    Q_INVOKABLE void editSigns();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    const ShortcutHeld m_held;

    PrivacyMode m_shownMode = PrivacyMode::away;
    bool m_private = false;
    QString m_title;
    QString m_symbol;
    QString m_explanation;
    QString m_shortcut;
    std::vector<Chip> m_chips;
    QString m_signLabel;
    QString m_signValue;
    std::vector<SignRow> m_signs;
};

}  // namespace tessora
