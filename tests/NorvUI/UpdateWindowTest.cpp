// The update window: the presenter's real windows answered by key, button, close and
// endSheetsAndModals, and the views from their fixtures (notes box, plain text, left-out lines).
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

#include "NorvUpdateKit/UpdateAlertStrings.h"
#include "NorvUpdateKit/UpdateKitStrings.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "NorvUpdateKit/views/NorvUpdateWindowPresenter.h"
#include "NorvUpdateKit/views/UpdateOffer.h"
#include "NorvUpdateKit/views/UpdateStatus.h"
#include "platform/ui/QmlHost.h"
#include "support/ui/UiProbe.h"
#include "support/ui/ViewRun.h"

namespace tessora::update {
namespace {

using test::findItem;
using test::UiProbe;

// Lists the item and everything below it, each parent before its children and siblings in child
// order. Hidden items are included, so callers filter by isVisible() themselves. The pointers stay
// owned by the scene.
std::vector<QQuickItem*> itemsOf(QQuickItem* item) {
    std::vector<QQuickItem*> found{item};
    for (QQuickItem* child : item->childItems()) {
        const auto below = itemsOf(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// The presenter's calls hand back a task and no window, so the tests look it up by object name
// among the application's top-level windows. Visibility counts because a closed window can still
// be listed until it is deleted. Null means that none is showing.
QQuickWindow* shownUpdateWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("updateWindow") && window->isVisible()) {
            return qobject_cast<QQuickWindow*>(window);
        }
    }
    return nullptr;
}

// Clicks the middle of the item, mapped to scene coordinates, which are also the window's. If the
// item is missing, the ASSERT leaves only this helper: the failure is recorded and the calling
// test goes on.
void clickItem(QQuickWindow& window, const QString& name) {
    QQuickItem* item = findItem(window.contentItem(), name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Newer than the installed 1.4.0 with build 412 that the tests state. The 12'300'000 bytes appear
// as "12,3 MB", counted in steps of 1000.
LatestVersionResponse offered() {
    return {.version = "1.5.0", .build = 420, .releaseNotes = "- Kamera: startet schneller",
            .releaseDate = "2025-03-14", .downloadSizeBytes = 12'300'000};
}

NorvUpdateWindowPresenter::Bundle bundle() {
    return {.build = "412", .displayName = "Tessora", .name = "tessora"};
}

// A window of the presenter, shown and active, handed to `act`; the task's result afterwards.
template <class T>
T answerWith(QCoro::Task<T>& task, const std::function<void(QQuickWindow&)>& act,
             QPointer<QQuickWindow>& seen) {
    // A QCoro task runs at once up to its first suspension, so the window is already open when the
    // task is passed in. The QPointer turns null when the window is deleted, which lets callers
    // look at it after the answer.
    seen = shownUpdateWindow();
    EXPECT_NE(seen, nullptr);
    if (seen) {
        // generous bounds for a broken platform, not measurements
        EXPECT_TRUE(QTest::qWaitForWindowExposed(seen.data()));
        // Key events go to the active window, so acting before it is active could lose the Return
        // or Escape of a case.
        EXPECT_TRUE(QTest::qWaitForWindowActive(seen.data()));
        // The action has to end the window by some route, because the wait below lasts until the
        // task is finished.
        act(*seen);
    }
    // Runs an event loop until the presenter's coroutine has received the answer, then hands out
    // its result.
    return QCoro::waitFor(task);
}

struct AnswerCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters, digits or underscores.
    const char* name;
    // Does what the user, or the application, would do to end the window.
    std::function<void(QQuickWindow&)> act;
    UpdateUserAction expected;
};

class UpdateOfferWindowAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UpdateOfferWindowAnswer, ReturnsTheChoiceAndGoes) {
    // The host is shared by all tests. Clearing its list first makes the check at the end speak
    // only of this window.
    UiProbe::host().clearQmlErrors();
    NorvUpdateWindowPresenter presenter(UiProbe::host().engine(), true, bundle());
    auto task = presenter.presentUpdate(offered(), "1.4.0", UpdateAlertStrings::packageDefault());
    QPointer<QQuickWindow> window;
    EXPECT_EQ(answerWith(task, GetParam().act, window), GetParam().expected);
    QCoreApplication::processEvents();
    // Deletion may still be pending after one round of events, so a window that is hidden but not
    // yet gone is accepted too.
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(shownUpdateWindow(), nullptr);
    EXPECT_EQ(UiProbe::host().qmlErrors(), QStringList());
}

// Leaving without a choice, by Escape, the close button or endSheetsAndModals, must count the same
// as the Later button; only the skip button may skip the version. Return and Enter are two
// different Qt keys, the latter on the number pad, so each has its own case.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateOfferWindowAnswer,
    ::testing::Values(
        AnswerCase{"returnKey", [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Return); },
                   UpdateUserAction::download},
        AnswerCase{"enterKey", [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Enter); },
                   UpdateUserAction::download},
        AnswerCase{"escapeKey", [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
                   UpdateUserAction::later},
        AnswerCase{"downloadButton", [](QQuickWindow& w) { clickItem(w, QStringLiteral("downloadButton")); },
                   UpdateUserAction::download},
        AnswerCase{"laterButton", [](QQuickWindow& w) { clickItem(w, QStringLiteral("laterButton")); },
                   UpdateUserAction::later},
        AnswerCase{"skipButton", [](QQuickWindow& w) { clickItem(w, QStringLiteral("skipButton")); },
                   UpdateUserAction::skipVersion},
        AnswerCase{"closeButton", [](QQuickWindow& w) { w.close(); }, UpdateUserAction::later},
        AnswerCase{"endSheetsAndModals", [](QQuickWindow&) { endSheetsAndModals(); },
                   UpdateUserAction::later}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateOfferWindow, IsAnApplicationModalWindowFixedToItsContent) {
    NorvUpdateWindowPresenter presenter(UiProbe::host().engine(), false, bundle());
    auto task = presenter.presentUpdate(offered(), "1.4.0", UpdateAlertStrings::packageDefault());
    QPointer<QQuickWindow> window;
    // The checks run inside the action because the window is there only while the task is waiting
    // for its answer.
    answerWith(task, [](QQuickWindow& w) {
        EXPECT_EQ(w.modality(), Qt::ApplicationModal);
        EXPECT_EQ(w.width(), 520);
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        EXPECT_EQ(w.minimumSize(), w.size());
        EXPECT_EQ(w.maximumSize(), w.size());
        EXPECT_TRUE(w.flags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(w.flags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(w.flags().testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(w.title(), QStringLiteral("Update verfügbar"));
        const QRect area = w.screen()->availableGeometry();
        // Centred in the available area, which leaves out panels and docks. The halves are
        // whole-number divisions: a width of 520 puts the left edge 260 before the centre.
        EXPECT_EQ(w.position(), area.center() - QPoint(w.width() / 2, w.height() / 2));
        // the header's height, the notes and the bar: whatever the view asks for
        const QQuickItem* root = w.contentItem()->childItems().value(0);
        ASSERT_NE(root, nullptr);
        // An implicit height can be fractional while a window's cannot. Rounding up, say from
        // 400.25 to 401, keeps the last row from being cut off.
        EXPECT_EQ(w.height(), qCeil(root->implicitHeight()));
        // Comes last, since it ends the window that the checks above examine; without it the task
        // would stay open.
        QTest::keyClick(&w, Qt::Key_Escape);
    }, window);
}

TEST(UpdateOfferWindow, EachCallMakesANewWindow) {
    NorvUpdateWindowPresenter presenter(UiProbe::host().engine(), true, bundle());
    QPointer<QQuickWindow> first;
    QPointer<QQuickWindow> second;
    auto one = presenter.presentUpdate(offered(), "1.4.0", UpdateAlertStrings::packageDefault());
    answerWith(one, [](QQuickWindow& w) { w.close(); }, first);
    // deleteLater only posts an event, and that event may wait until control returns to an outer
    // event loop. Sending it here by hand makes the null check below reliable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // the presenter keeps no window between calls
    EXPECT_TRUE(first.isNull());
    // The same presenter again, this time answered differently. An answer kept from the first call
    // would come back as later and not as download.
    auto two = presenter.presentUpdate(offered(), "1.4.0", UpdateAlertStrings::packageDefault());
    EXPECT_EQ(answerWith(two, [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Return); }, second),
              UpdateUserAction::download);
}

// There is no expected answer here, because these notices finish without a value. The kind picks
// both the presenter call and the title to look for.
struct NoticeCase {
    const char* name;
    UpdateStatus::Kind kind;
    std::function<void(QQuickWindow&)> act;
};

class UpdateNoticeWindow : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(UpdateNoticeWindow, EndsOnOkReturnCloseOrEnd) {
    NorvUpdateWindowPresenter presenter(UiProbe::host().engine(), true, bundle());
    const UpdateAlertStrings strings = UpdateAlertStrings::packageDefault();
    // A plain function that passes on the presenter's task, not a coroutine itself. The strings it
    // refers to live in the test body and outlast the task.
    const auto present = [&]() -> QCoro::Task<> {
        switch (GetParam().kind) {
        case UpdateStatus::UpToDate: return presenter.presentNoUpdate("1.4.0", strings);
        case UpdateStatus::Incompatible:
            return presenter.presentIncompatibleUpdate(offered(), "2.36", strings);
        case UpdateStatus::CheckFailed: return presenter.presentCheckFailed(strings);
        }
        // Reached only if kind holds a value outside the three cases; it gives every path a
        // return.
        return presenter.presentCheckFailed(strings);
    };
    // Indexed by the kind's numeric value below, so the order must follow the enum: up to date,
    // incompatible, check failed. Reordering the enum means reordering this array.
    const std::string titles[] = {strings.noUpdateTitle, strings.incompatibleTitle,
                                  strings.checkFailedTitle};
    auto task = present();
    // Looked up here and not through answerWith, which returns a value that these tasks do not
    // have.
    QPointer<QQuickWindow> window = shownUpdateWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.data()));
    EXPECT_EQ(window->width(), 420);
    EXPECT_EQ(window->modality(), Qt::ApplicationModal);
    EXPECT_EQ(window->title(), QString::fromStdString(titles[GetParam().kind]));
    GetParam().act(*window);
    // Returns only when the notice has really ended its task; the window being gone is checked
    // after that.
    QCoro::waitFor(task);
    EXPECT_EQ(shownUpdateWindow(), nullptr);
}

// Each kind is ended by its OK button once. Return, the close button and endSheetsAndModals are
// each tried on one kind only.
INSTANTIATE_TEST_SUITE_P(
    Ends, UpdateNoticeWindow,
    ::testing::Values(
        NoticeCase{"upToDateOk", UpdateStatus::UpToDate, [](QQuickWindow& w) { clickItem(w, QStringLiteral("okButton")); }},
        NoticeCase{"upToDateReturn", UpdateStatus::UpToDate, [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Return); }},
        NoticeCase{"incompatibleOk", UpdateStatus::Incompatible, [](QQuickWindow& w) { clickItem(w, QStringLiteral("okButton")); }},
        NoticeCase{"incompatibleClose", UpdateStatus::Incompatible, [](QQuickWindow& w) { w.close(); }},
        NoticeCase{"incompatibleEnded", UpdateStatus::Incompatible, [](QQuickWindow&) { endSheetsAndModals(); }},
        NoticeCase{"checkFailedOk", UpdateStatus::CheckFailed, [](QQuickWindow& w) { clickItem(w, QStringLiteral("okButton")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateAppName, DisplayNameThenNameThenTheProcess) {
    EXPECT_EQ(bundleAppName({.build = {}, .displayName = "Tessora", .name = "tessora"}), "Tessora");
    // An empty display name counts as missing, so the plain name takes its place.
    EXPECT_EQ(bundleAppName({.build = {}, .displayName = "", .name = "tessora"}), "tessora");
    // the kernel cuts the process name to 15 bytes
    EXPECT_EQ(bundleAppName({}), std::string("test_NorvUI"));
}

// --- the offer's texts, without QML ---------------------------------------------------------

struct OfferTextCase {
    const char* name;
    // Missing and 0 are separate inputs with the same outcome: neither puts a size into the meta
    // line.
    std::optional<std::int64_t> size;
    std::optional<std::string> date;
    std::optional<std::string> installedBuild;
    // Selects between the hint that announces the quitting of the app and the one that speaks of
    // the browser only.
    bool quits;
    // An empty expected text here or in the next field stands for a line that is left out; the
    // test derives the expected hasMeta() and hasInstalled() from it.
    QString meta;
    QString installed;
    QString hint;
};

class UpdateOfferTexts : public ::testing::TestWithParam<OfferTextCase> {};

TEST_P(UpdateOfferTexts, LeaveOutWhatIsMissing) {
    UiProbe::host();  // the locale and time zone of the test environment
    const OfferTextCase& c = GetParam();
    // No release notes are set in any case, which is why hasNotes() is false throughout. Title and
    // version text do not depend on the optional values and are the same each time.
    UpdateOffer offer({.response = {.version = "1.5.0", .build = 420, .releaseDate = c.date,
                                    .downloadSizeBytes = c.size},
                       .installedVersion = "1.4.0",
                       .installedBuild = c.installedBuild,
                       .appName = "Tessora",
                       .quitsAfterDownload = c.quits,
                       .strings = UpdateAlertStrings::packageDefault()},
                      QIcon(), updateKitStrings());
    EXPECT_EQ(offer.title(), QStringLiteral("Eine neue Version von Tessora ist da"));
    EXPECT_EQ(offer.versionText(), QStringLiteral("Version 1.5.0 (Build 420)"));
    // The flag and the text have to agree: a line is announced exactly when there is something to
    // put in it.
    EXPECT_EQ(offer.hasMeta(), !c.meta.isEmpty());
    EXPECT_EQ(offer.metaText(), c.meta);
    EXPECT_EQ(offer.hasInstalled(), !c.installed.isEmpty());
    EXPECT_EQ(offer.installedText(), c.installed);
    EXPECT_EQ(offer.hintText(), c.hint);
    EXPECT_FALSE(offer.hasNotes());
}

// Only this variant contains the app's name; the view test with notes relies on that to recognise
// it.
const QString quitHint = QStringLiteral("Der Download öffnet sich in deinem Browser; Tessora wird dafür beendet.");
const QString stayHint = QStringLiteral("Der Download öffnet sich in deinem Browser.");

// "everything" turns 12'300'000 bytes into "12,3 MB", a timestamp with milliseconds into a day,
// and trims " 412\n" to 412. A size of 0 and the date "bald" are both dropped, leaving no meta
// line. "blankBuild" shows the date alone, without the separating dot, reads a date with a space
// before the time, and loses the whole installed line although the version is known.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateOfferTexts,
    ::testing::Values(
        OfferTextCase{"everything", 12'300'000, "2025-03-14T10:00:00.123Z", " 412\n", true,
                      QStringLiteral("12,3 MB · 14. März 2025"), QStringLiteral("Installiert: 1.4.0 (Build 412)"),
                      quitHint},
        OfferTextCase{"zeroSizeUnreadableDate", 0, "bald", "412", false, QString(),
                      QStringLiteral("Installiert: 1.4.0 (Build 412)"), stayHint},
        OfferTextCase{"blankBuild", std::nullopt, "2025-03-14 10:00", " \n\t", true,
                      QStringLiteral("14. März 2025"), QString(), quitHint},
        OfferTextCase{"nothing", std::nullopt, std::nullopt, std::nullopt, false, QString(), QString(),
                      stayHint}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the views from fixtures ------------------------------------------------------------------

QString textOf(const UiProbe& probe, const QString& name) {
    QQuickItem* item = probe.find(name);
    // A missing item yields a text that names it ("fehlt" means "is missing"), so a comparison
    // fails with a readable message and no null pointer is followed.
    return item ? item->property("text").toString() : QStringLiteral("<%1 fehlt>").arg(name);
}

// An item that was never created and one that is hidden, by itself or through a parent, both count
// as not shown.
bool shown(const UiProbe& probe, const QString& name) {
    QQuickItem* item = probe.find(name);
    return item != nullptr && item->isVisible();
}

// The notes go into the JSON text as they are, so the caller must escape them for JSON: a line
// break is a backslash followed by n, and a quotation mark needs a backslash too.
QByteArray offerWithNotes(const QString& notes) {
    return QStringLiteral(R"({"view": "UpdateOfferView", "model": {"response": {"version": "1.5.0",
        "build": 420, "releaseNotes": "%1"}, "installedVersion": "1.4.0"}})")
        .arg(notes)
        .toUtf8();
}

TEST(UpdateOfferView, NotesWithHeadingMetaAndInstalledLine) {
    UiProbe probe(QStringLiteral("NorvUpdateKit/offer-notes.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, QStringLiteral("meta")), QStringLiteral("12,3 MB · 14. März 2025"));
    EXPECT_EQ(textOf(probe, QStringLiteral("version")), QStringLiteral("Version 1.5.0 (Build 420)"));
    EXPECT_EQ(textOf(probe, QStringLiteral("installed")), QStringLiteral("Installiert: 1.4.0 (Build 412)"));
    EXPECT_EQ(textOf(probe, QStringLiteral("noteHeading")), QStringLiteral("Neu in 1.5"));
    // The app's name occurs only in the hint that announces the quitting, so this tells the two
    // variants apart without repeating the sentence.
    EXPECT_TRUE(textOf(probe, QStringLiteral("hintText")).contains(QStringLiteral("Tessora")));
    std::vector<QString> titles;
    // There is one title per note, all with the same object name, so the whole tree is gathered.
    // Hidden titles are passed over, and the order of the rows is compared as well.
    for (QQuickItem* item : itemsOf(probe.window()->contentItem())) {
        if (item->objectName() == QLatin1String("noteTitle") && item->isVisible()) {
            titles.push_back(item->property("text").toString());
        }
    }
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Kamera"), QStringLiteral("Mikrofon")}));
}

TEST(UpdateOfferView, WithoutNotesTheHintFollowsTheHeader) {
    UiProbe probe(QStringLiteral("NorvUpdateKit/offer-no-notes.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_FALSE(shown(probe, QStringLiteral("notes")));
    EXPECT_FALSE(shown(probe, QStringLiteral("meta")));
    EXPECT_TRUE(shown(probe, QStringLiteral("installed")));
    const QQuickItem* header = probe.find(QStringLiteral("header"));
    const QQuickItem* hint = probe.find(QStringLiteral("hint"));
    ASSERT_TRUE(header && hint);
    // Both y values count from the parent, so the hint must begin 16 below the header's lower
    // edge. A hidden notes box that still took up room or a second gap would push it further down.
    EXPECT_DOUBLE_EQ(hint->y(), header->y() + header->height() + 16);
    EXPECT_EQ(textOf(probe, QStringLiteral("hintText")),
              QStringLiteral("Der Download öffnet sich in deinem Browser."));
}

TEST(UpdateOfferView, ABlankInstalledBuildLeavesTheLineOut) {
    // Inside the raw string \n stays two characters until the JSON parser turns it into a line
    // break. The build is then a space and a line break, which is blank but not empty.
    UiProbe probe = UiProbe::fromJson(R"({"view": "UpdateOfferView", "model": {"installedBuild": " \n"}})");
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_FALSE(shown(probe, QStringLiteral("installed")));
}

TEST(UpdateOfferView, NotesTallerThan320ScrollInAFixedBox) {
    QStringList lines;
    for (int i = 1; i <= 30; ++i) lines.append(QStringLiteral("- Punkt %1: eine Verbesserung").arg(i));
    // The separator is a backslash and an n, as offerWithNotes needs it; a real line break would
    // not be valid inside a JSON string.
    UiProbe probe = UiProbe::fromJson(offerWithNotes(lines.join(QStringLiteral("\\n"))));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* box = probe.find(QStringLiteral("notesBox"));
    QQuickItem* scroller = probe.find(QStringLiteral("notesScroller"));
    ASSERT_TRUE(box && scroller);
    // Thirty rows need more than 320, so the box stops at its limit while the content inside keeps
    // its full height.
    EXPECT_DOUBLE_EQ(box->height(), 320);
    EXPECT_GT(scroller->property("contentHeight").toDouble(), 320);
    EXPECT_TRUE(shown(probe, QStringLiteral("notesScrollBar")));
    // A negative delta scrolls towards the end, so contentY has to grow from 0.
    probe.wheel(QStringLiteral("notesScroller"), -360);
    // the wheel flicks; the frozen animations move on only when told
    probe.advance(1);
    EXPECT_GT(scroller->property("contentY").toDouble(), 0);
}

TEST(UpdateOfferView, ASingleNoteHasNoDividerAndAFittingBox) {
    UiProbe probe = UiProbe::fromJson(offerWithNotes(QStringLiteral("Nur eine Zeile")));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* box = probe.find(QStringLiteral("notesBox"));
    QQuickItem* row = probe.find(QStringLiteral("noteRow"));
    ASSERT_TRUE(box && row);
    // Below the limit the box takes the height of its content, here a single row. A divider or
    // padding would make the two heights differ.
    EXPECT_DOUBLE_EQ(box->height(), row->height());
    EXPECT_LT(box->height(), 320);
    EXPECT_FALSE(shown(probe, QStringLiteral("noteDivider")));
    EXPECT_FALSE(shown(probe, QStringLiteral("notesScrollBar")));
}

TEST(UpdateOfferView, MarkupShowsLiterallyAndEveryTextIsPlain) {
    // The parser splits the first line at the colon into title and text. The second line has no
    // dash, so it continues the first note and is joined on with a space, which gives "<i>y</i>
    // <b>x</b>".
    UiProbe probe = UiProbe::fromJson(offerWithNotes(QStringLiteral("- <b>x</b>: <i>y</i>\\n<b>x</b>")));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, QStringLiteral("noteTitle")), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(textOf(probe, QStringLiteral("noteText")), QStringLiteral("<i>y</i> <b>x</b>"));
    // Counts the texts examined, so that the loop cannot pass just because it found none.
    int texts = 0;
    for (QQuickItem* item : itemsOf(probe.window()->contentItem())) {
        // Matched by class name, which also covers types derived from it. This looks at every text
        // in the window, including those without an object name.
        if (!item->inherits("QQuickText")) continue;
        ++texts;
        // Text.PlainText
        EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->objectName().toStdString();
    }
    EXPECT_GT(texts, 0);
}

TEST(UpdateStatusView, IncompatibleWithoutMinimumShowsAQuestionMark) {
    UiProbe probe(QStringLiteral("NorvUpdateKit/incompatible.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // Without a known minimum version the message puts a question mark in its place. The spaces on
    // both sides keep a question mark that ends a sentence from matching.
    EXPECT_TRUE(textOf(probe, QStringLiteral("statusMessage")).contains(QStringLiteral(" ? ")))
        << textOf(probe, QStringLiteral("statusMessage")).toStdString();
    EXPECT_EQ(probe.find(QStringLiteral("statusSymbol"))->property("name").toString(),
              QStringLiteral("exclamationmark.triangle.fill"));
}

TEST(UpdateStatusView, AFailedCheckSaysSoWithAWarning) {
    UiProbe probe(QStringLiteral("NorvUpdateKit/check-failed.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // The symbol is the same as for an incompatible update, so the title is what tells the two
    // states apart.
    EXPECT_EQ(textOf(probe, QStringLiteral("statusTitle")),
              QStringLiteral("Suche nach Updates gescheitert"));
    EXPECT_EQ(probe.find(QStringLiteral("statusSymbol"))->property("name").toString(),
              QStringLiteral("exclamationmark.triangle.fill"));
}

TEST(UpdateStatusView, UpToDateNamesTheInstalledVersion) {
    UiProbe probe(QStringLiteral("NorvUpdateKit/up-to-date.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // Looks for the installed version only and leaves the rest of the wording free to change.
    EXPECT_TRUE(textOf(probe, QStringLiteral("statusMessage")).contains(QStringLiteral("1.4.0")));
    EXPECT_EQ(probe.find(QStringLiteral("statusSymbol"))->property("name").toString(),
              QStringLiteral("checkmark.circle.fill"));
}

}  // namespace
}  // namespace tessora::update
