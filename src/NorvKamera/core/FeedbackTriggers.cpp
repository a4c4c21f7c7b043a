#include "NorvKamera/core/FeedbackTriggers.h"

#include <QEvent>
#include <QGuiApplication>

#include "NorvFeedbackKit/FeedbackAppEvents.h"

namespace tessora {

FeedbackTriggers::FeedbackTriggers(feedback::FeedbackAppEvents& events, QObject* parent)
    : QObject(parent), m_events(events) {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) return;
    application->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
        m_wasActive = gui->applicationState() == Qt::ApplicationActive;
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) return;
            // The first activation is the start itself, which the launch check covers; a check
            // for it would run first and leave the launch check nothing but "backoff".
            const bool again = m_wasActive;
            m_wasActive = true;
            if (again) Q_EMIT m_events.activated();
        });
    }
}

FeedbackTriggers::~FeedbackTriggers() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool FeedbackTriggers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->inherits("QMenu")) Q_EMIT m_events.menuOpened();
    return false;
}

}  // namespace tessora
