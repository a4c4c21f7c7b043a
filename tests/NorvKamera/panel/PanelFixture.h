#pragma once
// The panel's tests: the shell's model fixture (a real AppModel over fakes), with the view
// tests' QApplication made before it, so that windows and QML work in the same process.
// Thread: the test's, Qt's main thread.

#include <QCoreApplication>
#include <QEventLoop>

#include "NorvKamera/app/AppModelFixture.h"
#include "support/ui/UiProbe.h"

namespace tessora::test {

// Made before the model fixture's own qtTestApp(), which then finds the host's application.
struct ViewHostFirst {
    ViewHostFirst() { UiProbe::host(); }
};

class PanelFixture : public ViewHostFirst, public AppModelFixture {
protected:
    // One turn of the main queue: what was posted before this call runs, what that posts waits.
    static void turn() { QCoreApplication::sendPostedEvents(); }

    // The model with a connected virtual camera, so that the setup guide says done.
    AppModel& makeSetUpModel() {
        useExtension();
        makeModel();
        connectExtension({"0", "1280x720@30", ""});
        return *model;
    }
};

}  // namespace tessora::test
