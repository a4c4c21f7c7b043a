#pragma once
// The height bounds of a sheet: at least 320, at most 720, and at most the visible height of the
// screen the user works on less 2 × 20 of margin and 28 of headroom. The screen is the one under
// the pointer, else the primary, else the first; with none the maximum is 720. The screens come
// from a source the tests replace. Thread: main (screens and pointer are the GUI thread's).

#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>
#include <vector>

namespace tessora {

class NorvSheetHeight {
public:
    static constexpr double maximum = 720;
    static constexpr double screenMargin = 20;
    static constexpr double headroom = 28;
    static constexpr double minimum = 320;

    struct Screen {
        QRect geometry;
        double availableHeight;
    };
    struct Screens {
        std::vector<Screen> all;
        std::optional<size_t> primary;
        QPoint cursor;
    };
    using ScreenSource = std::function<Screens()>;

    // The maximum for a visible screen height: the height less 68, within 320…720.
    static double fitting(double visibleHeight);
    static double current(const Screens& screens);
    // Over the screen source: the application's screens and pointer unless replaced.
    static double current();
    static Screens systemScreens();
    // An empty source restores the system's.
    static void setScreenSource(ScreenSource source);

    // The maximum a sheet uses: an explicit one, but never below the minimum (which would leave
    // the minimum above the maximum), else the screen's.
    static double effectiveMaximum(std::optional<double> explicitMaximum, double fitted);
    // The height of a sheet whose content wants `natural`.
    static double height(double natural, double maximumHeight);
};

}  // namespace tessora
