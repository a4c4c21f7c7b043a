#pragma once
// Feeds the feedback kit's application events from the running application: it became active
// again (applicationStateChanged to ApplicationActive after the first time) and a menu opened (an application-wide event
// filter's Show of anything that inherits QMenu). The tray menu, which a StatusNotifierItem host
// shows over DBusMenu rather than as a widget, and the wakes are fed by their owners.
// Thread: main.

#include <QObject>

namespace tessora::feedback {
class FeedbackAppEvents;
}

namespace tessora {

class FeedbackTriggers final : public QObject {
    Q_OBJECT

public:
    // `events` outlives this; installs itself on the application object, when there is one.
    explicit FeedbackTriggers(feedback::FeedbackAppEvents& events, QObject* parent = nullptr);
    ~FeedbackTriggers() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    feedback::FeedbackAppEvents& m_events;
    bool m_wasActive = false;
};

}  // namespace tessora
