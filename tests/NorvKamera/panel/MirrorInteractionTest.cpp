// The mirror's pointer items in a window: the crop interaction's drags, double clicks, wheel and
// pinch; the context-menu area's presses; the zoom control's hover, focus and arrow keys; the
// crop editor's gestures over the model.
#include <gtest/gtest.h>

#include <QCursor>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "NorvKamera/camera/CropInteraction.h"
#include "NorvKamera/camera/CropOverlay.h"
#include "NorvKamera/panel/MirrorContextMenuArea.h"
#include "NorvKamera/panel/PanelFixture.h"
#include "platform/ui/UiTestHost.h"

namespace tessora {
namespace {

using platform::test::findItem;
using platform::test::loadWindow;

// A mirror as the panel lays it out: the zoom control around the picture, the interaction and
// the menu area.
const QByteArray mirrorQml = R"(
import QtQuick
import Tessora
Window {
    id: root
    width: 356; height: 200
    required property var app
    property bool canDrag: true
    MirrorZoomControl {
        objectName: "zoomControl"
        anchors.fill: parent
        model: root.app
        LiveMirror { anchors.fill: parent; model: root.app }
        CropInteraction {
            objectName: "interaction"
            anchors.fill: parent
            canDrag: root.canDrag
        }
        MirrorContextMenuArea {
            objectName: "menuArea"
            anchors.fill: parent
            model: root.app
        }
    }
}
)";

class MirrorInteractionTest : public test::PanelFixture {
protected:
    // The model comes first because the window's required property "app" needs it. A failed ASSERT
    // leaves this function but not the calling test.
    void open() {
        makeModel();
        window = loadWindow(mirrorQml, {{QStringLiteral("app"),
                                         QVariant::fromValue<QObject*>(model.get())}});
        ASSERT_TRUE(window);
        // The cast gives null both for a missing item and for one of another type, and the check
        // below catches either.
        interaction = qobject_cast<CropInteraction*>(find("interaction"));
        area = qobject_cast<MirrorContextMenuArea*>(find("menuArea"));
        ASSERT_TRUE(interaction && area);
    }

    QQuickItem* find(const char* name) const {
        return findItem(window->contentItem(), QString::fromLatin1(name));
    }

    // Builds the event by hand, because a test needs to set the pixel and angle deltas separately.
    // It is sent directly to the window at (100, 100), so the result can be checked as soon as
    // this returns.
    void wheel(QPoint pixel, QPoint angle) {
        QWheelEvent event(QPointF(100, 100), window->mapToGlobal(QPointF(100, 100)), pixel, angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &event);
    }

    // Destroyed before the fixture's model, since members of a derived class go before its base.
    // The two pointers below belong to this window and are valid as long as it is.
    std::unique_ptr<QQuickWindow> window;
    CropInteraction* interaction = nullptr;
    MirrorContextMenuArea* area = nullptr;
};

TEST_F(MirrorInteractionTest, ADragReportsItsMovementEachTime) {
    open();
    QSignalSpy drags(interaction, &CropInteraction::drag);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, {100, 100});
    EXPECT_TRUE(interaction->dragging());
    QTest::mouseMove(window.get(), {110, 104});
    QTest::mouseMove(window.get(), {115, 104});
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {115, 104});
    EXPECT_FALSE(interaction->dragging());
    // Each report is the step since the last position and not the distance from the press: (100,
    // 100) to (110, 104) gives 10 and 4, then (115, 104) gives 5 and 0. Press and release add no
    // report of their own.
    ASSERT_EQ(drags.size(), 2);
    EXPECT_EQ(drags[0][0].toDouble(), 10);
    EXPECT_EQ(drags[0][1].toDouble(), 4);
    EXPECT_EQ(drags[1][0].toDouble(), 5);
    EXPECT_EQ(drags[1][1].toDouble(), 0);
    // The pointer still rests on the picture after the release, so the hand has to be open again.
    EXPECT_EQ(interaction->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(MirrorInteractionTest, WithoutDraggingOnlyZoomAndDoubleClickWork) {
    open();
    // Reaches the interaction through the QML binding on root.canDrag.
    window->setProperty("canDrag", false);
    QSignalSpy drags(interaction, &CropInteraction::drag);
    QSignalSpy zooms(interaction, &CropInteraction::zoom);
    QSignalSpy doubles(interaction, &CropInteraction::doubleClick);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, {100, 100});
    QTest::mouseMove(window.get(), {140, 100});
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {140, 100});
    EXPECT_EQ(drags.size(), 0);
    EXPECT_EQ(interaction->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, {100, 100});
    EXPECT_EQ(doubles.size(), 1);
    // With both deltas given, the pixel delta counts: 120 pixels double the size. The angle delta
    // of 120 alone would give just 2^(1/12), about 1.06.
    wheel({0, 120}, {0, 120});
    ASSERT_EQ(zooms.size(), 1);
    EXPECT_NEAR(zooms[0][0].toDouble(), 2, 1e-9);
}

TEST_F(MirrorInteractionTest, ADoubleClickReportsOnceAndStartsNoDrag) {
    open();
    QSignalSpy drags(interaction, &CropInteraction::drag);
    QSignalSpy doubles(interaction, &CropInteraction::doubleClick);
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, {100, 100});
    // A move of 30 pixels after the double click would show up as a drag if the double click had
    // started one.
    QTest::mouseMove(window.get(), {130, 100});
    EXPECT_EQ(doubles.size(), 1);
    EXPECT_EQ(drags.size(), 0);
}

TEST_F(MirrorInteractionTest, WheelAndPinchZoomAtThePointer) {
    open();
    QSignalSpy zooms(interaction, &CropInteraction::zoom);
    // One wheel notch back is an angle of -120 and gives 2^(-1/12), about 0.944, so twelve notches
    // halve the size.
    wheel({}, {0, -120});
    // An event without movement must not report a zoom, not even one with factor 1.
    wheel({}, {});
    ASSERT_EQ(zooms.size(), 1);
    EXPECT_NEAR(zooms[0][0].toDouble(), std::pow(2.0, -1.0 / 12), 1e-9);
    // The second and third arguments are the pointer's position. The interaction fills the window,
    // so they equal the window coordinates.
    EXPECT_EQ(zooms[0][1].toDouble(), 100);
    EXPECT_EQ(zooms[0][2].toDouble(), 100);
    // The gesture's value is a change relative to the current size, so 0.1 must arrive as the
    // factor 1.1.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(50, 60), QPointF(50, 60), window->mapToGlobal(QPointF(50, 60)),
                              0.1, {}, 0);
    QCoreApplication::sendEvent(window.get(), &pinch);
    ASSERT_EQ(zooms.size(), 2);
    EXPECT_NEAR(zooms[1][0].toDouble(), 1.1, 1e-9);
}

TEST_F(MirrorInteractionTest, OnlyARightPressOrAControlClickOpensTheMenu) {
    open();
    QSignalSpy opened(area, &MirrorContextMenuArea::menuOpened);
    QSignalSpy drags(interaction, &CropInteraction::drag);
    // The menu area is the last child and lies above the interaction, so it sees the press first
    // and has to let a plain left click through.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, {100, 100});
    EXPECT_EQ(opened.size(), 0);
    // A left drag reaches the picture beneath.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, {100, 100});
    QTest::mouseMove(window.get(), {120, 100});
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {120, 100});
    // The one report comes from the single move; the click before it did not move and adds none.
    EXPECT_EQ(drags.size(), 1);
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::ControlModifier, {100, 100});
    EXPECT_EQ(opened.size(), 1);
    ASSERT_NE(area->openMenu(), nullptr);
    // Closes the first menu, so that the right press below meets the mirror with no menu open.
    // "close" is called by name because the menu is known here just as a QObject.
    QMetaObject::invokeMethod(area->openMenu(), "close");
    QTest::mouseClick(window.get(), Qt::RightButton, {}, {100, 100});
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(MirrorInteractionTest, TheMenuActsOnTheActiveProfile) {
    open();
    QTest::mouseClick(window.get(), Qt::RightButton, {}, {100, 100});
    QObject* menu = area->openMenu();
    ASSERT_NE(menu, nullptr);
    // Menu items are the menu's content, not its QObject children.
    QQuickItem* farbe = nullptr;
    const int count = menu->property("count").toInt();
    // Items are fetched by index through the menu's own itemAt(), which may return null, hence the
    // check before the name is read.
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && item->objectName() == QLatin1String("menuFarbe")) farbe = item;
    }
    ASSERT_EQ(count, 12);  // the submenu counts as one item
    ASSERT_NE(farbe, nullptr);
    EXPECT_FALSE(farbe->property("checked").toBool());
    // Emits the item's signal directly, so the test depends on neither the menu's position nor its
    // opening animation.
    QMetaObject::invokeMethod(farbe, "triggered");
    EXPECT_TRUE(model->activeProfile().backgroundOn);
    EXPECT_EQ(model->activeProfile().backdrop.fill.kind(), Backdrop::Kind::color);
}

TEST_F(MirrorInteractionTest, HoverShowsTheBarAndArrowsZoomOnlyWithFocus) {
    // The pointer lies outside when the mirror appears.
    QCursor::setPos(2000, 2000);
    open();
    Profile profile = model->activeProfile();
    profile.framing = FramingMode::off();
    model->setActiveProfile(profile);
    QQuickItem* control = find("zoomControl");
    QQuickItem* bar = find("mirrorZoomBar");
    ASSERT_TRUE(control && bar);
    EXPECT_FALSE(control->property("shown").toBool());
    // The hidden bar must also be disabled, otherwise it could still take clicks meant for the
    // picture.
    EXPECT_FALSE(bar->isEnabled());
    QTest::mouseMove(window.get(), {100, 100});
    EXPECT_TRUE(control->property("shown").toBool());
    EXPECT_TRUE(bar->isEnabled());

    // Framing off: no focus, no zoom.
    QTest::keyClick(window.get(), Qt::Key_Right);
    EXPECT_EQ(model->activeProfile().framing.kind(), FramingMode::Kind::off);
    // The same key now works. From framing off, one step right switches to manual framing with a
    // zoom of 1.25, and one step down leads back to 1.
    control->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Right);
    // Without a camera size the factor is stored as it is.
    ASSERT_EQ(model->activeProfile().framing.kind(), FramingMode::Kind::manual);
    EXPECT_DOUBLE_EQ(model->activeProfile().framing.manualFrame()->zoom, 1.25);
    QTest::keyClick(window.get(), Qt::Key_Down);
    EXPECT_DOUBLE_EQ(model->activeProfile().framing.manualFrame()->zoom, 1);
}

TEST_F(MirrorInteractionTest, AMirrorThatAppearsUnderThePointerShowsItsBar) {
    // Placed before the window exists and followed by no mouse move, so the bar can only come from
    // the pointer's position at the start.
    QCursor::setPos(100, 100);
    open();
    EXPECT_TRUE(find("zoomControl")->property("shown").toBool());
}

TEST_F(MirrorInteractionTest, TheCropEditorWithoutAPictureSaysSoAndKeepsTheCameraRunning) {
    // Builds just the model and not the mirror window, so that the editor below is the one viewer
    // being counted.
    makeModel();
    auto editorWindow = loadWindow(R"(
import QtQuick
import Tessora
Window {
    id: root
    width: 640; height: 360
    required property var app
    CropEditor { objectName: "editor"; anchors.fill: parent; model: root.app }
}
)", {{QStringLiteral("app"), QVariant::fromValue<QObject*>(model.get())}});
    ASSERT_TRUE(editorWindow);
    QQuickItem* note = findItem(editorWindow->contentItem(), QStringLiteral("noCameraPicture"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->property("text").toString(), QStringLiteral("Kein Kamerabild"));
    auto* overlay = qobject_cast<CropOverlay*>(
        findItem(editorWindow->contentItem(), QStringLiteral("cropOverlay")));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->shown());
    // The visible editor counts as a viewer even without a picture.
    EXPECT_EQ(model->viewers(), 1);
    // Without a camera size nothing moves.
    const Profile before = model->activeProfile();
    QTest::mousePress(editorWindow.get(), Qt::LeftButton, {}, {300, 180});
    QTest::mouseMove(editorWindow.get(), {340, 180});
    QTest::mouseRelease(editorWindow.get(), Qt::LeftButton, {}, {340, 180});
    EXPECT_EQ(model->activeProfile(), before);
    // Hiding has to give the viewer back. Destroying the hidden window afterwards must not give it
    // back a second time, so the count stays 0.
    editorWindow->hide();
    EXPECT_EQ(model->viewers(), 0);
    editorWindow.reset();
    EXPECT_EQ(model->viewers(), 0);
}

}  // namespace
}  // namespace tessora
