/*
 * Turns application events, a launch delay and a planned date into calls of one check closure,
 * each tagged with its trigger. start() connects the events and may begin the launch wait,
 * scheduleNextCheck() keeps at most one timer armed, and stop() ends all of these. Launch and
 * timer checks run from a copy of the closure taken after the wait, because the check itself may
 * destroy this object.
 */
#include "NorvFeedbackKit/FeedbackReplyScheduler.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "NorvFeedbackKit/FeedbackAppEvents.h"
#include "base/Awaitables.h"
#include "base/HostClock.h"
#include "base/Scheduler.h"

namespace tessora::feedback {

FeedbackReplyScheduler::FeedbackReplyScheduler(double launchDelay, Check check,
                                               std::function<void()> wake,
                                               const base::Clock& clock,
                                               base::Scheduler& scheduler,
                                               FeedbackAppEvents* events, QObject* parent)
    : QObject(parent),
      m_launchDelay(launchDelay),
      m_check(std::move(check)),
      m_wake(std::move(wake)),
      m_clock(clock),
      m_scheduler(scheduler),
      m_events(events) {}

// The launch token is left alone: runLaunch() finds its QPointer empty after the wait and ends.
FeedbackReplyScheduler::~FeedbackReplyScheduler() {
    // The timer's task would find nobody anyway; letting it go frees its closure at once.
    if (m_timer) m_timer->cancel();
}

void FeedbackReplyScheduler::start(bool launch) {
    if (m_events != nullptr) {
        // `this` as context: a released scheduler hears nothing more.
        m_connections[0] = connect(m_events, &FeedbackAppEvents::activated, this,
                                   [this] { fire(ReplyCheckTrigger::activation); });
        m_connections[1] = connect(m_events, &FeedbackAppEvents::menuOpened, this,
                                   [this] { fire(ReplyCheckTrigger::menuOpened); });
        // A wake runs no check from here. It calls `m_wake` directly within the signal, while the
        // other two events go through fire() and its queue.
        m_connections[2] = connect(m_events, &FeedbackAppEvents::woke, this, [this] {
            if (m_wake) m_wake();
        });
    }
    if (launch) {
        m_launch = base::CancelToken();
        runLaunch(*m_launch);
    }
}

QCoro::Task<> FeedbackReplyScheduler::runLaunch(base::CancelToken token) {
    // Taken before the first suspension, since the scheduler may be destroyed during the wait.
    // Members may be read again only after the test below.
    const QPointer<FeedbackReplyScheduler> self(this);
    // A cut-short wait is no error; the cancellation test below ends the task.
    co_await base::delay(m_scheduler, std::max(m_launchDelay, 0.0), token);
    if (token.isCancelled() || !self) co_return;
    // The copy lives in the coroutine frame, so the closure stays valid even if the scheduler goes
    // away while the check is awaited.
    const Check check = m_check;
    co_await check(ReplyCheckTrigger::launch, token);
}

void FeedbackReplyScheduler::fire(ReplyCheckTrigger trigger) {
    // Posted, so the check starts outside the signal that caused it. The task holds no pointer to
    // the scheduler and still runs if that is stopped or destroyed in between.
    m_scheduler.post([check = m_check, trigger] { check(trigger, base::CancelToken()); });
}

void FeedbackReplyScheduler::stop() {
    if (m_launch) m_launch->cancel();
    m_launch.reset();
    if (m_timer) m_timer->cancel();
    m_timer.reset();
    m_timerDate.reset();
    for (auto& connection : m_connections) {
        // Empty when start() ran without events or not at all.
        if (connection) disconnect(*connection);
        connection.reset();
    }
}

std::optional<double> FeedbackReplyScheduler::armedDate() const {
    // `m_timer` stays set after the timer has fired, so the flag tells a spent timer from an armed
    // one.
    if (!m_timer || m_timerFired) return std::nullopt;
    return m_timerDate;
}

void FeedbackReplyScheduler::scheduleNextCheck(std::optional<double> date, double tolerance) {
    // Nothing armed and nothing wanted also compare equal and end here. A fired timer counts as
    // none: once the timer for 500 has fired, asking for 500 again arms a new one.
    if (armedDate() == date) return;
    if (m_timer) m_timer->cancel();
    m_timer.reset();
    m_timerDate.reset();
    if (!date) return;
    m_tolerance = std::max(tolerance, 0.0);
    m_timerDate = date;
    m_timerFired = false;
    // A date already past fires at once: date 100 at clock time 130 gives max(-30, 0) = 0.
    const double wait = std::max(*date - m_clock.wallTime(), 0.0);
    m_timer = m_scheduler.after(
        wait,
        [self = QPointer<FeedbackReplyScheduler>(this)] {
            if (!self) return;
            // Set before the check runs, so a re-plan to the same date during the check is not
            // mistaken for a timer still armed.
            self->m_timerFired = true;
            // An early fire (a coarse timer) re-arms through the store's "not-due".
            // A copy: the check may drop this scheduler before it returns.
            const Check check = self->m_check;
            check(ReplyCheckTrigger::timer, base::CancelToken());
        },
        m_tolerance);
}

void FeedbackReplyScheduler::connectivityRestored() {
    m_scheduler.post([self = QPointer<FeedbackReplyScheduler>(this)] {
        // Unlike fire(), this task needs the scheduler itself and does nothing once it is gone.
        if (!self) return;
        const Check check = self->m_check;
        check(ReplyCheckTrigger::connectivity, base::CancelToken());
    });
}

}  // namespace tessora::feedback
