// The panel's fixtures as the shots render them, read back through UiProbe.
#include <QQuickItem>

#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

QString textOf(const test::UiProbe& probe, const char* name) {
    QQuickItem* item = probe.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<fehlt>");
}

bool shown(const test::UiProbe& probe, const char* name) {
    QQuickItem* item = probe.find(QString::fromLatin1(name));
    return item != nullptr && item->isVisible();
}

TEST(MenuBarPanelViewTest, CameraOffShowsThePrivateStatusOnPanelRed) {
    test::UiProbe probe(QStringLiteral("panel/panel-camera-off.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, "statusTitle").toStdString(), "Privat an");
    const QQuickItem* circle = probe.find(QStringLiteral("statusCircle"));
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->property("color").value<QColor>(), QColor(194, 65, 12));
    EXPECT_EQ(probe.root()->property("width").toInt(), 380);
    EXPECT_TRUE(shown(probe, "panelMirror"));
    EXPECT_TRUE(shown(probe, "panelFooter"));
    EXPECT_FALSE(shown(probe, "setupChecklist"));
}

TEST(MenuBarPanelViewTest, TheSetupStateShowsTheChecklistAndTheCaptionOnly) {
    test::UiProbe probe(QStringLiteral("panel/panel-setup.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, "setupChecklistTitle").toStdString(), "In einer Minute fertig");
    EXPECT_TRUE(shown(probe, "setupCaption"));
    EXPECT_FALSE(shown(probe, "uebersetzenAbzeichen"));
    EXPECT_FALSE(shown(probe, "chooseInAppHint"));
    EXPECT_FALSE(shown(probe, "loginItemQuestion"));
}

TEST(MenuBarPanelViewTest, ACameraErrorShowsTheProblemRow) {
    test::UiProbe probe(QStringLiteral("panel/panel-error.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, "statusTitle").toStdString(), "Kamera-Problem");
    EXPECT_FALSE(textOf(probe, "statusDetail").isEmpty());
    EXPECT_EQ(probe.find(QStringLiteral("statusSymbol"))->property("name").toString().toStdString(),
              "exclamationmark.triangle.fill");
}

}  // namespace
}  // namespace tessora
