// Frozen time: animations move only when the host advances them.

#include <gtest/gtest.h>

#include "UiTestHost.h"

namespace tessora::platform {
namespace {

TEST(FrozenAnimationDriver, AnimationsMoveOnlyWhenAdvanced) {
    auto& host = test::uiHost();
    auto window = test::loadWindow(R"(
        import QtQuick
        Window {
            width: 100; height: 100
            property alias box: box
            Item {
                id: box
                NumberAnimation on x { from: 0; to: 100; duration: 1000 }
            }
        })");
    ASSERT_TRUE(window);
    auto* box = window->property("box").value<QQuickItem*>();
    QTest::qWait(50);  // real time passes; animation time does not
    EXPECT_EQ(box->x(), 0);
    host.advance(0.5);
    EXPECT_NEAR(box->x(), 50, 2);
    host.advance(0.6);
    EXPECT_EQ(box->x(), 100);
}

}  // namespace
}  // namespace tessora::platform
