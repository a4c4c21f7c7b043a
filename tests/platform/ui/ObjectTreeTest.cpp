// The object-tree dump: order, types, effective states, coordinates and the line format.

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "UiTestHost.h"
#include "platform/ui/ObjectTree.h"

namespace tessora::platform {
namespace {

// Loads small QML windows and compares what ObjectTree reports about them. dump() walks the items
// and returns one JSON object for each item that has an objectName, parents before their children;
// jsonLines() writes such objects as text, one to a line, with screen coordinates when it is given
// a window position. The tests therefore find entries by index, and a change in the walking order
// shows up as a wrong entry.
TEST(ObjectTree, DumpsNamedItemsDepthFirstInWindowCoordinates) {
    auto window = test::loadWindow(R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            width: 200; height: 150
            Rectangle {
                objectName: "card"
                x: 10; y: 20; width: 100; height: 80
                Button { objectName: "okButton"; x: 5; y: 6; text: "OK"; enabled: false }
                Item {
                    Text { objectName: "label"; text: "Hallo" }
                }
            }
            Item {
                visible: false
                CheckBox { objectName: "hiddenBox"; checked: true }
            }
            Item { objectName: "last"; width: 1; height: 1 }
        })");
    ASSERT_TRUE(window);
    // Items without an objectName get no entry, but their children are still visited: "label" and
    // "hiddenBox" both sit inside unnamed items. A hidden parent does not stop the walk either.
    auto tree = ObjectTree::dump(*window);
    // Fusion names the button's own label "label" too; it is an item with a name like any other
    ASSERT_EQ(tree.size(), 6u);
    std::vector<std::string> names;
    for (const auto& entry : tree) names.push_back(entry["objectName"].toString().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"card", "okButton", "label", "label", "hiddenBox",
                                               "last"}));
    // Takes out the button's inner label, so that index 2 is the Text, 3 the check box and 4 the
    // last item in the checks below.
    tree.erase(tree.begin() + 2);

    EXPECT_EQ(tree[0]["type"].toString(), QStringLiteral("Rectangle"));
    EXPECT_EQ(tree[0]["text"].toString(), QString());
    EXPECT_EQ(tree[0]["width"].toDouble(), 100);

    EXPECT_EQ(tree[1]["type"].toString(), QStringLiteral("Button"));
    // Positions are relative to the window, not the parent: the card at 10, 20 plus the button at
    // 5, 6 gives 15, 26.
    EXPECT_EQ(tree[1]["x"].toDouble(), 15);
    EXPECT_EQ(tree[1]["y"].toDouble(), 26);
    EXPECT_EQ(tree[1]["text"].toString(), QStringLiteral("OK"));
    EXPECT_FALSE(tree[1]["enabled"].toBool());

    EXPECT_EQ(tree[2]["type"].toString(), QStringLiteral("Text"));
    EXPECT_EQ(tree[2]["text"].toString(), QStringLiteral("Hallo"));

    EXPECT_EQ(tree[3]["type"].toString(), QStringLiteral("CheckBox"));
    EXPECT_TRUE(tree[3]["checked"].toBool());
    EXPECT_FALSE(tree[3]["visible"].toBool());  // its parent is hidden
    EXPECT_TRUE(tree[4]["visible"].toBool());
    EXPECT_EQ(test::qmlErrors(), "");
}

TEST(ObjectTree, LinesKeepTheKeyOrderAndAddScreenCoordinatesWhenAsked) {
    auto window = test::loadWindow(R"(
        import QtQuick
        Window {
            width: 100; height: 100
            Item { objectName: "box"; x: 3; y: 4; width: 10; height: 10 }
        })");
    ASSERT_TRUE(window);
    const QByteArray plain = ObjectTree::jsonLines(*window);
    // Compared as raw bytes because a parsed QJsonObject no longer shows the order in which its
    // keys were written. This also fixes whole numbers without a decimal point and the newline
    // after the last line.
    EXPECT_EQ(plain,
              "{\"objectName\":\"box\",\"type\":\"Item\",\"visible\":true,\"enabled\":true,"
              "\"text\":\"\",\"checked\":false,\"x\":3,\"y\":4,\"width\":10,\"height\":10}\n");
    // The point is the window's place on the screen and is added to the item's own position: 100 +
    // 3 and 200 + 4.
    const QByteArray screen = ObjectTree::jsonLines(*window, QPoint(100, 200));
    const auto line = QJsonDocument::fromJson(screen.trimmed()).object();
    EXPECT_EQ(line["screenX"].toDouble(), 103);
    EXPECT_EQ(line["screenY"].toDouble(), 204);
}

TEST(ObjectTree, TypeOfAQmlFileIsItsName) {
    auto window = test::loadWindow(R"(
        import QtQuick
        import Tessora.Platform
        Window {
            width: 200; height: 40
            Segmented { objectName: "picker"; model: [{value: 1, text: "Eins"}] }
        })");
    ASSERT_TRUE(window);
    const auto tree = ObjectTree::dump(*window);
    ASSERT_FALSE(tree.empty());
    // Qt gives a type defined in a QML file a generated class name with a suffix after the file's
    // name, and the dump has to report it without that suffix. Index 0 is the control itself,
    // since it comes before the items inside it.
    EXPECT_EQ(tree[0]["type"].toString(), QStringLiteral("Segmented"));
}

}  // namespace
}  // namespace tessora::platform
