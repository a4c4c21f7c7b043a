// The window "Feedback & Support" and the Qt Quick alerts, on the host's engine in the test
// environment: one feedback window for the process at 520 × 560, centred, with a fresh sheet per
// call; the alert window with its texts, field and buttons, answering once. They need the view
// tests' host, which exists only when no test of this process made another Qt application first
// (ctest runs each test in a process of its own).

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QCoroTask>
#include <QScreen>

#include <gtest/gtest.h>

#include "NorvKamera/core/FeedbackWindow.h"
#include "NorvKamera/core/QmlAlerts.h"
#include "NorvKamera/core/UpdateAlertsAdapter.h"
#include "NorvUpdateKit/AlertUpdatePresenter.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "base/QtTestApp.h"
#include "platform/ui/QmlHost.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

// The view tests' host, or none when another test of this process made its own application.
platform::QmlHost* viewHost() {
    if (QCoreApplication::instance() != nullptr &&
        qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    return &test::UiProbe::host();
}

// By object name, among the QObject children and, for items, through the item tree (delegates
// of a Repeater and the content of popups hang only there).
QObject* find(QObject* root, const char* name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == QLatin1String(name)) return root;
    if (QObject* child = root->findChild<QObject*>(QString::fromLatin1(name))) return child;
    if (auto* window = qobject_cast<QQuickWindow*>(root)) return find(window->contentItem(), name);
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems())
            if (QObject* found = find(child, name)) return found;
    }
    return nullptr;
}

TEST(FeedbackWindowTest, TwoCallsShowOneWindowCentredAtItsSizeWithAFreshSheet) {
    platform::QmlHost* host = viewHost();
    if (host == nullptr) GTEST_SKIP() << "another Qt application exists in this process";
    FeedbackWindow& holder = FeedbackWindow::shared();
    showFeedbackWindow(host->engine());
    QQuickView* window = holder.window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->rootObject(), nullptr);
    QPointer<QQuickItem> firstSheet = window->rootObject();
    window->resize(300, 200);  // as a user would

    showFeedbackWindow(host->engine());
    EXPECT_EQ(holder.window(), window);
    EXPECT_TRUE(window->isVisible());
    // The platform reports the new geometry through its event queue.
    test::pumpUntil([&] { return window->size() == QSize(520, 560); });
    EXPECT_EQ(window->size(), QSize(520, 560));
    EXPECT_EQ(window->geometry().center(), window->screen()->availableGeometry().center());
    EXPECT_EQ(window->title().toStdString(), "Feedback & Support");
    EXPECT_TRUE(window->flags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->flags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window->resizeMode(), QQuickView::SizeRootObjectToView);
    test::pumpUntil([&] { return firstSheet.isNull(); });
    EXPECT_TRUE(firstSheet.isNull()) << "the first sheet is still there";
}

TEST(FeedbackWindowTest, TheSheetsCloseButtonHidesTheWindowAndTheNextCallShowsTheSameOne) {
    platform::QmlHost* host = viewHost();
    if (host == nullptr) GTEST_SKIP() << "another Qt application exists in this process";
    showFeedbackWindow(host->engine());
    QQuickView* window = FeedbackWindow::shared().window();
    QObject* close = find(window->rootObject(), "close");
    ASSERT_NE(close, nullptr);
    // the design kit's text
    EXPECT_EQ(close->property("text").toString(), QStringLiteral("Close"));
    QMetaObject::invokeMethod(close, "clicked");
    EXPECT_FALSE(window->isVisible());

    showFeedbackWindow(host->engine());
    EXPECT_EQ(FeedbackWindow::shared().window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST(QmlAlertsTest, ShowsTheQuestionAndAnswersOnceWithTheChosenButtonAndTheText) {
    platform::QmlHost* host = viewHost();
    if (host == nullptr) GTEST_SKIP() << "another Qt application exists in this process";
    QmlAlerts alerts(host->engine());
    std::vector<Alerts::Antwort> antworten;
    alerts.frage({.nachricht = "Neues Profil",
                  .info = "Es übernimmt alles.",
                  .knoepfe = {"Als Profil speichern", "Abbrechen"},
                  .feld = Alerts::Textfeld{.platzhalter = "Name"}},
                 [&](Alerts::Antwort antwort) { antworten.push_back(antwort); });
    ASSERT_EQ(alerts.windows().size(), 1u);
    QQuickWindow* window = alerts.windows()[0];
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title().toStdString(), "Neues Profil");
    EXPECT_EQ(window->modality(), Qt::ApplicationModal);

    QObject* dialog = find(window, "dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString().toStdString(), "Neues Profil");
    EXPECT_EQ(find(window, "info")->property("text").toString().toStdString(), "Es übernimmt alles.");
    QObject* feld = find(window, "feld");
    ASSERT_NE(feld, nullptr);
    EXPECT_EQ(feld->property("placeholderText").toString().toStdString(), "Name");
    EXPECT_EQ(feld->property("width").toInt(), 256);
    EXPECT_TRUE(test::pumpUntil([&] { return feld->property("activeFocus").toBool(); }))
        << "the field has no focus";
    QObject* first = find(window, "knopf0");
    QObject* second = find(window, "knopf1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->property("text").toString().toStdString(), "Als Profil speichern");
    EXPECT_EQ(second->property("text").toString().toStdString(), "Abbrechen");
    EXPECT_TRUE(first->property("highlighted").toBool());

    feld->setProperty("text", "Team");
    QMetaObject::invokeMethod(second, "clicked");
    QMetaObject::invokeMethod(first, "clicked");  // too late: answered already
    ASSERT_EQ(antworten.size(), 1u);
    EXPECT_EQ(antworten[0].knopf, 1);
    EXPECT_EQ(antworten[0].text.toStdString(), "Team");
    EXPECT_TRUE(test::pumpUntil([&] { return alerts.windows().empty(); }));
}

TEST(QmlAlertsTest, ClosingTheWindowAnswersAsClosed) {
    platform::QmlHost* host = viewHost();
    if (host == nullptr) GTEST_SKIP() << "another Qt application exists in this process";
    QmlAlerts alerts(host->engine());
    std::vector<Alerts::Antwort> antworten;
    alerts.frage({.nachricht = "Die Kamera-Erweiterung ließ sich nicht entfernen",
                  .info = "x",
                  .knoepfe = {"Trotzdem fortfahren", "Abbrechen"},
                  .feld = std::nullopt},
                 [&](Alerts::Antwort antwort) { antworten.push_back(antwort); });
    ASSERT_EQ(alerts.windows().size(), 1u);
    EXPECT_FALSE(find(alerts.windows()[0], "feld")->property("visible").toBool());
    alerts.windows()[0]->close();
    ASSERT_EQ(antworten.size(), 1u);
    EXPECT_EQ(antworten[0].knopf, -1);
    EXPECT_TRUE(antworten[0].text.isEmpty());
}

// The update kit's offer on these alerts: its notes as plain text in a view of at least 24 and
// at most 200 px, scrolling beyond; ending all alerts answers the kit's aborted modal.
TEST(QmlAlertsTest, TheUpdateOfferShowsItsNotesAsPlainTextAndEndsWithTheAbortCode) {
    platform::QmlHost* host = viewHost();
    if (host == nullptr) GTEST_SKIP() << "another Qt application exists in this process";
    auto alerts = std::make_shared<QmlAlerts>(host->engine());
    UpdateAlertsAdapter adapter(alerts);
    const update::UpdateAlertStrings strings = update::UpdateAlertStrings::packageDefault();
    struct Case {
        std::string notes;
        bool scrolls;
    };
    std::string many;
    for (int line = 0; line < 40; ++line) many += "Zeile " + std::to_string(line) + "\n";
    const Case cases[] = {{"<b>x</b>", false}, {many + "Ende", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes.substr(0, 10));
        const update::LatestVersionResponse response{.version = "9.9", .build = 99,
                                                     .releaseNotes = c.notes};
        std::optional<int> answer;
        // Named, so that its captures outlive the suspended task.
        const auto show = [&]() -> QCoro::Task<> {
            answer = co_await adapter.show(update::offerAlert(response, "1.0", strings));
        };
        auto shown = show();
        ASSERT_EQ(alerts->windows().size(), 1u);
        QQuickWindow* window = alerts->windows()[0];
        QObject* notesView = nullptr;
        ASSERT_TRUE(test::pumpUntil([&] { return (notesView = find(window, "update.notes")) != nullptr; }));
        QObject* text = find(window, "update.notes.text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("text").toString().toStdString(), c.notes);
        EXPECT_EQ(text->property("textFormat").toInt(), 0);  // TextEdit.PlainText
        EXPECT_TRUE(text->property("readOnly").toBool());
        EXPECT_EQ(notesView->property("width").toDouble(), 380);
        const double height = notesView->property("height").toDouble();
        if (c.scrolls) {
            EXPECT_EQ(height, 200);
            EXPECT_GT(text->property("implicitHeight").toDouble(), 200);
        } else {
            EXPECT_GE(height, 24);
            EXPECT_LT(height, 200);
        }
        alerts->closeAll(update::abortedModalResponse);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, update::abortedModalResponse);
        EXPECT_EQ(update::offerAnswer(*answer), update::UpdateUserAction::later);
        EXPECT_TRUE(test::pumpUntil([&] { return alerts->windows().empty(); }));
    }
}

}  // namespace
}  // namespace tessora
