/*
 * Builds the ease-out curve afresh per call, as one segment ending at (1, 1).
 */
#include "NorvDesign/NorvDuration.h"

#include <QPointF>

namespace tessora {

QEasingCurve NorvDuration::easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace tessora
