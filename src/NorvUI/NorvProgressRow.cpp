/*
 * Keeps the progress as a variant, so that none at all stays distinct from 0.
 */
#include "NorvUI/NorvProgressRow.h"

#include <algorithm>
#include <cmath>

namespace tessora {

NorvProgressRow::NorvProgressRow(QObject* parent) : QObject(parent) {}

double NorvProgressRow::clamped(double progress) {
    // NaN compares false with both bounds, so the clamp would let it through.
    if (std::isnan(progress)) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

void NorvProgressRow::setProgress(const QVariant& progress) {
    if (progress == m_progress) return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

bool NorvProgressRow::determinate() const {
    if (!m_progress.isValid() || m_progress.isNull()) return false;
    bool number = false;
    // Text that parses as a number counts too.
    m_progress.toDouble(&number);
    return number;
}

}  // namespace tessora
