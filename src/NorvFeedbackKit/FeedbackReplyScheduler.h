#pragma once
// Decides when the feedback store looks for support replies by itself: shortly after launch,
// on each activation and opened menu, when the planned date comes and when the network
// returns. A wake is told to the store instead. Knows no tickets or limits: every check goes to
// `check` with its trigger and the store's gate decides. Tasks and connections hold the
// scheduler weakly. Thread: main.

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include "NorvFeedbackKit/ReplyCheckTrigger.h"
#include "base/CancelToken.h"

namespace tessora::base {
class Clock;
class Scheduler;
}  // namespace tessora::base

namespace tessora::feedback {

class FeedbackAppEvents;

class FeedbackReplyScheduler final : public QObject {
    Q_OBJECT

public:
    // The token is cancelled when stop() ends the launch check it belongs to.
    using Check = std::function<QCoro::Task<>(ReplyCheckTrigger, base::CancelToken)>;

    // `events` null: no activation, menu or wake triggers. Clock, scheduler and events outlive
    // the scheduler.
    FeedbackReplyScheduler(double launchDelay, Check check, std::function<void()> wake,
                           const base::Clock& clock, base::Scheduler& scheduler,
                           FeedbackAppEvents* events, QObject* parent = nullptr);
    ~FeedbackReplyScheduler() override;

    // Connects to the application's events; with `launch` also starts the delayed launch check.
    void start(bool launch);
    // Cancels the launch check, clears the timer and disconnects; idle for good afterwards.
    void stop();
    // Arms, keeps (same date on a live timer, tolerance included) or clears the one-shot timer.
    void scheduleNextCheck(std::optional<double> date, double tolerance);
    // A check with the trigger connectivity, from a task of its own.
    void connectivityRestored();

    // The armed timer's date and tolerance; none once it fired or was cleared.
    std::optional<double> armedDate() const;
    double armedTolerance() const { return m_tolerance; }

private:
    QCoro::Task<> runLaunch(base::CancelToken token);
    // A check from a task of its own, holding only the check closure.
    void fire(ReplyCheckTrigger trigger);

    const double m_launchDelay;
    const Check m_check;
    const std::function<void()> m_wake;
    const base::Clock& m_clock;
    base::Scheduler& m_scheduler;
    FeedbackAppEvents* m_events;
    std::optional<base::CancelToken> m_launch;
    std::optional<base::CancelToken> m_timer;
    std::optional<double> m_timerDate;
    bool m_timerFired = false;
    double m_tolerance = 0;
    std::optional<QMetaObject::Connection> m_connections[3];
};

}  // namespace tessora::feedback
