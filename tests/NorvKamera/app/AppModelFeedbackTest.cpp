// The feedback store of the model's start: built on the parts the test hands in, automatic
// reply checks off in a test process, and the application events that would trigger them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QWidget>

#include "NorvFeedbackKit/FeedbackAppEvents.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvKamera/app/AppModelFixture.h"
#include "NorvKamera/core/FeedbackTriggers.h"
#include "support/ui/UiProbe.h"

namespace tessora::test {
namespace {

using AppModelFeedbackTest = AppModelFixture;

TEST_F(AppModelFeedbackTest, TheStartBuildsTheStoreOnTheGivenParts) {
    makeModel();
    EXPECT_EQ(model->feedbackStore(), nullptr);
    model->start();
    auto* store = model->feedbackStore();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->history().fileURL().has_value());
    EXPECT_EQ(store->history().fileURL()->filename(), "feedback-history.json");
    EXPECT_EQ(store->history().fileURL()->parent_path().filename(), "feedback");
    EXPECT_TRUE(store->isOnline());
    EXPECT_EQ(store->configuration().productID, "tessora");
    EXPECT_EQ(store->configuration().replyCheckInterval, 10800);
    EXPECT_TRUE(store->configuration().checksForReplies);
    // A test process never polls the service by itself.
    EXPECT_FALSE(store->replyChecksEnabled());
    EXPECT_EQ(store->scheduler(), nullptr);
}

TEST(FeedbackTriggersTest, AShownMenuCountsAnyOtherWidgetDoesNot) {
    // The view tests' host makes the widget application, unless another test made a core one.
    if (QCoreApplication::instance() == nullptr) UiProbe::host();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "needs a QApplication (another test of this process made a core one)";
    }
    feedback::FeedbackAppEvents events;
    FeedbackTriggers triggers(events);
    int menus = 0;
    QObject::connect(&events, &feedback::FeedbackAppEvents::menuOpened, [&] { ++menus; });
    QMenu menu;
    QWidget other;
    QEvent show(QEvent::Show);
    QCoreApplication::sendEvent(&menu, &show);
    QCoreApplication::sendEvent(&other, &show);
    EXPECT_EQ(menus, 1);
}

}  // namespace
}  // namespace tessora::test
