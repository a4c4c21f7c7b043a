// The mirror window: its life (shown, the close timer, a click, a fresh window after closing)
// offscreen, and on a real X server (ctest -L x11, under xvfb-run) the properties the window
// manager reads.
#include "NorvKamera/panel/MirrorPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>
#include <xcb/xcb.h>

#include "NorvKamera/camera/LiveMirror.h"
#include "NorvKamera/panel/PanelFixture.h"
#include "platform/ui/QmlHost.h"

namespace tessora {
namespace {

class MirrorPanelTest : public test::PanelFixture {
protected:
    // Builds the model before the panel, since show() needs one. The timer's raw pointer is taken
    // before ownership moves into the panel, so a test can inspect it or fire it without waiting.
    // The engine is set separately; a panel without one opens no window. Call this once at the
    // start of a test, before using panel or closeTimer.
    MirrorPanel& make() {
        makeModel();
        auto timer = std::make_unique<QTimer>();
        closeTimer = timer.get();
        panel = std::make_unique<MirrorPanel>(std::move(timer));
        panel->setEngine(&test::UiProbe::host().engine());
        return *panel;
    }

    // A derived destructor runs before the base fixture's, so the panel and its window go while
    // the model still exists. No event loop runs after the test body, so the deferred deletions
    // have to be delivered by hand.
    ~MirrorPanelTest() override {
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the deferred deletions of a closed window.
    static void settleClose() {
        // The plain call delivers ordinary posted events but leaves deletions posted at the same
        // event loop level waiting, so these are asked for by type. They come second so that
        // deletions posted by the first call are caught too.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<MirrorPanel> panel;
    // Not owned: the panel holds the timer, so this pointer is valid only as long as panel is.
    QTimer* closeTimer = nullptr;
};

TEST_F(MirrorPanelTest, ShowsAFramelessWindowThatTakesNoFocus) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    QQuickView* view = mirror.window();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(view->title(), QStringLiteral("Tessora Spiegel"));
    EXPECT_EQ(view->size(), QSize(320, 180));
    const Qt::WindowFlags flags = view->flags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(view->color(), QColor(Qt::transparent));
    // A transparent colour shows what lies behind only if the surface has an alpha channel. The
    // test reads the requested format because the platform may grant a different one.
    EXPECT_EQ(view->requestedFormat().alphaBufferSize(), 8);
    EXPECT_TRUE(closeTimer->isActive());
    // In milliseconds, so the window stays for ten seconds.
    EXPECT_EQ(closeTimer->interval(), 10'000);
    EXPECT_TRUE(closeTimer->isSingleShot());
    // The window's mirror keeps the camera running while it is on screen.
    EXPECT_EQ(model->viewers(), 1);
}

TEST_F(MirrorPanelTest, ASecondShowKeepsTheWindowAndRestartsTheTimer) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    QQuickView* first = mirror.window();
    mirror.show(*model);
    EXPECT_EQ(mirror.window(), first);
    EXPECT_TRUE(closeTimer->isActive());
    // Both calls count as shows, although only the first one built a window.
    EXPECT_EQ(mirror.shows(), 2);
}

TEST_F(MirrorPanelTest, TheTimerClosesItAndTheNextShowBuildsAFreshOne) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    // A QPointer turns null when its object is destroyed, so the test can tell a deleted window
    // from one the panel has merely let go of.
    QPointer<QQuickView> first = mirror.window();
    // Fires the signal by name and synchronously, so the test sees the close without waiting ten
    // seconds.
    QMetaObject::invokeMethod(closeTimer, "timeout");
    // The panel drops its window at once, before the deferred deletions have run; the window
    // object itself is checked after settleClose().
    EXPECT_EQ(mirror.window(), nullptr);
    settleClose();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(model->viewers(), 0);
    mirror.hide();  // already closed
    mirror.show(*model);
    ASSERT_NE(mirror.window(), nullptr);
    EXPECT_TRUE(closeTimer->isActive());
}

TEST_F(MirrorPanelTest, AClickClosesItAtOnce) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    QQuickView* view = mirror.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // The middle of the 320 × 180 window, so the click lands on the picture and not on an edge.
    QTest::mouseClick(view, Qt::LeftButton, {}, {160, 90});
    settleClose();
    EXPECT_EQ(mirror.window(), nullptr);
    // A timer left running after a click could close the next window too early.
    EXPECT_FALSE(closeTimer->isActive());
}

TEST_F(MirrorPanelTest, ThePictureFollowsTheFlipSetting) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    auto* picture = mirror.window()->rootObject()->findChild<LiveMirror*>(
        QStringLiteral("mirrorWindowPicture"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->flipped(), model->settings().mirrorFlipped);
    // Toggles a copy of the present settings, so the test holds whichever way the default is. The
    // same picture object is read again afterwards: the change has to reach the open window
    // without a new show().
    AppSettings settings = model->settings();
    settings.mirrorFlipped = !settings.mirrorFlipped;
    model->setSettings(settings);
    EXPECT_EQ(picture->flipped(), settings.mirrorFlipped);
}

TEST(MirrorPanelPosition, TopRightOfTheAvailableArea) {
    // The window is 320 wide and keeps 16 pixels from the edges: x = 0 + 1280 - 320 - 16 = 944, y
    // = 0 + 16.
    EXPECT_EQ(MirrorPanel::topRight({0, 0, 1280, 800}), QPoint(944, 16));
    // The area's own origin counts, as on a second screen below a 24 pixel bar: x = 1280 + 1920 -
    // 320 - 16 = 2864, y = 24 + 16 = 40.
    EXPECT_EQ(MirrorPanel::topRight({1280, 24, 1920, 1056}), QPoint(2864, 40));
}

TEST_F(MirrorPanelTest, WithoutAnEngineItOnlyCounts) {
    makeModel();
    MirrorPanel mirror;
    mirror.show(*model);
    EXPECT_EQ(mirror.window(), nullptr);
    EXPECT_EQ(mirror.shows(), 1);
}

// What the window manager reads, on a real X server: only with TESSORA_X11_TESTS (ctest's
// x11 entry runs them in an Xvfb of their own), never on the desktop of whoever runs the tests.
class MirrorWindowX11Test : public MirrorPanelTest {
protected:
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can use
    // x11 without checking it. The native interface is null when Qt runs on another platform
    // plugin than xcb.
    void SetUp() override {
        if (!std::getenv("TESSORA_X11_TESTS")) GTEST_SKIP() << "runs under xvfb-run (ctest -L x11)";
        x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(x11, nullptr) << "not on xcb";
    }

    // The 0 asks the server to create the atom if it does not exist yet, so NONE comes back only
    // when the request itself fails. The reply is malloc'ed by xcb and belongs to the caller.
    xcb_atom_t atom(const char* name) const {
        xcb_connection_t* c = x11->connection();
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    }

    // Reads up to 64 units of 32 bits. A missing property, a failed request or another format
    // gives an empty vector, so callers check the size before indexing.
    std::vector<std::uint32_t> property(xcb_window_t window, const char* name) const {
        xcb_connection_t* c = x11->connection();
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // xcb gives the length in bytes: a WM_HINTS of 36 bytes becomes 9 values.
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    QNativeInterface::QX11Application* x11 = nullptr;
};

TEST_F(MirrorWindowX11Test, TellsTheWindowManagerWhatItIs) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    QQuickView* view = mirror.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    const auto window = static_cast<xcb_window_t>(view->winId());
    // The queries below use Qt's own connection. The server handles the requests of one connection
    // in order, so the properties Qt has already sent are in place when they are read.
    xcb_flush(x11->connection());

    const auto types = property(window, "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), atom("_NET_WM_WINDOW_TYPE_UTILITY"));
    const auto states = property(window, "_NET_WM_STATE");
    // The property is a list of atoms in no fixed order, so the atom is searched for rather than
    // expected first.
    EXPECT_NE(std::find(states.begin(), states.end(), atom("_NET_WM_STATE_ABOVE")), states.end());
    // The all-ones value is the EWMH way to say that a window appears on every desktop.
    EXPECT_EQ(property(window, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFF});
    // WM_HINTS: flags, then input; InputHint is bit 0.
    const auto hints = property(window, "WM_HINTS");
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & 1u);
    // Input 0 with its flag set says that the window wants no keyboard focus; without the flag the
    // value would carry no meaning.
    EXPECT_EQ(hints[1], 0u);

    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Translating the window's own corner to root coordinates gives its real place on screen, even
    // if a window manager has put it inside a frame window.
    auto* where = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    ASSERT_NE(where, nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(QPoint(where->dst_x, where->dst_y), MirrorPanel::topRight(available));
    // Pins the literal result too, for a screen 1280 wide, so that an error in topRight() cannot
    // hide on both sides of the comparison above.
    if (available.width() == 1280) {
        EXPECT_EQ(QPoint(where->dst_x, where->dst_y), QPoint(944, 16));
    }
    std::free(where);
}

// Unmapped by another client (xdotool windowunmap), the window stays "visible" to Qt and only
// loses its exposure; the mirror must still stop counting as a viewer, and count again once the
// window is mapped back.
TEST_F(MirrorWindowX11Test, UnmappedFromOutsideTheMirrorStopsViewing) {
    MirrorPanel& mirror = make();
    mirror.show(*model);
    QQuickView* view = mirror.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_EQ(model->viewers(), 1);

    // A connection of its own makes the test a foreign client to Qt. xcb_connect returns an object
    // even on failure, so the error has to be asked for.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const auto window = static_cast<xcb_window_t>(view->winId());
    xcb_unmap_window(other, window);
    xcb_flush(other);
    // Bounds for the X server's answer, not measurements.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->viewers() == 0; }, 10'000));
    EXPECT_TRUE(view->isVisible());

    xcb_map_window(other, window);
    xcb_flush(other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->viewers() == 1; }, 10'000));
    xcb_disconnect(other);
}

}  // namespace
}  // namespace tessora
