/*
 * Derives a banner's text and its retry permission from a retry time, a message and the clock. The
 * setters and the clock's ticks all end in update(), which recomputes both values and signals just
 * those that changed.
 */
#include "NorvUI/NorvRetryCountdownBanner.h"

#include "NorvUI/NorvStrings.h"
#include "platform/ui/UiClock.h"

namespace tessora {

NorvRetryCountdownBanner::NorvRetryCountdownBanner(QObject* parent) : QObject(parent) {}

QObject* NorvRetryCountdownBanner::clock() const { return m_clock; }

void NorvRetryCountdownBanner::setClock(QObject* clock) {
    auto* typed = qobject_cast<platform::UiClock*>(clock);
    if (typed == m_clock) return;
    // The old ticks must go first, or they would keep calling update() beside the new ones. The
    // guarded pointer turns null here and stays so when no new clock is set.
    delete m_ticks;
    m_clock = typed;
    if (m_clock) {
        m_ticks = m_clock->ticks(m_clock->now(), this);
        connect(m_ticks, &platform::UiClockTicks::tick, this, &NorvRetryCountdownBanner::update);
    }
    Q_EMIT clockChanged();
    update();
}

void NorvRetryCountdownBanner::setRetryAt(const QDateTime& retryAt) {
    if (retryAt == m_retryAt) return;
    m_retryAt = retryAt;
    Q_EMIT retryAtChanged();
    update();
}

void NorvRetryCountdownBanner::setMessage(const QString& message) {
    if (message == m_message) return;
    m_message = message;
    Q_EMIT messageChanged();
    update();
}

bool NorvRetryCountdownBanner::passed(const QDateTime& retryAt, const QDateTime& now) {
    // no time at all: nothing to wait for
    return !retryAt.isValid() || now.msecsTo(retryAt) <= 0;
}

QString NorvRetryCountdownBanner::textAt(const QDateTime& retryAt, const QDateTime& now,
                                         const QString& message) {
    return passed(retryAt, now) ? message : NorvStrings::retryCountdown(retryAt, now);
}

void NorvRetryCountdownBanner::update() {
    // Without a clock the system time serves, but nothing ticks, so only a changed input refreshes
    // the text.
    const QDateTime now = m_clock ? m_clock->now() : QDateTime::currentDateTime();
    const QString text = textAt(m_retryAt, now, m_message);
    // Uses the same instant as the text, so both switch together at the boundary.
    const bool canRetry = passed(m_retryAt, now);
    if (text != m_text) {
        m_text = text;
        Q_EMIT textChanged();
    }
    if (canRetry != m_canRetry) {
        m_canRetry = canRetry;
        Q_EMIT canRetryChanged();
    }
}

}  // namespace tessora
