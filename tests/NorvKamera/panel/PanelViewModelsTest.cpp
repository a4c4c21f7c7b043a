/*
 * Exercises the menu bar panel from its pure lookup functions up to its real windows. Table tests
 * pin looks, colours and window positions; model tests build an AppModel through PanelFixture, put
 * a view model over it, change the model and compare the values shown and the number of signals.
 * Several footer commands act only after their call has returned, so their tests first expect no
 * effect and then pump the event loop. The window tests run on one QML host shared through
 * UiProbe, so the error list and the appearance are cleared or put back by the tests that depend
 * on them.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickItem>
#include <QScreen>
#include <QQuickView>
#include <QSignalSpy>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/MenuBarLabel.h"
#include "NorvKamera/panel/MenuBarPanel.h"
#include "NorvKamera/panel/MenuBarSymbol.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/PanelController.h"
#include "NorvKamera/panel/PanelFooter.h"
#include "NorvKamera/panel/PanelRed.h"
#include "NorvKamera/panel/StatusHeader.h"
#include "NorvKamera/panel/TileLook.h"
#include "NorvKamera/app/FakeAlerts.h"
#include "NorvKamera/core/UpdateAlertsAdapter.h"
#include "NorvUpdateKit/AlertUpdatePresenter.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "base/MainQueue.h"
#include "PanelFixture.h"
#include "platform/ui/QmlHost.h"
#include "platform/ui/SystemAppearance.h"
#include "platform/ui/SystemStyle.h"
#include "platform/ui/UiClock.h"

namespace tessora {
namespace {

using Style = platform::SystemStyle;

// --- Tile looks ---

struct TileLookCase {
    bool warning;
    bool active;
    TileLook::Look look;
};

// Runs one lookup per combination of the two flags; the four rows below cover them all.
class TileLookTable : public ::testing::TestWithParam<TileLookCase> {};

TEST_P(TileLookTable, WarningWinsOverActive) {
    EXPECT_EQ(TileLook::of(GetParam().warning, GetParam().active), GetParam().look);
}

using Icon = TileLook::Icon;
using Disc = TileLook::Disc;
// The first two rows differ only in the active flag and expect the same look, which proves that a
// warning hides the active state.
INSTANTIATE_TEST_SUITE_P(Looks, TileLookTable,
                         ::testing::Values(TileLookCase{true, true, {Icon::white, Disc::panelRed}},
                                         TileLookCase{true, false, {Icon::white, Disc::panelRed}},
                                         TileLookCase{false, true, {Icon::white, Disc::accent}},
                                         TileLookCase{false, false,
                                                      {Icon::primary, Disc::faintPrimary}}));

// The table above checks only the names of the colours; this turns them into real ones. The last
// argument selects the dark scheme, and the expected system colours are fetched with the same
// value.
TEST(TileLookColours, AreThePanelsRedTheAccentAndTheFaintPrimary) {
    const TileLook look;
    EXPECT_EQ(look.discColor(true, true, false), QColor(194, 65, 12));
    EXPECT_EQ(look.discColor(false, true, false), Style::color(Style::Colour::accent, false));
    QColor faint = Style::color(Style::Colour::primary, true);
    // The faint disc is the primary text colour at a tenth of its opacity, so it follows the light
    // and dark schemes by itself.
    faint.setAlphaF(0.10f);
    EXPECT_EQ(look.discColor(false, false, true), faint);
    EXPECT_EQ(look.iconColor(false, false, true), Style::color(Style::Colour::primary, true));
    EXPECT_EQ(look.iconColor(true, false, true), QColor(Qt::white));
    EXPECT_EQ(look.borderColor(false, false), QColor(Qt::transparent));
    EXPECT_EQ(look.borderColor(true, false), Style::color(Style::Colour::accent, false));
    // Compared with a tolerance because a colour stores its alpha as an integer, so 0.06 does not
    // come back exactly.
    EXPECT_NEAR(look.surfaceColor(false).alphaF(), 0.06, 0.005);
}

// The tile's warning red and the panel's running colour come from two functions; a change to one
// must be made in the other or this fails.
TEST(PanelRedTest, IsTheRunningColourOfThePanel) {
    EXPECT_EQ(MenuBarPanel::runningColor(), QColor(194, 65, 12));
    EXPECT_EQ(TileLook::panelRedColor(), MenuBarPanel::runningColor());
}

// --- The open card ---

TEST(OpenCardTest, TheOpenCardClosesAnyOtherOpens) {
    OpenCard card;
    // Counts real changes: opening voice, switching to camera and closing camera make 3. The
    // unknown number 42 and closing when nothing is open add none.
    QSignalSpy changes(&card, &OpenCard::openChanged);
    // The integer form uses -1 for no open card, where open() gives an empty optional.
    EXPECT_EQ(card.openValue(), -1);
    card.toggle(PanelCard::voice);
    EXPECT_EQ(card.open(), PanelCard::voice);
    card.toggle(PanelCard::camera);
    EXPECT_EQ(card.open(), PanelCard::camera);
    // Toggling the card that is open closes it, while toggling another one replaces it in a single
    // change.
    card.toggle(PanelCard::camera);
    EXPECT_EQ(card.open(), std::nullopt);
    card.toggleCard(42);  // no card: nothing
    card.setOpen(std::nullopt);
    EXPECT_EQ(changes.count(), 3);
    // The integer entry point must map its enum value to the same card as the typed one.
    card.toggleCard(OpenCard::Uebersetzen);
    EXPECT_EQ(card.open(), PanelCard::uebersetzen);
}

// --- Status header ---

struct ToneCase {
    PanelStatus::Tone tone;
    const char* symbol;
    StatusHeader::Look::Circle circle;
};

class StatusHeaderTones : public ::testing::TestWithParam<ToneCase> {};

// The symbol is a C string, so it is compared by its text and not by its address.
TEST_P(StatusHeaderTones, ShowTheirSymbolOnTheirCircle) {
    const StatusHeader::Look look = StatusHeader::look(GetParam().tone);
    EXPECT_STREQ(look.symbol, GetParam().symbol);
    EXPECT_EQ(look.circle, GetParam().circle);
}

using Tone = PanelStatus::Tone;
using Circle = StatusHeader::Look::Circle;
// Ready and live share the green circle, so only the symbol tells them apart; a problem uses plain
// red, which is a different circle from the panel red of privacy.
INSTANTIATE_TEST_SUITE_P(
    Tones, StatusHeaderTones,
    ::testing::Values(ToneCase{Tone::ready, "checkmark", Circle::green},
                    ToneCase{Tone::live, "video.fill", Circle::green},
                    ToneCase{Tone::privacy, "eye.slash.fill", Circle::panelRed},
                    ToneCase{Tone::setup, "checklist", Circle::orange},
                    ToneCase{Tone::problem, "exclamationmark.triangle.fill", Circle::red}));

// Tests choose their starting point: makeModel() leaves the setup undone, makeSetUpModel() has it
// finished. View models are created after it, as they take the model by reference.
class PanelModelTest : public test::PanelFixture {};

TEST_F(PanelModelTest, TheStatusHeaderFollowsTheModelAndSignalsRealChangesOnly) {
    makeSetUpModel();
    StatusHeader header(*model);
    // The spy is attached after the header is built, so only changes made by the test count.
    QSignalSpy changes(&header, &StatusHeader::changed);
    EXPECT_EQ(header.title().toStdString(), "Bereit");
    model->setPrivacy(PrivacyMode::black);
    EXPECT_EQ(header.status().tone, Tone::privacy);
    EXPECT_EQ(header.symbol().toStdString(), "eye.slash.fill");
    EXPECT_EQ(header.circleColor(header.toneValue(), false), QColor(194, 65, 12));
    EXPECT_EQ(changes.count(), 1);
    // The model does change here, but the header has to compare its own content before it signals;
    // the count therefore stays at 1.
    model->setSettingsTab(SettingsTab::sound);  // changes nothing the line shows
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PanelModelTest, ACameraErrorIsTheProblemRowWithItsText) {
    makeSetUpModel();
    // The access is refused before the header exists, so the header must read the current state
    // when it is built and not wait for a signal.
    model->onCameraAccess(false);
    StatusHeader header(*model);
    EXPECT_EQ(header.status().tone, Tone::problem);
    EXPECT_EQ(header.title().toStdString(), "Kamera-Problem");
    EXPECT_FALSE(header.detail().isEmpty());
}

TEST_F(PanelModelTest, TheSettingsButtonOpensTheTabShown) {
    makeModel();
    int opened = 0;
    model->setOpenSettings([&] { ++opened; });
    model->setSettingsTab(SettingsTab::privacy);
    StatusHeader header(*model);
    // The opener runs within the call, so no event loop is pumped, and the tab chosen before is
    // left as it was.
    header.openSettings();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model->settingsTab(), SettingsTab::privacy);
}

// --- Panel rows ---

TEST_F(PanelModelTest, BeforeTheSetupOnlyTheChecklistShows) {
    makeModel();
    // The empty braces stand for the shell's callbacks, which these rows do not need.
    MenuBarPanel panel(*model, test::UiProbe::host().clock(), {});
    EXPECT_FALSE(panel.setupDone());
    EXPECT_FALSE(panel.showsChooseInAppHint());
    EXPECT_FALSE(panel.showsLoginQuestion());
}

TEST_F(PanelModelTest, SetUpTheHintAndTheQuestionShowUntilTheyAreDone) {
    makeSetUpModel();
    MenuBarPanel panel(*model, test::UiProbe::host().clock(), {});
    // One settings change must give one signal, even though the panel has several rows that could
    // depend on it.
    QSignalSpy changes(&panel, &MenuBarPanel::changed);
    EXPECT_TRUE(panel.setupDone());
    EXPECT_TRUE(panel.showsChooseInAppHint());
    EXPECT_TRUE(panel.showsLoginQuestion());
    // Settings are copied, edited and set as a whole; editing the copy alone would not reach the
    // model.
    AppSettings settings = model->settings();
    settings.loginItemAnswered = true;
    model->setSettings(settings);
    EXPECT_FALSE(panel.showsLoginQuestion());
    EXPECT_TRUE(panel.showsChooseInAppHint());
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PanelModelTest, ThePanelsControllerIsTheModels) {
    makeModel();
    MenuBarPanel panel(*model, test::UiProbe::host().clock(), {});
    // Compares addresses: the panel must hand out the model's own controller, since a second one
    // would not know the window that the model's controller closes.
    EXPECT_EQ(panel.controller(), &model->panelController());
}

// --- Footer ---

TEST_F(PanelModelTest, TheQuickTourAfterTheSetupStartsAtTheMenuBarPage) {
    makeSetUpModel();
    int opened = 0;
    model->setWelcomeOpener([&] { ++opened; });
    PanelFooter footer(*model, {});
    footer.startQuickTour();
    EXPECT_EQ(opened, 0);  // never before the call has returned
    // Runs the event loop until the deferred opener has been called; without it the count would
    // stay at 0.
    test::pumpUntil([&] { return opened > 0; });
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model->einfuehrung(), Einfuehrung::nachEinrichtung());
    EXPECT_EQ(model->einfuehrung().seiten.front(), Einfuehrung::Seite::menueleiste);
}

TEST_F(PanelModelTest, TheQuickTourBeforeTheSetupHasFivePagesAndWaitsForItsWindow) {
    makeModel();
    // Starts from a one-page tour so that the five pages checked below can only come from
    // quickTour().
    model->setEinfuehrung({.seiten = {Einfuehrung::Seite::mehr}, .index = 0});
    // The static form acts at once, unlike startQuickTour(). No opener is set here, so the request
    // has to stay pending in the model.
    PanelFooter::quickTour(*model);
    EXPECT_EQ(model->einfuehrung().seiten.size(), 5u);
    EXPECT_EQ(model->einfuehrung().index, 0u);
    EXPECT_TRUE(model->welcomePending());
}

TEST_F(PanelModelTest, TheCompleteRemovalAlwaysLandsOnTheGeneralTab) {
    makeModel();
    int opened = 0;
    model->setOpenSettings([&] { ++opened; });
    // Starts on another tab, so that landing on the general one is the work of the removal command
    // and not the default.
    model->setSettingsTab(SettingsTab::background);
    PanelFooter footer(*model, {});
    footer.requestUninstall();
    // Nothing may happen inside the call itself; the request, the tab and the opening of the
    // settings are checked after the pump.
    EXPECT_FALSE(model->uninstallRequested());
    test::pumpUntil([&] { return opened > 0; });
    EXPECT_TRUE(model->uninstallRequested());
    EXPECT_EQ(model->settingsTab(), SettingsTab::general);
    EXPECT_EQ(opened, 1);
}

TEST_F(PanelModelTest, QuitGoesToTheShellAtOnceAndFeedbackAfterTheClose) {
    makeModel();
    int quits = 0;
    int feedback = 0;
    // Both callbacks count their calls, which shows the difference in timing: quit is counted
    // right after the call, feedback only once the event loop has run.
    PanelFooter footer(*model, {.quit = [&] { ++quits; }, .showFeedback = [&] { ++feedback; }});
    footer.quit();
    EXPECT_EQ(quits, 1);
    footer.showFeedback();
    EXPECT_EQ(feedback, 0);
    test::pumpUntil([&] { return feedback > 0; });
    EXPECT_EQ(feedback, 1);
    EXPECT_EQ(footer.quitToolTip().toStdString(), "Tessora beenden");
}

TEST_F(PanelModelTest, TheUpdateCheckWithoutACheckerDoesNothing) {
    makeModel();  // not started: no checker yet
    PanelFooter footer(*model, {});
    footer.checkForUpdates();
    // The condition is never true, so this simply runs the event loop for 20 ms and gives a
    // deferred check time to run. The test passes if that does not crash.
    test::pumpUntil([] { return false; }, std::chrono::milliseconds(20));
    SUCCEED();
}

TEST_F(PanelModelTest, TheUpdateCommandRunsAManualCheck) {
    makeModel();
    model->start();
    base::MainQueue::drain();  // the automatic check of the start
    // Set only after the automatic check has been drained, so the 0 awaited below must come from
    // the manual check.
    ASSERT_TRUE(defaults->setReal("norv_lastUpdateCheckTimestamp", clock.wallTime()));
    PanelFooter footer(*model, {});
    footer.checkForUpdates();
    // A manual check first clears the time; a test's model has no service, so it stays 0.
    EXPECT_TRUE(test::pumpUntil([&] {
        // A missing value reads as -1, so only a time that was really written as 0 ends the wait.
        return defaults->integer("norv_lastUpdateCheckTimestamp").valueOr(-1) == 0;
    }));
}

// The "more" menu is a popup window of its own: at the bottom of the panel there is no room for
// it below the button inside the panel's window, and inside it the menu had opened upwards with
// its last item, the removal, right at the pointer.
TEST(PanelFooterMenuTest, OpensWithThePointerOverItsFirstItem) {
    test::UiProbe probe(QStringLiteral("panel/panel-live.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* button = probe.find(QStringLiteral("moreButton"));
    ASSERT_NE(button, nullptr);
    // The panel as it hangs from a tray at the top: its footer at the height of a screen's
    // middle, with room below for the menu.
    const QPoint inWindow =
        button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    // Moves the window so that the centre of the button lies at y = 300: with the button's centre
    // at 700 in the window, the window's top goes to -400.
    probe.window()->setPosition(40, 300 - inWindow.y());
    const QPoint pointer = probe.window()->mapToGlobal(inWindow);
    QCursor::setPos(pointer);
    // Some platforms ignore a request to move the pointer; the menu's place depends on it, so the
    // test would prove nothing there.
    if (QCursor::pos() != pointer) GTEST_SKIP() << "this platform cannot place the pointer";
    probe.click(QStringLiteral("moreButton"));
    // The footer is reached through the QML root's properties, so this is the very object whose
    // button was clicked.
    auto* footer = qobject_cast<PanelFooter*>(
        probe.root()->property("panel").value<QObject*>()->property("footer").value<QObject*>());
    ASSERT_NE(footer, nullptr);
    QMenu* menu = footer->moreMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    const QList<QAction*> actions = menu->actions();
    // Four commands and one separator; the separator is the empty text in the list below.
    ASSERT_EQ(actions.size(), 5);
    // The pointer has not moved since the click, so the item under it shows where the menu was
    // placed.
    EXPECT_EQ(menu->actionAt(menu->mapFromGlobal(pointer)), actions.front());
    // As shown: "&&" is one "&", where a single one marked the next letter as a mnemonic.
    QStringList shown;
    for (QAction* action : actions) shown.push_back(action->iconText());
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Nach Updates suchen …"),
                                  QStringLiteral("Feedback & Support …"),
                                  QStringLiteral("Schnellstart …"), QString(),
                                  QStringLiteral("Tessora vollständig entfernen …")}));
    // Wide enough for its longest item.
    EXPECT_GT(menu->actionGeometry(actions.back()).width(),
              menu->fontMetrics().horizontalAdvance(actions.back()->iconText()));
    menu->close();
}

struct MenuPlaceCase {
    const char* what;
    QPoint pointer;
    QPoint place;
};

class MoreMenuPlaceTable : public ::testing::TestWithParam<MenuPlaceCase> {};

// A 220 × 150 menu whose first item spans 4…27 from its top; a 1280 × 800 screen with a 30 px
// bar at the top.
TEST_P(MoreMenuPlaceTable, PutsThePointerInTheFirstItemWhereThereIsRoom) {
    const QRect area(0, 30, 1280, 770);
    // The item spans x 4…215 and y 4…27, so its middle row is 15, the distance kept between the
    // menu's top and the pointer.
    const QRect firstItem(4, 4, 212, 24);
    EXPECT_EQ(PanelFooter::moreMenuPlace(GetParam().pointer, firstItem, QSize(220, 150), area),
              GetParam().place)
        << GetParam().what;
}

// With room below, the menu starts 16 left of and 15 above the pointer: (500, 300) gives (484,
// 285). At y = 760 it would end at 895, past 800, so its bottom goes to the pointer: 760 - 150 =
// 610. At x = 1270 it is held at 1280 - 220 = 1060, and at x = 5 the result of -11 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Places, MoreMenuPlaceTable,
    ::testing::Values(
        MenuPlaceCase{"room below", QPoint(500, 300), QPoint(484, 285)},
        MenuPlaceCase{"no room below: above the pointer", QPoint(500, 760), QPoint(484, 610)},
        MenuPlaceCase{"kept left of the right edge", QPoint(1270, 300), QPoint(1060, 285)},
        MenuPlaceCase{"kept right of the left edge", QPoint(5, 300), QPoint(0, 285)}));

// A check asked for by hand that fails says so in the update kit's alert; the automatic one of
// the start stays silent.
TEST_F(PanelModelTest, AFailedUpdateCheckFromTheMenuShowsTheKitsAlert) {
    auto alerts = std::make_shared<test::FakeAlerts>();
    AppModel::Bauteile teile = bauteile();
    // The recording alerts go in before the model is built, because the model receives its parts
    // in makeModel().
    teile.alerts = alerts;
    makeModel(std::move(teile));
    model->start();
    base::MainQueue::drain();  // the automatic check of the start, which fails: no service
    // The automatic check has failed by now, so an empty list shows that it stayed silent.
    EXPECT_TRUE(alerts->fragen.empty());
    PanelFooter footer(*model, {});
    footer.checkForUpdates();
    ASSERT_TRUE(test::pumpUntil([&] { return !alerts->fragen.empty(); }));
    // Exactly one alert, as the automatic check must not add a late one of its own.
    ASSERT_EQ(alerts->fragen.size(), 1u);
    EXPECT_EQ(alerts->fragen[0].nachricht.toStdString(), "Suche nach Updates gescheitert");
    EXPECT_FALSE(alerts->fragen[0].info.isEmpty());
    EXPECT_EQ(alerts->fragen[0].knoepfe, QStringList{QStringLiteral("OK")});
}

TEST(UpdateCheckNowTest, ClearsTheLastCheckTimeEvenWhenTheCheckFails) {
    test::UiProbe::host();  // the application the checker's tasks run on
    base::UserDefaults defaults(base::UserDefaults::inMemory());
    // A time other than 0, so the 0 at the end can only come from the check.
    ASSERT_TRUE(defaults.setReal("last", 1'700'000'000));
    UpdateAlertsAdapter alerts(nullptr);
    // No service: the check fails before any request.
    update::UpdateChecker checker({.lastCheckTimestampKey = "last"},
                                  update::UpdateAPIClient("", update::UpdateSession::shared(),
                                                          std::chrono::seconds(10), {}),
                                  defaults, std::make_shared<update::AlertUpdatePresenter>(alerts));
    std::optional<update::UpdateCheckOutcome> outcome;
    // The coroutine lambda captures by reference and is a temporary. That holds because waitFor()
    // blocks until the coroutine is done, within the same expression that keeps the lambda alive.
    QCoro::waitFor([&]() -> QCoro::Task<> { outcome = co_await checker.checkForUpdateNow(true); }());
    ASSERT_TRUE(outcome);
    // The reason is checked too: a failure for another cause, such as a request that timed out,
    // would mean that the check got further than intended.
    EXPECT_EQ(update::describe(*outcome), "failed(invalidEndpoint)");
    EXPECT_EQ(defaults.integer("last").value(), 0);
}

// --- The tray icon ---

// The brightest and the darkest colour among a picture's clearly drawn pixels (alpha ≥ 128).
std::pair<int, int> greyRange(const QImage& image) {
    // Both start outside the range 0…255, so an image without a clearly drawn pixel gives {-1,
    // 256}, and callers can tell it from a black one.
    int brightest = -1;
    int darkest = 256;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The half-transparent pixels at smoothed edges are left out, as they say little about
            // the tone of the symbol.
            if (qAlpha(pixel) < 128) continue;
            brightest = std::max(brightest, qGray(pixel));
            darkest = std::min(darkest, qGray(pixel));
        }
    }
    return {brightest, darkest};
}

// The symbols were dark outlines only (the brightest pixel 32 of 255), invisible on a dark panel.
// Each is drawn in one tone that stands out on its panel, its cut gaps left clear.
TEST(MenuBarPictureTest, EachSymbolStandsOutOnALightAndOnADarkPanel) {
    test::UiProbe::host();
    for (const std::string_view symbol : allMenuBarSymbols) {
        SCOPED_TRACE(std::string(symbol));
        const QString file = QStringLiteral(TESSORA_SOURCE_DIR "/resources/icons/") +
                             QString::fromLatin1(symbol.data(), qsizetype(symbol.size())) +
                             QStringLiteral(".svg");
        const QImage onLight = MenuBarLabel::picture(file, 22, false);
        const QImage onDark = MenuBarLabel::picture(file, 22, true);
        ASSERT_FALSE(onLight.isNull());
        ASSERT_FALSE(onDark.isNull());
        // On a light panel the brightest pixel counts: if even that one is at most 40, the whole
        // symbol is dark. On a dark panel the darkest one has to reach 220 for the same reason.
        const int lightBrightest = greyRange(onLight).first;
        const auto [darkBrightest, darkDarkest] = greyRange(onDark);
        // Without this, an empty picture would pass the check for a dark symbol, since its
        // brightest value is -1.
        ASSERT_GE(lightBrightest, 0) << "nothing drawn";
        ASSERT_GE(darkBrightest, 0) << "nothing drawn";
        EXPECT_LE(lightBrightest, 40);
        EXPECT_GE(darkDarkest, 220);
    }
    // The slash's gap is cut, not painted white: on a dark panel a white gap would stand out.
    const QImage slash = MenuBarLabel::picture(
        QStringLiteral(TESSORA_SOURCE_DIR "/resources/icons/video.slash.svg"), 48, true);
    const QImage camera = MenuBarLabel::picture(
        QStringLiteral(TESSORA_SOURCE_DIR "/resources/icons/video.svg"), 48, true);
    int cut = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            // Counts places where the plain camera is solid but the slashed one is clear. A gap
            // painted white would be opaque and would not be counted.
            if (qAlpha(camera.pixel(x, y)) > 200 && qAlpha(slash.pixel(x, y)) < 30) ++cut;
        }
    }
    EXPECT_GT(cut, 10);
    EXPECT_TRUE(MenuBarLabel::picture(QStringLiteral("/nonexistent.svg"), 22, true).isNull());
}

TEST_F(PanelModelTest, TheTrayIconTurnsLightWhenTheDesktopTurnsDark) {
    makeSetUpModel();
    platform::QmlHost& host = test::UiProbe::host();
    MenuBarPanel panel(*model, host.clock(), {});
    auto& appearance = platform::SystemAppearance::instance();
    // 2 stands for a light desktop and 1 for a dark one, as in the desktop portal's color-scheme
    // setting.
    appearance.applyColorScheme(QVariant(uint(2)));
    MenuBarLabel label(*model, panel, host.engine(), {},
                       {.iconFolder = TESSORA_SOURCE_DIR "/resources/icons"});
    // Fetches the icon anew on each call, so the second reading sees the picture made after the
    // switch.
    const auto toneOf = [&label] {
        return greyRange(label.trayIcon().pixmap(QSize(22, 22)).toImage()).first;
    };
    EXPECT_LE(toneOf(), 40);
    appearance.applyColorScheme(QVariant(uint(1)));
    EXPECT_GE(toneOf(), 220);
    // The appearance is one object for the whole process, so the value set here is withdrawn
    // before the next test.
    appearance.applyColorScheme(std::nullopt);
}

// --- The shell's panel window ---

TEST_F(PanelModelTest, ThePanelAsAWindowShowsTheMenuBarPanelAndNeverHides) {
    makeSetUpModel();
    platform::QmlHost& host = test::UiProbe::host();
    // The host is shared, so only errors from loading this panel may remain for the check below.
    host.clearQmlErrors();
    MenuBarPanel panel(*model, test::UiProbe::host().clock(), {});
    MenuBarLabel label(*model, panel, host.engine(), {}, {.iconFolder = {}, .panelWindow = true});
    label.show();
    QQuickView* window = label.panelWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(host.qmlErrors().isEmpty()) << host.qmlErrors().join('\n').toStdString();
    ASSERT_NE(window->rootObject(), nullptr);
    EXPECT_EQ(window->objectName().toStdString(), "menuBarPanel");
    EXPECT_EQ(window->title().toStdString(), "Tessora");
    EXPECT_EQ(window->width(), 380);
    EXPECT_TRUE(window->isVisible());
    QWindow other;
    // Pretends that another window took the focus, and the next line asks for a close directly. A
    // popup panel may go away on either, but this window must stay visible and registered with the
    // controller.
    Q_EMIT qGuiApp->focusWindowChanged(&other);
    model->panelController().closePanel(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(model->panelController().panelWindow(), window);
}

// Opened upwards from an icon at the bottom, the panel keeps its bottom above the icon when its
// content grows (an opened card), instead of growing down over the tray.
TEST_F(PanelModelTest, AGrowingPanelIsPlacedAgainAtItsIcon) {
    makeSetUpModel();
    platform::QmlHost& host = test::UiProbe::host();
    MenuBarPanel panel(*model, host.clock(), {});
    MenuBarLabel label(*model, panel, host.engine(), {}, {});
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Without a tray host's geometry the pointer is the anchor.
    const QPoint pointer(area.left() + 20, area.bottom() - 4);
    QCursor::setPos(pointer);
    if (QCursor::pos() != pointer) GTEST_SKIP() << "this platform cannot place the pointer";
    const QRect anchor(pointer, QSize(1, 1));
    label.showPanel();
    QQuickView* window = label.panelWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->rootObject(), nullptr);
    // The test sets the root item's height in place of an opened card; the window is expected to
    // take it over.
    window->rootObject()->setHeight(200);
    test::pumpUntil([&] { return window->height() == 200; });
    ASSERT_EQ(window->height(), 200);
    EXPECT_EQ(window->geometry(), MenuBarLabel::panelFrame(anchor, window->size(), area));
    // A QRect's bottom is its last row inside, so top - 1 means that the panel ends directly above
    // the anchor with no gap and no overlap.
    EXPECT_EQ(window->geometry().bottom(), anchor.top() - 1);
    // Growing from 200 to 320 must move the top up by 120 while the bottom stays where it was.
    window->rootObject()->setHeight(320);
    test::pumpUntil([&] { return window->height() == 320; });
    ASSERT_EQ(window->height(), 320);
    EXPECT_EQ(window->geometry(), MenuBarLabel::panelFrame(anchor, window->size(), area));
    EXPECT_EQ(window->geometry().bottom(), anchor.top() - 1);
    window->hide();
}

// A panel is never taller than its work area: past it, its content scrolls inside the window.
TEST_F(PanelModelTest, APanelTallerThanTheWorkAreaScrollsWithinIt) {
    makeSetUpModel();
    platform::QmlHost& host = test::UiProbe::host();
    MenuBarPanel panel(*model, host.clock(), {});
    MenuBarLabel label(*model, panel, host.engine(), {}, {});
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    label.showPanel();
    QQuickView* window = label.panelWindow();
    ASSERT_NE(window, nullptr);
    QQuickItem* root = window->rootObject();
    ASSERT_NE(root, nullptr);
    // On opening, the limit is the height of the screen's work area, without the bars.
    EXPECT_EQ(root->property("heightLimit").toDouble(), screen->availableGeometry().height());
    auto* scroller = root->findChild<QQuickItem*>(QStringLiteral("panelScroller"));
    ASSERT_NE(scroller, nullptr);
    const int content = int(scroller->property("contentHeight").toDouble());
    // Makes sure that the content is tall enough for a limit 100 below it to leave a sensible
    // window.
    ASSERT_GT(content, 200);

    // As on a screen smaller than the content.
    root->setProperty("heightLimit", double(content - 100));
    test::pumpUntil([&] { return window->height() == content - 100; });
    EXPECT_EQ(window->height(), content - 100);
    EXPECT_TRUE(scroller->property("interactive").toBool());
    root->setProperty("heightLimit", double(content + 100));
    test::pumpUntil([&] { return window->height() == content; });
    EXPECT_EQ(window->height(), content);
    EXPECT_FALSE(scroller->property("interactive").toBool());
    window->hide();
}

}  // namespace
}  // namespace tessora

namespace tessora {
namespace {

// The icon's place on the screen and the frame expected for a panel of 380 × 500.
struct FrameCase {
    const char* what;
    QRect icon;
    QRect frame;
};

class PanelFrameTable : public ::testing::TestWithParam<FrameCase> {};

// A 1280 × 800 screen with a 30 px bar at the top.
TEST_P(PanelFrameTable, SitsAtTheIconWhollyOnScreen) {
    const QRect area(0, 30, 1280, 770);
    EXPECT_EQ(MenuBarLabel::panelFrame(GetParam().icon, QSize(380, 500), area), GetParam().frame)
        << GetParam().what;
}

// The icon at the top ends at 29, so the panel starts at 30, the top of the work area. Below the
// icon at 780 there is no room, so the panel's top is 780 - 500 = 280; for the pointer at 785 it
// is 285. An icon at x = 1270 would push the panel off the screen, so its left is held at 1280 -
// 380 = 900.
INSTANTIATE_TEST_SUITE_P(
    Places, PanelFrameTable,
    ::testing::Values(
        FrameCase{"under an icon at the top", QRect(100, 5, 24, 24), QRect(100, 30, 380, 500)},
        FrameCase{"above an icon at the bottom", QRect(15, 780, 24, 20), QRect(15, 280, 380, 500)},
        FrameCase{"the pointer at the bottom stands for the icon", QRect(15, 785, 1, 1),
                  QRect(15, 285, 380, 500)},
        FrameCase{"kept left of the right edge", QRect(1270, 5, 10, 24), QRect(900, 30, 380, 500)}));

}  // namespace
}  // namespace tessora
