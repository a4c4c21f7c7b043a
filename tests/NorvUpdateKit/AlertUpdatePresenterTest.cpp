// The alert presenter and the default notices on scripted alerts, and the ending of the kit's
// windows before a quit.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "NorvUpdateKit/AlertUpdatePresenter.h"
#include "NorvUpdateKit/UpdateAlerts.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "UpdateTaskTesting.h"
#include "base/QtTestApp.h"

namespace tessora::update {
namespace {

// Stands in for the code that puts alerts on screen: it records each alert in the order shown and
// hands back `answer` as the pressed button. It never suspends, so the presenter gets its answer
// without a user or a window.
class ScriptedAlerts final : public UpdateAlerts {
public:
    int answer = 0;
    std::vector<Alert> shown;

    // `answer` is read when show runs, so a test sets it before it calls the presenter.
    QCoro::Task<int> show(Alert alert) override {
        shown.push_back(std::move(alert));
        co_return answer;
    }
};

class AlertUpdatePresenterTest : public testing::Test {
protected:
    void SetUp() override { tessora::test::qtTestApp(); }

    // Declared before the presenter, which is built from it: members are destroyed in reverse
    // order, so the alerts outlive the presenter.
    ScriptedAlerts alerts;
    AlertUpdatePresenter presenter{alerts};
    // Each text differs from the others, so a mix-up of two strings shows in an assertion. The %@
    // marks are filled from left to right: "body %@ then %@" takes the installed version first and
    // the offered one second.
    const UpdateAlertStrings strings = UpdateAlertStrings::make(
        "title %@", "body %@ then %@", "Download", "Later", "Skip", "none", "none %@", "OK",
        "old", "needs %@ %@ %@");
};

TEST_F(AlertUpdatePresenterTest, TheOfferNamesBothVersionsWithThreeButtons) {
    const LatestVersionResponse response{.version = "4.1.2", .build = 412};
    const UpdateAlerts::Alert alert = offerAlert(response, "4.0", strings);
    const std::string offered = versionLabel("4.1.2", "412");
    EXPECT_EQ(alert.message, "title " + offered);
    // offerAlert is given only "4.0" for the installed version, and its build comes from
    // bundleBuild(). The expected text therefore asks the same function instead of fixing a
    // number.
    EXPECT_EQ(alert.informativeText, "body " + versionLabel("4.0", bundleBuild()) + " then " + offered);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Download", "Later", "Skip"}));
    EXPECT_FALSE(alert.accessory);
}

TEST_F(AlertUpdatePresenterTest, NotesGetAViewUnlessTheyAreBlank) {
    struct Case {
        const char* notes;
        std::optional<std::string> shown;
    };
    // U+2003 is an em space, so blank covers more than ASCII white space. In the last case the
    // outer white space is trimmed, while the inner line break and the <b> tags stay as they were.
    const Case cases[] = {
        {" \n\t\u2003\n", std::nullopt},
        {"", std::nullopt},
        {"\n  Faster start.\nFixed <b>x</b>.\n\n", "Faster start.\nFixed <b>x</b>."},
    };
    for (const Case& c : cases) {
        const LatestVersionResponse response{.version = "2", .build = 2, .releaseNotes = c.notes};
        const auto alert = offerAlert(response, "1", strings);
        // Ends the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(alert.accessory.has_value(), c.shown.has_value()) << c.notes;
        if (!c.shown) continue;
        EXPECT_EQ(alert.accessory->qmlUrl, "qrc:/norv-kit_NorvUpdateKit.views/UpdateNotesAccessory.qml");
        // The notes travel as a property value, never inside QML source.
        ASSERT_FALSE(alert.accessory->properties.empty());
        EXPECT_EQ(alert.accessory->properties[0], (std::pair<std::string, std::string>{"notes", *c.shown}));
    }
}

TEST_F(AlertUpdatePresenterTest, ButtonsMapToAnswers) {
    struct Case {
        int button;
        UpdateUserAction action;
    };
    // Only 0 and 2 have an answer of their own besides "later". An aborted alert or an unknown
    // button such as 7 also counts as "later", so a closed window never skips a version.
    const Case cases[] = {
        {0, UpdateUserAction::download},
        {1, UpdateUserAction::later},
        {2, UpdateUserAction::skipVersion},
        {abortedModalResponse, UpdateUserAction::later},
        {7, UpdateUserAction::later},
    };
    for (const Case& c : cases) {
        alerts.answer = c.button;
        EXPECT_EQ(test::finish(presenter.presentUpdate({.version = "2", .build = 2}, "1", strings)),
                  c.action)
            << c.button;
    }
    // The list is kept across the loop: five cases give five alerts, one for each call.
    EXPECT_EQ(alerts.shown.size(), std::size(cases));
}

TEST_F(AlertUpdatePresenterTest, TheDefaultNoticesHaveOneOkButton) {
    QCoro::waitFor(presenter.presentNoUpdate("4.0", strings));
    // The body has three marks, filled in the order offered version, minimum system, running
    // system: the label for 5 (500), then 2.40, then 2.36.
    QCoro::waitFor(presenter.presentIncompatibleUpdate(
        {.version = "5", .build = 500, .minOsVersion = "2.40"}, "2.36", strings));
    QCoro::waitFor(presenter.presentCheckFailed(strings));
    ASSERT_EQ(alerts.shown.size(), 3u);
    EXPECT_EQ(alerts.shown[0].message, "none");
    EXPECT_EQ(alerts.shown[0].informativeText, "none " + versionLabel("4.0", bundleBuild()));
    EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(alerts.shown[1].message, "old");
    EXPECT_EQ(alerts.shown[1].informativeText, "needs " + versionLabel("5", "500") + " 2.40 2.36");
    EXPECT_EQ(alerts.shown[1].buttons, std::vector<std::string>{"OK"});
    // The make call in the fixture passes no texts for a failed check, so the expected values are
    // read from `strings`, and the title is separately required not to be empty.
    EXPECT_EQ(alerts.shown[2].message, strings.checkFailedTitle);
    EXPECT_EQ(alerts.shown[2].informativeText, strings.checkFailedBody);
    EXPECT_FALSE(alerts.shown[2].message.empty());
    EXPECT_EQ(alerts.shown[2].buttons, std::vector<std::string>{"OK"});
}

TEST(UpdateTermination, EndsTheInnermostWindowFirstThenTheAppsModals) {
    tessora::test::qtTestApp();
    std::vector<std::string> ended;
    // The returned handle keeps the callback registered and has to be held for as long as the
    // window is open.
    const auto outer = registerUpdateModal([&](int code) { ended.push_back("outer " + std::to_string(code)); });
    auto inner = registerUpdateModal([&](int code) { ended.push_back("inner " + std::to_string(code)); });
    setCloseAppModals([&](int code) { ended.push_back("app " + std::to_string(code)); });
    endSheetsAndModals();
    EXPECT_EQ(ended, (std::vector<std::string>{"inner -1001", "outer -1001", "app -1001"}));

    // A closed window is no longer ended.
    ended.clear();
    // Dropping the handle takes its callback out. The outer one runs a second time, so ending the
    // windows does not use up a registration.
    inner.reset();
    endSheetsAndModals();
    EXPECT_EQ(ended, (std::vector<std::string>{"outer -1001", "app -1001"}));
    // The callback refers to the local `ended` and is kept beyond this test. It has to be cleared
    // here, or a later call would write to a destroyed vector.
    setCloseAppModals({});
}

TEST(UpdateTermination, TheQuitIsQueued) {
    tessora::test::qtTestApp();
    int quits = 0;
    scheduleTermination([&] { ++quits; });
    // The callback must not run inside scheduleTermination itself; it runs only once the event
    // loop is pumped below.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(tessora::test::pumpUntil([&] { return quits == 1; }));
}

}  // namespace
}  // namespace tessora::update
