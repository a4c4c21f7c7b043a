// The panel's mirror as the shots load it (the binder's real AppModel), driven through UiProbe:
// a drag on a flipped picture, a wheel step with framing off, a double-click that asks the
// pipeline for the last face once, automatic framing without the picture's own controls while
// menu and zoom bar still work, and the menu opened and picked from again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QPointer>
#include <QCursor>
#include <QEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/MirrorContextMenuArea.h"
#include "NorvKamera/settings-ui/SettingsTab.h"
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

// The item of `menu` that opens the submenu named so (the menu makes it for the submenu).
QQuickItem* submenuItem(QObject& menu, const QString& name) {
    const int count = menu.property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(&menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        const auto* sub = item ? item->property("subMenu").value<QObject*>() : nullptr;
        if (sub && sub->objectName() == name) return item;
    }
    return nullptr;
}

// Each open builds a new menu and deletes the last one later. Its items and the settings
// submenu were once the collector's, which freed them while a menu still held them: the app
// crashed on the 2nd to 6th opening, in the old menu's deferred delete. The collector and the
// deferred deletes run after every round here, as the app's event loop may run them.
TEST(PanelMirrorViewTest, TheMenuOpensAndPicksFiftyTimesInARow) {
    // As tall as a panel, so that the whole menu fits in the window.
    QByteArray fixture = mirrorFixture(R"({"off": {}})", false);
    fixture.replace(R"({"view": "PanelMirror",)", R"({"view": "PanelMirror", "size": [380, 640],)");
    test::UiProbe probe = test::UiProbe::fromJson(fixture);
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    AppModel& model = modelOf(probe);
    auto* area = qobject_cast<MirrorContextMenuArea*>(
        probe.find(QStringLiteral("panelMirrorMenuArea")));
    ASSERT_NE(area, nullptr);
    QQmlEngine* engine = qmlEngine(area);
    ASSERT_NE(engine, nullptr);

    struct Pick {
        const char* item;
        // The submenu the item lies in, or none.
        const char* submenu;
        std::function<bool(const AppModel&)> done;
    };
    const auto fill = [](const AppModel& m) { return m.activeProfile().backdrop.fill.kind(); };
    const Pick picks[] = {
        {"menuVerlauf", nullptr,
         [&](const AppModel& m) {
             return m.activeProfile().backgroundOn && fill(m) == Backdrop::Kind::gradient;
         }},
        {"menuAus", nullptr, [](const AppModel& m) { return !m.activeProfile().backgroundOn; }},
        {"menuFarbe", nullptr,
         [&](const AppModel& m) {
             return m.activeProfile().backgroundOn && fill(m) == Backdrop::Kind::color;
         }},
        {"menuHintergrundBearbeiten", nullptr,
         [](const AppModel& m) { return m.settingsTab() == SettingsTab::background; }},
        {"menuTab_sound", "menuEinstellungen",
         [](const AppModel& m) { return m.settingsTab() == SettingsTab::sound; }},
    };
    for (int round = 0; round < 50; ++round) {
        const Pick& pick = picks[round % std::size(picks)];
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << pick.item);
        if (model.settingsTab() != SettingsTab::general) model.setSettingsTab(SettingsTab::general);
        probe.click(QStringLiteral("panelMirrorMenuArea"), Qt::RightButton);
        QPointer<QObject> menu = area->openMenu();
        ASSERT_NE(menu, nullptr);
        probe.advance(0.5);
        ASSERT_TRUE(menu->property("opened").toBool());
        if (pick.submenu) {
            QQuickItem* opener = submenuItem(*menu, QString::fromLatin1(pick.submenu));
            ASSERT_NE(opener, nullptr);
            QMetaObject::invokeMethod(opener, "triggered");
            probe.advance(0.5);
        }
        // Chosen as the menu's keyboard path does: a pointer's way over the rows may open or
        // close a submenu on the menu's own hover timer.
        QQuickItem* entry = probe.find(QString::fromLatin1(pick.item));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isVisible());
        QMetaObject::invokeMethod(entry, "triggered");
        probe.advance(0.5);
        EXPECT_TRUE(pick.done(model));
        ASSERT_TRUE(menu);
        EXPECT_FALSE(menu->property("visible").toBool());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine->collectGarbage();
    }
}

}  // namespace
}  // namespace tessora
