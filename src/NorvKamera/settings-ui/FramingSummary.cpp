// The framing texts: decimal numbers, zoom level titles and the framing summary. Thread: main.

#include "NorvKamera/settings-ui/FramingSummary.h"

#include <QCoreApplication>

namespace tessora {

QString formatDecimal(double value, int digits, bool sign, const QLocale& locale) {
    // Fixed notation keeps trailing zeros: 2 with one digit is "2,0" in a German locale.
    QString text = locale.toString(value, 'f', digits);
    // Judged on the finished text, so a minus the locale wrote is never preceded by a plus: with
    // one digit, 0 becomes "+0,0" and -0.5 keeps its own sign.
    if (sign && !text.startsWith(locale.negativeSign())) text.prepend(locale.positiveSign());
    return text;
}

QString title(ZoomLevel level) {
    switch (level) {
    case ZoomLevel::tight:
        // The third argument belongs to the translation's lookup key; changing it loses the
        // existing translation.
        return QCoreApplication::translate("ZoomLevel", "Nah", "Zoomstufe der Automatik");
    case ZoomLevel::normal:
        return QCoreApplication::translate("ZoomLevel", "Normal", "Zoomstufe der Automatik");
    case ZoomLevel::wide:
        return QCoreApplication::translate("ZoomLevel", "Weit", "Zoomstufe der Automatik");
    }
    return {};
}

QString manualZoomText(double zoom, const QLocale& locale) {
    return QCoreApplication::translate("FramingSummary", "Von Hand, %1×", "Zoomfaktor, z. B. 1,5")
        .arg(formatDecimal(zoom, 1, false, locale));
}

QString framingSummary(const FramingMode& mode, const QLocale& locale) {
    switch (mode.kind()) {
    case FramingMode::Kind::off:
        return QCoreApplication::translate("FramingSummary", "Ganzes Bild");
    case FramingMode::Kind::manual:
        // The dereference relies on a manual mode carrying a frame, hence only in this case.
        return manualZoomText(mode.manualFrame()->zoom, locale);
    case FramingMode::Kind::automatic:
        // Likewise relies on an automatic mode having a zoom level.
        return QCoreApplication::translate("FramingSummary", "Automatik, %1", "Zoomstufe")
            .arg(title(*mode.zoomLevel()));
    }
    // Reached only by a kind outside the three cases.
    return {};
}

}  // namespace tessora
