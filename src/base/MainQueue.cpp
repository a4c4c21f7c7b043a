#include "base/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace tessora::base {

namespace {

const std::string mainLabel = "software.ombrelon.tessora.main";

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

MainQueue::MainQueue() : m_context(std::make_unique<QObject>()) {
    auto* app = QCoreApplication::instance();
    assert(app != nullptr && "MainQueue needs a QCoreApplication");
    if (app != nullptr && m_context->thread() != app->thread()) m_context->moveToThread(app->thread());
}

MainQueue::~MainQueue() = default;

void MainQueue::post(std::function<void()> task) {
    QMetaObject::invokeMethod(m_context.get(), std::move(task), Qt::QueuedConnection);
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
