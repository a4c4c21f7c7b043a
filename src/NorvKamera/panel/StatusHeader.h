#pragma once
// The panel's status line: the state's symbol on a circle of the tone's colour, the title and
// the detail from AppModel::panelStatus, and the settings button. Follows the model's `changed`;
// `changed` here fires only when the line really changed. Thread: main.

#include <QColor>
#include <QObject>
#include <QString>

#include "NorvKamera/setup/PanelStatus.h"

namespace tessora {

class AppModel;

class StatusHeader final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int tone READ toneValue NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)

public:
    // The symbol and circle of each tone.
    struct Look {
        const char* symbol;
        enum class Circle { green, orange, red, panelRed } circle;
    };
    static Look look(PanelStatus::Tone tone);
    static QColor circleColor(PanelStatus::Tone tone, bool dark);

    explicit StatusHeader(AppModel& model, QObject* parent = nullptr);

    StatusHeader(const StatusHeader&) = delete;
    StatusHeader& operator=(const StatusHeader&) = delete;

    const PanelStatus& status() const { return m_status; }
    int toneValue() const { return static_cast<int>(m_status.tone); }
    QString symbol() const;
    QString title() const { return QString::fromStdString(m_status.title); }
    QString detail() const { return QString::fromStdString(m_status.detail); }

    // `tone` is passed so that a binding follows it.
    Q_INVOKABLE QColor circleColor(int tone, bool dark) const;
    // The tab shown is published once more, then the settings window is asked for.
    Q_INVOKABLE void openSettings();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    PanelStatus m_status;
};

}  // namespace tessora
