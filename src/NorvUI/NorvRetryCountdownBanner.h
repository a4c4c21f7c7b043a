#pragma once
// The state of a retry banner (QML: `NorvRetryCountdown`): until `retryAt` its text is the
// countdown (NorvStrings::retryCountdown) and the retry is refused; from then on (a time equal to
// now counts as passed) the text is `message` and the retry is allowed. It reads the clock when
// its inputs change and on each tick of a once-a-second timeline that starts when the clock is
// handed over, i.e. when the banner is made. Thread: main.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessora::platform {
class UiClock;
class UiClockTicks;
}  // namespace tessora::platform

namespace tessora {

class NorvRetryCountdownBanner : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvRetryCountdown)
    // QML passes the `UiClock` instance.
    Q_PROPERTY(QObject* clock READ clock WRITE setClock NOTIFY clockChanged)
    Q_PROPERTY(QDateTime retryAt READ retryAt WRITE setRetryAt NOTIFY retryAtChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)
public:
    explicit NorvRetryCountdownBanner(QObject* parent = nullptr);

    QObject* clock() const;
    void setClock(QObject* clock);
    QDateTime retryAt() const { return m_retryAt; }
    void setRetryAt(const QDateTime& retryAt);
    QString message() const { return m_message; }
    void setMessage(const QString& message);

    QString text() const { return m_text; }
    bool canRetry() const { return m_canRetry; }

    // The pure rule: whether the retry is allowed at `now`, and the text then.
    static bool passed(const QDateTime& retryAt, const QDateTime& now);
    static QString textAt(const QDateTime& retryAt, const QDateTime& now, const QString& message);

Q_SIGNALS:
    void clockChanged();
    void retryAtChanged();
    void messageChanged();
    void textChanged();
    void canRetryChanged();

private:
    void update();

    QPointer<platform::UiClock> m_clock;
    QPointer<platform::UiClockTicks> m_ticks;
    QDateTime m_retryAt;
    QString m_message;
    QString m_text;
    bool m_canRetry = true;
};

}  // namespace tessora
