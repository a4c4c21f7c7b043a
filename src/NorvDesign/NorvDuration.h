#pragma once
// Durations in seconds (fast 0.12, base 0.18, slow 0.32) and the three animations of those
// lengths, each an ease-out curve (a cubic Bézier through (0, 0) and (0.58, 1)). QML reads
// `NorvDuration.fastMilliseconds` and `NorvDuration.easeOut` for an animation's duration and
// easing, and gates it on Motion.animations. A table of constants. Thread: any.

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "NorvDesign/BrandTokens.h"

namespace tessora {

class NorvDuration : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal fast READ fast CONSTANT)
    Q_PROPERTY(qreal base READ base CONSTANT)
    Q_PROPERTY(qreal slow READ slow CONSTANT)
    Q_PROPERTY(int fastMilliseconds READ fastMilliseconds CONSTANT)
    Q_PROPERTY(int baseMilliseconds READ baseMilliseconds CONSTANT)
    Q_PROPERTY(int slowMilliseconds READ slowMilliseconds CONSTANT)
    Q_PROPERTY(QEasingCurve easeOut READ easeOut CONSTANT)
public:
    struct Animation {
        int milliseconds;
        QEasingCurve curve;
    };

    using QObject::QObject;

    static constexpr qreal fast() { return BrandTokens::Duration::d1; }
    static constexpr qreal base() { return BrandTokens::Duration::d2; }
    static constexpr qreal slow() { return BrandTokens::Duration::d3; }
    static constexpr int fastMilliseconds() { return milliseconds(fast()); }
    static constexpr int baseMilliseconds() { return milliseconds(base()); }
    static constexpr int slowMilliseconds() { return milliseconds(slow()); }

    static QEasingCurve easeOut();
    static Animation fastAnimation() { return {fastMilliseconds(), easeOut()}; }
    static Animation baseAnimation() { return {baseMilliseconds(), easeOut()}; }
    static Animation slowAnimation() { return {slowMilliseconds(), easeOut()}; }

private:
    static constexpr int milliseconds(qreal seconds) {
        return static_cast<int>(seconds * 1000 + 0.5);
    }
};

}  // namespace tessora
