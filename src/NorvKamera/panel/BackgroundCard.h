#pragma once
// The background card under the profile tiles (BackgroundCard.qml): the active profile's
// background switch and the way to the background editor. Thread: main. Follows the model;
// `changed` fires only when the switch changes.

#include <QObject>
#include <QString>

namespace tessora {

class AppModel;

class BackgroundCard final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on READ on NOTIFY changed)

public:
    explicit BackgroundCard(AppModel& model, QObject* parent = nullptr);

    BackgroundCard(const BackgroundCard&) = delete;
    BackgroundCard& operator=(const BackgroundCard&) = delete;

    bool on() const { return m_on; }

    // Stores the switch in the active profile, which the model saves and applies.
    Q_INVOKABLE void setOn(bool on);
    Q_INVOKABLE void edit();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    bool m_on = false;
};

}  // namespace tessora
