#pragma once
// The microphone tile of the panel's immediate section and its compact input menu: the value
// ("Bereit", "An – Konferenz und Videochat", "Stumm", …), symbol and looks, the input menu's
// shortened label and rows, and what a press does (mute by hand, or open the voice card while
// the plug-in is missing). Thread: main. Follows the model, the pipeline, its installer and
// usage watch, and the open card; `changed` fires only on a real change.

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/ProgramNames.h"

namespace tessora {

class AppModel;

// A name of more than 24 characters as its first 14, "…" and its last 9; characters are
// grapheme clusters, so an emoji, a flag or an accented letter is never cut apart.
QString shortenedInputName(const QString& name);

class MicrophoneTile final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString value READ value NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)
    // The input menu sits at the tile's end only while the plug-in is there.
    Q_PROPERTY(bool hasInputMenu READ hasInputMenu NOTIFY changed)
    Q_PROPERTY(QString inputName READ inputName NOTIFY changed)
    Q_PROPERTY(QString inputLabel READ inputLabel NOTIFY changed)
    // [{uid, name, checked}]: the automatic row (uid "") first, then one per input.
    Q_PROPERTY(QVariantList inputRows READ inputRowEntries NOTIFY changed)

public:
    struct InputRow {
        std::optional<std::string> uid;  // none: the automatic choice
        QString name;
        bool checked = false;
        bool operator==(const InputRow&) const = default;
    };

    // What the tile's value is made of.
    struct Inputs {
        MicrophoneDriverInstaller::State driver;
        bool muted = false;
        MicrophonePipeline::Status status;
        std::vector<std::string> viaTessora;  // program identifiers
    };
    // "Nicht eingerichtet", "Stumm", "An", "An – A, B und C", "Problem", "Bereit" or
    // "Stumm (Privat-Knopf)", in that order of precedence.
    static QString valueText(const Inputs& inputs, ProgramNames& names);

    MicrophoneTile(AppModel& model, OpenCard& open, QObject* parent = nullptr);

    MicrophoneTile(const MicrophoneTile&) = delete;
    MicrophoneTile& operator=(const MicrophoneTile&) = delete;

    QString title() const;
    QString value() const { return m_value; }
    QString symbol() const { return m_symbol; }
    bool active() const { return m_active; }
    bool warning() const { return m_warning; }
    bool hasInputMenu() const { return m_hasInputMenu; }
    // The selected input's full name ("Kein Mikrofon gefunden" without one), and its shortened
    // form for the menu's label.
    QString inputName() const { return m_inputName; }
    QString inputLabel() const { return shortenedInputName(m_inputName); }
    const std::vector<InputRow>& inputRows() const { return m_inputRows; }
    QVariantList inputRowEntries() const;

    // Mutes or unmutes by hand; while the plug-in is missing it toggles the voice card instead.
    Q_INVOKABLE void press();
    // Writes the pipeline's inputUID; an empty uid is the automatic choice.
    Q_INVOKABLE void chooseInput(const QString& uid);
    Q_INVOKABLE void openSoundSettings();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    MicrophonePipeline& m_mic;
    OpenCard& m_open;
    ProgramNames m_names;

    QString m_value;
    QString m_symbol;
    bool m_active = false;
    bool m_warning = false;
    bool m_hasInputMenu = false;
    QString m_inputName;
    std::vector<InputRow> m_inputRows;
};

}  // namespace tessora
