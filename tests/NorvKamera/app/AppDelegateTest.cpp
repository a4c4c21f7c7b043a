#include "NorvKamera/core/AppDelegate.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/app/AppModelFixture.h"
#include "base/Log.h"

namespace tessora {
namespace {

using Action = AppDelegate::LinkAction;
using Phase = TeilenEmpfaenger::Stand::Phase::Art;

struct LinkCase {
    const char* address;
    Phase phase;
    Action action;
};

class AppDelegateLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AppDelegateLinks, OnlyTheOwnSchemeIsHandled) {
    EXPECT_EQ(AppDelegate::linkAction(GetParam().address, GetParam().phase), GetParam().action)
        << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppDelegateLinks,
    ::testing::Values(
        LinkCase{"tessora://hoeren?code=123456", Phase::aus, Action::codeDialog},
        LinkCase{"tessora://hoeren?code=123456", Phase::beendet, Action::codeDialog},
        // a link without a valid code still reaches the sharing side, as an empty parse
        LinkCase{"tessora://hoeren?code=12", Phase::aus, Action::codeDialog},
        LinkCase{"tessora:hoeren", Phase::aus, Action::codeDialog},
        // while a listener runs the link only brings its window forward
        LinkCase{"tessora://hoeren?code=123456", Phase::verbindet, Action::showListener},
        LinkCase{"tessora://hoeren?code=123456", Phase::wartet, Action::showListener},
        LinkCase{"tessora://hoeren?code=123456", Phase::hoert, Action::showListener},
        LinkCase{"tessora://hoeren?code=123456", Phase::neuVerbinden, Action::showListener},
        LinkCase{"https://teilen.example/hoeren?code=123456", Phase::aus, Action::ignore},
        LinkCase{"https://teilen.example/hoeren?code=123456", Phase::hoert, Action::ignore},
        LinkCase{"tessorax://hoeren?code=123456", Phase::aus, Action::ignore},
        LinkCase{"hoeren?code=123456", Phase::aus, Action::ignore},
        LinkCase{"", Phase::aus, Action::ignore}));

struct LogCase {
    const char* address;
    const char* logged;
};

class AppDelegateLinkLog : public ::testing::TestWithParam<LogCase> {};

// Listen codes are a listener's key to a session: none may reach the log.
TEST_P(AppDelegateLinkLog, KeepsSchemeAndHostOnly) {
    const std::string logged = AppDelegate::linkLogText(GetParam().address);
    EXPECT_EQ(logged, GetParam().logged);
    EXPECT_EQ(logged.find("123456"), std::string::npos);
    EXPECT_EQ(logged.find("geheim"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppDelegateLinkLog,
    ::testing::Values(LogCase{"tessora://hoeren?code=123456", "tessora://hoeren"},
                    LogCase{"TESSORA://hoeren?code=123456", "tessora://hoeren"},
                    LogCase{"tessora://hoeren/123456#123456", "tessora://hoeren"},
                    LogCase{"tessora://nutzer:geheim@hoeren?code=123456", "tessora://hoeren"},
                    LogCase{"https://teilen.example:8443/x?code=123456", "https://teilen.example"}));

class AppDelegateOverTheModel : public test::AppModelFixture {
protected:
    int logged(const std::string& text) const {
        const auto lines = capture.lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    base::LogCapture capture;
};

// A second launch can come while this one still starts: its links wait for the start sequence,
// and the code goes to the sharing side without ever reaching the log.
TEST_F(AppDelegateOverTheModel, LinksWaitForTheStartAndKeepTheirCodeOutOfTheLog) {
    AppModel& model = makeModel();
    AppDelegate delegate(model, {});
    delegate.linksFromSecondLaunch({"tessora://hoeren?code=123456"});
    settle();
    EXPECT_EQ(logged("Link aus zweitem Start: tessora://hoeren"), 1);
    EXPECT_EQ(logged("Teilen: Dialoge noch nicht verfügbar"), 0) << "handled before the start";

    delegate.didFinishLaunching();
    EXPECT_TRUE(model.started());
    settle();
    EXPECT_EQ(logged("Teilen: Dialoge noch nicht verfügbar"), 1);
    EXPECT_EQ(logged("123456"), 0);
}

TEST_F(AppDelegateOverTheModel, LinksOfAnotherSchemeChangeNothing) {
    AppModel& model = makeModel();
    AppDelegate delegate(model, {});
    delegate.didFinishLaunching();
    delegate.openLinks({"https://teilen.example/hoeren?code=123456", "hoeren?code=123456"});
    settle();
    EXPECT_EQ(logged("Teilen: Dialoge noch nicht verfügbar"), 0);
}

// View tests build the scenes and stop there: nothing of the model runs.
TEST_F(AppDelegateOverTheModel, WithoutStartLaunchingEndsBeforeTheModelStarts) {
    AppModel& model = makeModel();
    AppDelegate delegate(model, {.noStart = true});
    delegate.didFinishLaunching();
    delegate.openLinks({"tessora://hoeren?code=123456"});
    settle();
    EXPECT_FALSE(model.started());
    EXPECT_EQ(logged("Teilen: Dialoge noch nicht verfügbar"), 0);
}

}  // namespace
}  // namespace tessora
