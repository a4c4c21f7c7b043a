/*
 * Checks when the controller hides the panel window and when it holds back. The fixture hands it a
 * guard timer and a hide callback and lets it watch a window; the tests then report focus changes
 * through the application's signal or ask for a close directly. A close hides the panel and starts
 * the guard, and until that timer fires further closes are ignored. Actions handed over with a
 * close run on a later turn of the event loop, once the panel is hidden.
 */
#include "NorvKamera/panel/PanelController.h"

#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include "PanelFixture.h"

namespace tessora {
namespace {

// Windows that are never really focused: the focus change is what the application reports.
class PanelControllerTest : public test::PanelFixture {
protected:
    PanelControllerTest() {
        guard = new QTimer;
        // The test ends the half second itself.
        guard->setInterval(24 * 3600 * 1000);
        controller = std::make_unique<PanelController>(std::unique_ptr<QTimer>(guard));
        controller->setHidePanel([this] {
            // Counted apart from the window's visibility, so that a test can tell one hide from
            // two.
            ++hides;
            panel.hide();
        });
        panel.show();
        controller->watch(&panel);
    }

    // Emits the application's signal directly, so no window system has to move the real focus.
    void focus(QWindow* window) { Q_EMIT qGuiApp->focusWindowChanged(window); }
    // The guard's half second has passed.
    void halfSecondLater() {
        // Restarts the guard with no delay and runs events until the controller itself drops its
        // closing state, so its own timeout handling is tested and not bypassed.
        guard->stop();
        guard->setInterval(0);
        guard->start();
        test::pumpUntil([&] { return !controller->closingPanel(); });
    }

    QQuickWindow panel;
    QQuickWindow other;
    // Owned by the controller through the unique_ptr it was given; valid only as long as the
    // controller is.
    QTimer* guard = nullptr;
    // Declared after the windows and so destroyed before them: the controller does not outlive the
    // panel it watches.
    std::unique_ptr<PanelController> controller;
    int hides = 0;
};

TEST_F(PanelControllerTest, AnotherFocusWindowClosesThePanelOnce) {
    focus(&other);
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(controller->closingPanel());
    EXPECT_TRUE(guard->isActive());
}

TEST_F(PanelControllerTest, ASecondCloseWithinTheHalfSecondIsIgnored) {
    focus(&other);
    panel.show();  // as a click on the icon would, at once
    focus(&other);
    // The guard holds for a direct call as well as for a focus change.
    controller->closePanel(&panel);
    EXPECT_EQ(hides, 1);
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(PanelControllerTest, AfterTheHalfSecondACloseWorksAgain) {
    focus(&other);
    halfSecondLater();
    panel.show();
    focus(&other);
    EXPECT_EQ(hides, 2);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(PanelControllerTest, TheGuardIsAHalfSecondSingleShotByDefault) {
    PanelController plain;
    EXPECT_EQ(plain.guardTimer().interval(), 500);
    EXPECT_TRUE(plain.guardTimer().isSingleShot());
}

TEST_F(PanelControllerTest, ThePanelsOwnFocusAndItsDialogsDoNotCloseIt) {
    focus(&panel);
    QWindow dialog;
    // The transient parent is what ties the dialog to the panel; without it the dialog would be
    // just another focus window.
    dialog.setTransientParent(&panel);
    focus(&dialog);
    focus(nullptr);  // another program took the focus: the window's own focus loss handles it
    EXPECT_EQ(hides, 0);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(controller->closingPanel());
}

TEST_F(PanelControllerTest, ClosingAHiddenPanelSetsNoGuard) {
    panel.hide();
    // Nothing was hidden, so no guard may start: it would swallow the real close that follows the
    // show() below.
    controller->closePanel(&panel);
    EXPECT_EQ(hides, 0);
    EXPECT_FALSE(controller->closingPanel());
    panel.show();
    controller->closePanel(&panel);
    EXPECT_EQ(hides, 1);
}

TEST_F(PanelControllerTest, AWatchOfAnotherWindowReplacesTheFirst) {
    QQuickWindow second;
    second.show();
    controller->watch(&second);
    focus(&panel);  // the old panel window is just another window now
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(controller->panelWindow(), &second);
}

TEST_F(PanelControllerTest, ClosePanelThenRunsTheActionAfterItReturnsAndAfterTheClose) {
    std::vector<std::string> order;
    controller->setHidePanel([&] {
        order.push_back("hide");
        panel.hide();
    });
    // The hide happens inside the call, while the action is only posted. This lets the caller
    // finish first, and the action finds the panel already gone.
    controller->closePanelThen([&] { order.push_back("action"); });
    order.push_back("returned");
    turn();
    EXPECT_EQ(order, (std::vector<std::string>{"hide", "returned", "action"}));
}

TEST_F(PanelControllerTest, ClosePanelThenRunsTheActionWithoutAPanelWindow) {
    PanelController fresh;
    bool ran = false;
    fresh.closePanelThen([&] { ran = true; });
    // Even with nothing to close the action is posted and not run inside the call, so callers can
    // rely on one order.
    EXPECT_FALSE(ran);
    turn();
    EXPECT_TRUE(ran);
}

TEST_F(PanelControllerTest, AsyncOnMainClosesOnTheNextTurnAndActsOnTheOneAfter) {
    bool ran = false;
    controller->asyncOnMain([&] {
        ran = true;
        // Checked inside the action: the panel has to be hidden by the time it runs, not merely
        // soon after.
        EXPECT_FALSE(panel.isVisible());
    });
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(hides, 0);
    test::pumpUntil([&] { return ran; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(hides, 1);
}

TEST_F(PanelControllerTest, AFreedPanelWindowIsForgotten) {
    auto window = std::make_unique<QQuickWindow>();
    window->show();
    controller->watch(window.get());
    // Destroyed while still watched. The controller must drop its pointer by itself, or the focus
    // change below would reach a dead window. Since this watch replaced the one on the fixture's
    // panel, nothing is left to hide, yet the action still runs.
    window.reset();
    EXPECT_EQ(controller->panelWindow(), nullptr);
    focus(&other);
    bool ran = false;
    controller->closePanelThen([&] { ran = true; });
    turn();
    EXPECT_TRUE(ran);
    EXPECT_EQ(hides, 0);
}

}  // namespace
}  // namespace tessora
