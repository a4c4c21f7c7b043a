// The panel's mirror as the shots load it (the binder's real AppModel), driven through UiProbe:
// a drag on a flipped picture, a wheel step with framing off, a double-click that asks the
// pipeline for the last face once, and automatic framing without the picture's own controls
// while menu and zoom bar still work.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QCursor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/MirrorContextMenuArea.h"
#include "base/Log.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

// One profile with `framing`, and a camera of 1920 × 1080 as the pipeline measured it.
QByteArray mirrorFixture(const char* framing, bool flipped) {
    return QByteArray(R"({"view": "PanelMirror", "model": {"settings": {"profileFormat": 3, )") +
           R"("mirrorFlipped": )" + (flipped ? "true" : "false") +
           R"(, "profiles": [{"id": "6F1C2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6", "name": "Standard", )"
           R"("framing": )" + framing +
           R"(}], "activeProfileID": "6F1C2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6"}, )"
           R"("state": {"stats": {"sourceSize": [1920, 1080]}}}})";
}

constexpr const char* manualZoomed = R"({"manual": {"_0": {"zoom": 2, "center": [0.5, 0.5]}}})";

AppModel& modelOf(const test::UiProbe& probe) {
    QObject* mirror = probe.root()->property("mirror").value<QObject*>();
    auto* model = mirror ? qobject_cast<AppModel*>(mirror->property("app").value<QObject*>())
                         : nullptr;
    EXPECT_NE(model, nullptr);
    return *model;
}

// Drags across the picture's centre by `dx` window pixels.
void drag(const test::UiProbe& probe, int dx) {
    QQuickItem* picture = probe.find(QStringLiteral("panelMirror"));
    const QPoint from = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2))
                            .toPoint();
    QTest::mousePress(probe.window(), Qt::LeftButton, {}, from);
    QTest::mouseMove(probe.window(), from + QPoint(dx / 2, 0));
    QTest::mouseMove(probe.window(), from + QPoint(dx, 0));
    QTest::mouseRelease(probe.window(), Qt::LeftButton, {}, from + QPoint(dx, 0));
}

TEST(PanelMirrorViewTest, ADragOnAFlippedMirrorMovesTheCentreTheOtherWay) {
    double moved[2] = {};
    for (const bool flipped : {false, true}) {
        test::UiProbe probe = test::UiProbe::fromJson(mirrorFixture(manualZoomed, flipped));
        ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
        AppModel& model = modelOf(probe);
        drag(probe, 40);
        const auto frame = model.activeProfile().framing.manualFrame();
        ASSERT_TRUE(frame) << flipped;
        EXPECT_DOUBLE_EQ(frame->center.y, 0.5) << flipped;
        moved[flipped ? 1 : 0] = frame->center.x - 0.5;
    }
    // Dragging the picture right shows more of its left side, the mirrored one its right side.
    EXPECT_LT(moved[0], 0);
    EXPECT_NEAR(moved[1], -moved[0], 1e-12);
}

TEST(PanelMirrorViewTest, AWheelStepWithFramingOffSwitchesToManual) {
    test::UiProbe probe = test::UiProbe::fromJson(mirrorFixture(R"({"off": {}})", false));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    AppModel& model = modelOf(probe);
    probe.wheel(QStringLiteral("panelMirror"), 120);
    const FramingMode framing = model.activeProfile().framing;
    ASSERT_EQ(framing.kind(), FramingMode::Kind::manual);
    EXPECT_GT(framing.manualFrame()->zoom, 1);
}

TEST(PanelMirrorViewTest, ADoubleClickAsksForTheLastFaceOnce) {
    test::UiProbe probe = test::UiProbe::fromJson(mirrorFixture(manualZoomed, false));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    AppModel& model = modelOf(probe);
    const Profile before = model.activeProfile();
    QQuickItem* picture = probe.find(QStringLiteral("panelMirror"));
    const QPoint centre =
        picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    base::LogCapture log;
    QTest::mouseDClick(probe.window(), Qt::LeftButton, {}, centre);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "info model Ausschnitt aufs Gesicht: letztes Gesicht erfragt"),
              1);
    // No frame has come, so there is no face to centre on, and the two presses moved nothing.
    model.pipeline().queue().sync([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(model.activeProfile(), before);
}

TEST(PanelMirrorViewTest, AutomaticFramingHasNoInteractionLayerYetMenuAndBarWork) {
    // The pointer lies outside when the mirror appears.
    QCursor::setPos(2000, 2000);
    test::UiProbe probe = test::UiProbe::fromJson(
        mirrorFixture(R"({"auto": {"_0": "normal"}})", false));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    AppModel& model = modelOf(probe);
    ASSERT_EQ(model.activeProfile().framing.kind(), FramingMode::Kind::automatic);
    QQuickItem* layer = probe.find(QStringLiteral("panelMirrorInteraction"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->property("item").value<QObject*>(), nullptr);

    // A drag changes nothing.
    const Profile before = model.activeProfile();
    drag(probe, 40);
    EXPECT_EQ(model.activeProfile(), before);

    probe.hover(QStringLiteral("panelMirror"));
    EXPECT_TRUE(probe.find(QStringLiteral("panelMirror"))->property("shown").toBool());
    auto* area = qobject_cast<MirrorContextMenuArea*>(
        probe.find(QStringLiteral("panelMirrorMenuArea")));
    ASSERT_NE(area, nullptr);
    probe.click(QStringLiteral("panelMirrorMenuArea"), Qt::RightButton);
    EXPECT_NE(area->openMenu(), nullptr);
}

}  // namespace
}  // namespace tessora
