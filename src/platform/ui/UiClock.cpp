/*
 * Tells the time and runs once-a-second timelines, driven by a timer or moved by hand. Whether
 * m_timer exists decides the mode: with it, each timeout fires the due ticks and arms the timer
 * again; without it, advance() steps m_now through them. Both paths share fireDue(). The clock
 * holds its timelines through QPointers, since their owners may delete them at any time.
 */
#include "platform/ui/UiClock.h"

#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tessora::platform {

namespace {
// Rounds down, and a start in the future counts as 0: 2999 ms gives 2, -500 ms gives 0.
int wholeSecondsBetween(const QDateTime& since, const QDateTime& now) {
    const qint64 ms = since.msecsTo(now);
    return ms <= 0 ? 0 : static_cast<int>(ms / 1000);
}
}  // namespace

UiClockTicks::UiClockTicks(const QDateTime& since, int elapsed, QObject* owner)
    : QObject(owner), m_since(since), m_elapsed(elapsed) {}

QDateTime UiClockTicks::nextDue() const { return m_since.addSecs(m_elapsed + 1); }

void UiClockTicks::fire() {
    // Raised before the signal, because bindings read elapsed again when tick arrives.
    ++m_elapsed;
    Q_EMIT tick();
}

UiClock::UiClock(const QDateTime& fixedStart, bool real) : m_now(fixedStart) {
    if (real) {
        m_timer = new QTimer(this);
        // Single shot, because the wait is worked out afresh after each timeout.
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, [this] {
            fireDue(QDateTime::currentDateTime());
            schedule();
        });
    }
}

UiClock::~UiClock() = default;

std::unique_ptr<UiClock> UiClock::real() {
    return std::unique_ptr<UiClock>(new UiClock(QDateTime(), true));
}

std::unique_ptr<UiClock> UiClock::fixed(const QDateTime& start) {
    return std::unique_ptr<UiClock>(new UiClock(start, false));
}

QDateTime UiClock::now() const { return m_timer ? QDateTime::currentDateTime() : m_now; }

UiClockTicks* UiClock::ticks(const QDateTime& since) { return ticks(since, this); }

UiClockTicks* UiClock::ticks(QObject* owner) { return ticks(now(), owner); }

UiClockTicks* UiClock::ticks(const QDateTime& since, QObject* owner) {
    // A null owner falls back to the clock, so the timeline has a parent that deletes it.
    auto* timeline = new UiClockTicks(since, wholeSecondsBetween(since, now()), owner ? owner : this);
    // The owner deletes it; the engine's collector must not.
    QQmlEngine::setObjectOwnership(timeline, QQmlEngine::CppOwnership);
    prune();
    m_timelines.emplace_back(timeline);
    // The new timeline may be due before the one the timer is waiting for.
    schedule();
    return timeline;
}

void UiClock::advance(double seconds) {
    // Written as a negation so that NaN is refused too.
    if (m_timer || !(seconds > 0)) return;
    const QDateTime until = m_now.addMSecs(std::llround(seconds * 1000.0));
    fireDue(until);
    // Covers the rest after the last tick: a timeline started at 0 s and advanced by 2.5 s ticks
    // at 1 s and 2 s, then now moves on to 2.5 s.
    if (m_now != until) {
        m_now = until;
        Q_EMIT nowChanged();
    }
}

void UiClock::setNow(const QDateTime& now) {
    if (m_timer || now == m_now) return;
    m_now = now;
    Q_EMIT nowChanged();
}

void UiClock::fireDue(const QDateTime& until) {
    for (;;) {
        // Repeated each round, because a tick handler may have destroyed timelines or started new
        // ones.
        prune();
        // the earliest due timeline first, so ticks of several timelines interleave in time
        UiClockTicks* next = nullptr;
        for (const auto& timeline : m_timelines) {
            if (timeline->nextDue() <= until &&
                (!next || timeline->nextDue() < next->nextDue())) {
                next = timeline;
            }
        }
        if (!next) break;
        if (!m_timer && m_now != next->nextDue()) {
            m_now = next->nextDue();
            Q_EMIT nowChanged();
        } else if (m_timer) {
            Q_EMIT nowChanged();
        }
        // Moves this timeline's due time on by one second, which is what ends the loop. After a
        // long pause the missed seconds are fired one by one.
        next->fire();
    }
}

void UiClock::schedule() {
    if (!m_timer) return;
    prune();
    if (m_timelines.empty()) {
        m_timer->stop();
        return;
    }
    QDateTime earliest = m_timelines.front()->nextDue();
    for (const auto& timeline : m_timelines) earliest = std::min(earliest, timeline->nextDue());
    const qint64 wait = std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(earliest));
    // The wait is capped at one second, so a change of the system time is noticed soon and a start
    // far in the future cannot overflow the int. Waking early fires nothing and arms the timer
    // again.
    m_timer->start(static_cast<int>(std::min<qint64>(wait, 1000)));
}

void UiClock::prune() {
    std::erase_if(m_timelines, [](const QPointer<UiClockTicks>& timeline) { return !timeline; });
}

}  // namespace tessora::platform
