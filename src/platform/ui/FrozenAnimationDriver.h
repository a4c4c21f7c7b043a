#pragma once
// An animation driver whose time stands still until told to move, so a grab is the same on every
// run. The host installs it in tests and shots before the first window (the basic render loop
// installs none of its own); `advance` then moves animations, QML timers and transitions on in
// frames of 16 ms, synchronously. Thread: main (the GUI thread, where the animations run).

#include <QAnimationDriver>

namespace tessora::platform {

class FrozenAnimationDriver : public QAnimationDriver {
    Q_OBJECT
public:
    explicit FrozenAnimationDriver(QObject* parent = nullptr);
    ~FrozenAnimationDriver() override;
    FrozenAnimationDriver(const FrozenAnimationDriver&) = delete;
    FrozenAnimationDriver& operator=(const FrozenAnimationDriver&) = delete;

    // Moves time on by `milliseconds` (nothing for 0 or less).
    void advance(int milliseconds);
    qint64 elapsed() const override { return m_elapsed; }

    static constexpr int frameMilliseconds = 16;

private:
    using QAnimationDriver::advance;
    qint64 m_elapsed = 0;
};

}  // namespace tessora::platform
