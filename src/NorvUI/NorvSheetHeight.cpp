/*
 * Turns a set of screens and a pointer position into the height bounds of a sheet. The available
 * height of one chosen screen is reduced and clamped into a maximum, and a content height is then
 * held between the minimum and that maximum. The screens come from one process-wide source that is
 * asked again on each call, so no result is cached here.
 */
#include "NorvUI/NorvSheetHeight.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace tessora {

namespace {

NorvSheetHeight::ScreenSource& sourceStorage() {
    static NorvSheetHeight::ScreenSource source;
    return source;
}

}  // namespace

double NorvSheetHeight::fitting(double visibleHeight) {
    // A visible height of 1080 leaves 1012 and is cut to 720, 600 gives 532, and 360 leaves 292,
    // which the next line raises to 320.
    const double room = std::min(visibleHeight - 2 * screenMargin - headroom, maximum);
    return room < minimum ? minimum : room;
}

double NorvSheetHeight::current(const Screens& screens) {
    if (screens.all.empty()) return maximum;
    const Screen* chosen = nullptr;
    for (const Screen& screen : screens.all) {
        if (screen.geometry.contains(screens.cursor)) {
            chosen = &screen;
            break;
        }
    }
    if (!chosen && screens.primary && *screens.primary < screens.all.size()) {
        chosen = &screens.all[*screens.primary];
    }
    if (!chosen) chosen = &screens.all.front();
    return fitting(chosen->availableHeight);
}

double NorvSheetHeight::current() {
    const ScreenSource& source = sourceStorage();
    return current(source ? source() : systemScreens());
}

NorvSheetHeight::Screens NorvSheetHeight::systemScreens() {
    Screens screens;
    const QList<QScreen*> list = QGuiApplication::screens();
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (qsizetype i = 0; i < list.size(); ++i) {
        screens.all.push_back({list[i]->geometry(), double(list[i]->availableGeometry().height())});
        if (list[i] == primary) screens.primary = size_t(i);
    }
    screens.cursor = QCursor::pos();
    return screens;
}

void NorvSheetHeight::setScreenSource(ScreenSource source) { sourceStorage() = std::move(source); }

double NorvSheetHeight::effectiveMaximum(std::optional<double> explicitMaximum, double fitted) {
    if (explicitMaximum) return std::max(*explicitMaximum, minimum);
    return fitted;
}

double NorvSheetHeight::height(double natural, double maximumHeight) {
    // Raising the upper bound to the minimum keeps it from falling below the lower one, for which
    // std::clamp is undefined.
    return std::clamp(natural, minimum, std::max(maximumHeight, minimum));
}

}  // namespace tessora
