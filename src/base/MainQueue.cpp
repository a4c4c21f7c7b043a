#include "base/MainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessora::base {

namespace {

const std::string mainLabel = "software.ombrelon.tessora.main";

// A posted task travels as an event of its own to the context object, which runs it. Qt's event
// queue hands it from the posting thread to the main thread under Qt's own locks, which the
// thread sanitizer cannot see (Qt is not instrumented), so the build with it is told: whatever
// the poster wrote, the event included, comes before the task.
class TaskEvent final : public QEvent {
public:
    static const QEvent::Type kind;
    explicit TaskEvent(std::function<void()> task) : QEvent(kind), m_task(std::move(task)) {}
    void run() { m_task(); }

private:
    std::function<void()> m_task;
};

const QEvent::Type TaskEvent::kind = static_cast<QEvent::Type>(QEvent::registerEventType());

class Context final : public QObject {
public:
    bool event(QEvent* event) override {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(event);  // before the event is read; nothing for events we did not post
#endif
        if (event->type() != TaskEvent::kind) return QObject::event(event);
        static_cast<TaskEvent*>(event)->run();
        return true;
    }
};

// Rounded up: a timer never fires before its time.
int toMilliseconds(double seconds) {
    const double ms = std::ceil(std::max(seconds, 0.0) * 1000.0);
    return static_cast<int>(std::min(ms, double(std::numeric_limits<int>::max())));
}

// Qt's coarse timers keep to within 5 % of the interval.
Qt::TimerType timerTypeFor(double seconds, double leeway) {
    return leeway > 0 && leeway >= 0.05 * seconds ? Qt::CoarseTimer : Qt::PreciseTimer;
}

}  // namespace

MainQueue::MainQueue() : m_context(std::make_unique<Context>()) {
    auto* app = QCoreApplication::instance();
    assert(app != nullptr && "MainQueue needs a QCoreApplication");
    if (app != nullptr && m_context->thread() != app->thread()) m_context->moveToThread(app->thread());
}

MainQueue::~MainQueue() = default;

void MainQueue::post(std::function<void()> task) {
    auto* event = new TaskEvent(std::move(task));
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(m_context.get(), event);  // Qt owns and deletes the event
}

bool MainQueue::isCurrent() const {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

const std::string& MainQueue::label() const { return mainLabel; }

bool MainQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return true;
    }
    return postAndWait(task);
}

CancelToken MainQueue::after(double seconds, std::function<void()> task, double leeway) {
    CancelToken token;
    if (isCurrent()) {
        arm(seconds, token, std::move(task), leeway);
        return token;
    }
    // A QTimer starts only on its own thread; the hop's time counts against the delay.
    using SteadyClock = std::chrono::steady_clock;
    const auto asked = SteadyClock::now();
    post([this, asked, seconds, token, task = std::move(task), leeway]() mutable {
        const double spent = std::chrono::duration<double>(SteadyClock::now() - asked).count();
        arm(seconds - spent, token, std::move(task), leeway);
    });
    return token;
}

void MainQueue::arm(double seconds, CancelToken token, std::function<void()> task, double leeway) {
    QTimer::singleShot(toMilliseconds(seconds), timerTypeFor(seconds, leeway), m_context.get(),
                       [token = std::move(token), task = std::move(task)] {
                           if (!token.isCancelled()) task();
                       });
}

void MainQueue::drain() {
    assert(QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread());
    // Qt stops at the events that were queued when the call began, so a task that posts again
    // cannot keep this busy.
    QCoreApplication::sendPostedEvents();
}

}  // namespace tessora::base
