#pragma once
// The interpreter's tile in the profile grid: "Übersetzen", "Aus" while the active profile's
// choice is off, active while an interpreter runs. Least layer: the interpreter-UI issue owns it
// and adds its status line (kachelStatus). Thread: main.

#include <QObject>
#include <QString>

namespace tessora {

class AppModel;

class UebersetzenKachel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ value NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)

public:
    explicit UebersetzenKachel(AppModel& model, QObject* parent = nullptr);

    UebersetzenKachel(const UebersetzenKachel&) = delete;
    UebersetzenKachel& operator=(const UebersetzenKachel&) = delete;

    QString value() const;
    bool active() const { return m_laeuft; }

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    bool m_an = false;
    bool m_laeuft = false;
};

}  // namespace tessora
