// The segmented control: the checked segment follows `value`, a click only reports the choice.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "UiTestHost.h"

namespace tessora::platform {
namespace {

// Loads one window with a three-segment control and clicks it through real mouse events. The
// control reports a click through activated and does not change its own value; the handler in this
// QML stores the choice in `chosen` and writes it back to value only while `accept` is true. That
// lets the tests tell the report apart from the checked state.
constexpr const char* view = R"(
    import QtQuick
    import Tessora.Platform
    Window {
        width: 300; height: 40
        property alias picker: picker
        property var chosen
        property bool accept: true
        Segmented {
            id: picker
            objectName: "kind"
            model: [{value: "blurred", text: "Unscharf"}, {value: "color", text: "Farbe"},
                    {value: "image", text: "Eigenes Bild"}]
            value: "blurred"
            onActivated: (choice) => { chosen = choice; if (accept) value = choice }
        }
    })";

// The control names its segments after its own objectName plus a zero-based index, so index 2 is
// "kind_2".
QQuickItem* segment(QQuickWindow& window, int index) {
    return test::findItem(window.contentItem(), QStringLiteral("kind_%1").arg(index));
}

// Clicks the middle of the item. mapToScene() is needed because the event takes window
// coordinates, while width and height are the item's own.
void click(QQuickWindow& window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

TEST(Segmented, CheckedFollowsValueAndClicksReport) {
    auto window = test::loadWindow(view);
    ASSERT_TRUE(window);
    // findItem() gives null for a name that is not there, so finding index 2 shows that the whole
    // model was built before the segments are used.
    ASSERT_NE(segment(*window, 2), nullptr);
    EXPECT_TRUE(segment(*window, 0)->property("checked").toBool());
    EXPECT_EQ(segment(*window, 1)->property("text").toString(), QStringLiteral("Farbe"));

    click(*window, segment(*window, 1));
    EXPECT_EQ(window->property("chosen").toString(), QStringLiteral("color"));
    EXPECT_TRUE(segment(*window, 1)->property("checked").toBool());
    EXPECT_FALSE(segment(*window, 0)->property("checked").toBool());
    EXPECT_EQ(test::qmlErrors(), "");
}

TEST(Segmented, RefusedChoiceKeepsThePreviousSegment) {
    auto window = test::loadWindow(view);
    ASSERT_TRUE(window);
    // The handler still records "image" but leaves value at "blurred", so the clicked segment must
    // not stay checked by itself.
    window->setProperty("accept", false);
    click(*window, segment(*window, 2));
    EXPECT_EQ(window->property("chosen").toString(), QStringLiteral("image"));
    EXPECT_TRUE(segment(*window, 0)->property("checked").toBool());
    EXPECT_FALSE(segment(*window, 2)->property("checked").toBool());
}

TEST(Segmented, DisabledAsAWhole) {
    auto window = test::loadWindow(view);
    ASSERT_TRUE(window);
    auto* picker = window->property("picker").value<QQuickItem*>();
    picker->setEnabled(false);
    for (int index = 0; index < 3; ++index) EXPECT_FALSE(segment(*window, index)->isEnabled());
    click(*window, segment(*window, 1));
    // A `property var` that was never assigned reads as an invalid QVariant, so this shows that
    // the handler did not run at all.
    EXPECT_FALSE(window->property("chosen").isValid());
}

}  // namespace
}  // namespace tessora::platform
