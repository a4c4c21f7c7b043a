#pragma once
// The framing texts the settings, the menu-bar panel, the mirror's zoom readout and the model
// share: numbers with a fixed count of fraction digits in a locale, the titles of the automatic
// zoom levels and the one-line summary of a framing mode. Thread: main (Qt translations); pure,
// nothing fails.

#include <QLocale>
#include <QString>

#include "CameraFraming/FramingMode.h"
#include "CameraFraming/ZoomLevel.h"

namespace tessora {

// `value` with exactly `digits` fraction digits, the locale's separators and grouping; with
// `sign` a "+" also for zero and positive values, else a sign only for negative ones.
QString formatDecimal(double value, int digits, bool sign, const QLocale& locale);

// "Nah", "Normal", "Weit".
QString title(ZoomLevel level);

// "Von Hand, " followed by the factor with one fraction digit and "×".
QString manualZoomText(double zoom, const QLocale& locale = QLocale::system());

// "Ganzes Bild", "Von Hand, 1,5×" or "Automatik, Normal".
QString framingSummary(const FramingMode& mode, const QLocale& locale = QLocale::system());

}  // namespace tessora
