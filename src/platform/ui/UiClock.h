#pragma once
// The wall time views show. `now` is the time; `ticks(since)` is a once-a-second timeline that
// fires on the whole seconds counted from `since`. In the app a QTimer drives it (`real()`);
// tests and shots start from a fixed time (`fixed()`) and `advance`, which fires the due ticks
// synchronously, in time order. Thread: main (the engine's); the host owns the one instance QML
// sees as `UiClock`. A timeline belongs to the object passed as its owner, else to the clock.

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QTimer;

namespace tessora::platform {

class UiClock;

// One timeline: `elapsed` whole seconds since its start (0 before it), `tick` on each new one.
class UiClockTicks : public QObject {
    Q_OBJECT
    Q_PROPERTY(int elapsed READ elapsed NOTIFY tick)
    Q_PROPERTY(QDateTime since READ since CONSTANT)
public:
    int elapsed() const { return m_elapsed; }
    QDateTime since() const { return m_since; }
    // When the next whole second falls.
    QDateTime nextDue() const;

Q_SIGNALS:
    void tick();

private:
    friend class UiClock;
    UiClockTicks(const QDateTime& since, int elapsed, QObject* owner);
    void fire();

    QDateTime m_since;
    int m_elapsed;
};

class UiClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
public:
    static std::unique_ptr<UiClock> real();
    static std::unique_ptr<UiClock> fixed(const QDateTime& start);
    ~UiClock() override;
    UiClock(const UiClock&) = delete;
    UiClock& operator=(const UiClock&) = delete;

    QDateTime now() const;
    bool isFixed() const { return !m_timer; }

    Q_INVOKABLE tessora::platform::UiClockTicks* ticks(const QDateTime& since);
    Q_INVOKABLE tessora::platform::UiClockTicks* ticks(const QDateTime& since, QObject* owner);
    // From now on. QML wants this form: a binding that read `now` itself would be evaluated
    // anew on every tick and start a new timeline each time.
    Q_INVOKABLE tessora::platform::UiClockTicks* ticks(QObject* owner);

    // Fixed clock only: moves `now` on, firing every tick that falls due on the way (each with
    // `now` at its own second). A negative or zero step does nothing; the real clock ignores it.
    void advance(double seconds);
    // Fixed clock only: sets `now` without the passage of time, so no tick fires; timelines
    // made before keep counting from where they are. (A probe reuses one clock for many
    // fixtures.) The real clock ignores it.
    void setNow(const QDateTime& now);

Q_SIGNALS:
    void nowChanged();

private:
    explicit UiClock(const QDateTime& fixedStart, bool real);
    // Fires the ticks due up to `until`, in time order; for a fixed clock `now` follows each.
    void fireDue(const QDateTime& until);
    void schedule();
    void prune();

    QDateTime m_now;  // fixed clock only
    QTimer* m_timer = nullptr;  // real clock only
    std::vector<QPointer<UiClockTicks>> m_timelines;
};

}  // namespace tessora::platform
