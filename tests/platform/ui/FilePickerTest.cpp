// Safe save names, the scripted picker, and the app's picker on Qt Quick's dialog.

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UiTestHost.h"
#include "platform/ui/QuickFilePicker.h"
#include "platform/ui/ScriptedFilePicker.h"

namespace tessora::platform {
namespace {

struct NameCase {
    const char* name;
    QString in;
    QString out;
};

class SafeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileName, IsOneComponent) {
    EXPECT_EQ(FilePicker::safeFileName(GetParam().in), GetParam().out);
}

// A slash or NUL turns into a dash, so "a/../b" becomes "a-..-b": the dots stay, but no separator
// is left to make them a parent folder. An empty name, "." and ".." cannot name a file and get the
// default name, while a lone slash becomes "-", which can. A leading dot is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeFileName,
    ::testing::Values(NameCase{"plain", QStringLiteral("Clip.mp4"), QStringLiteral("Clip.mp4")},
                      NameCase{"slashes", QStringLiteral("a/../b"), QStringLiteral("a-..-b")},
                      NameCase{"nul", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"),
                               QStringLiteral("a-b")},
                      NameCase{"empty", QString(), QStringLiteral("Unbenannt")},
                      NameCase{"dot", QStringLiteral("."), QStringLiteral("Unbenannt")},
                      NameCase{"dotDot", QStringLiteral(".."), QStringLiteral("Unbenannt")},
                      NameCase{"slashOnly", QStringLiteral("/"), QStringLiteral("-")},
                      NameCase{"hidden", QStringLiteral(".profile"), QStringLiteral(".profile")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedFilePicker, SaveWithDotDotStaysInTheChosenFolder) {
    test::uiHost();
    QTemporaryDir folder;
    ScriptedFilePicker picker;
    // No typed name is given, so the suggested one is used, after being made a single component.
    picker.answerSave(folder.path());
    const QString path = QCoro::waitFor(
        picker.save(QStringLiteral("Sichern"), QStringLiteral("a/../b"), {}));
    EXPECT_EQ(path, folder.path() + QStringLiteral("/a-..-b"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder.path()).absolutePath());
    ASSERT_EQ(picker.requests().size(), 1u);
    EXPECT_EQ(picker.requests().front().suggestedName, QStringLiteral("a/../b"));
}

TEST(ScriptedFilePicker, TypedNameIsMadeSafeToo) {
    test::uiHost();
    ScriptedFilePicker picker;
    // A typed name wins over the suggested "x" and gets the same treatment: each slash in it
    // becomes a dash.
    picker.answerSave(QStringLiteral("/tmp/ziel"), QStringLiteral("../../etc/passwd"));
    EXPECT_EQ(QCoro::waitFor(picker.save(QString(), QStringLiteral("x"), {})),
              QStringLiteral("/tmp/ziel/..-..-etc-passwd"));
}

TEST(ScriptedFilePicker, AnswersInOrderAndCancelsWithoutOne) {
    test::uiHost();
    ScriptedFilePicker picker;
    // The queue holds two open answers, a cancel and one more open answer. The first four calls
    // below use them up in order, and the fifth finds the queue empty.
    picker.answerOpen({QStringLiteral("/a.png"), QStringLiteral("/b.png")});
    picker.answerOpen({QStringLiteral("/c.png"), QStringLiteral("/d.png")});
    picker.answerCancel();
    picker.answerOpen({QStringLiteral("/e.png")});
    const QStringList filters{QStringLiteral("Bilder (*.png *.jpg)")};
    EXPECT_EQ(QCoro::waitFor(picker.open(QStringLiteral("Bild"), filters, true)),
              (QStringList{QStringLiteral("/a.png"), QStringLiteral("/b.png")}));
    // a single-file dialog gives one
    EXPECT_EQ(QCoro::waitFor(picker.open(QStringLiteral("Bild"), filters, false)),
              QStringList{QStringLiteral("/c.png")});
    EXPECT_TRUE(QCoro::waitFor(picker.open(QStringLiteral("Bild"), filters, false)).isEmpty());
    // an open answer does not answer a save
    EXPECT_TRUE(QCoro::waitFor(picker.save(QString(), QStringLiteral("x"), {})).isEmpty());
    // The save used up the answer with /e.png although it did not fit, so nothing is left here and
    // the call counts as cancelled.
    EXPECT_TRUE(QCoro::waitFor(picker.open(QString(), {}, false)).isEmpty());
    // Cancelled and unanswered calls are recorded as well.
    ASSERT_EQ(picker.requests().size(), 5u);
    EXPECT_EQ(picker.requests().front().nameFilters, filters);
    EXPECT_EQ(picker.requests().front().title, QStringLiteral("Bild"));
}

QQuickWindow* pickerWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // The visibility test matters because a closed window may still exist as an object;
        // without it, a finished picker could be taken for an open one.
        if (window->objectName() == QLatin1String("filePickerWindow") && window->isVisible()) {
            return qobject_cast<QQuickWindow*>(window);
        }
    }
    return nullptr;
}

QObject* dialogOf(QQuickWindow* window) {
    return window ? window->property("dialog").value<QObject*>() : nullptr;
}

class QuickFilePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::uiHost();
        // Read before the assertion, since TearDown() runs even when SetUp() fails and would
        // otherwise write back an empty value.
        m_home = qgetenv("HOME");
        ASSERT_TRUE(m_folder.isValid());
        // the dialog starts in the home folder
        qputenv("HOME", m_folder.path().toLocal8Bit());
    }
    // The environment belongs to the whole process; without this, later tests would get a home
    // folder that is deleted with m_folder.
    void TearDown() override { qputenv("HOME", m_home); }

    QTemporaryDir m_folder;
    QByteArray m_home;
};

TEST_F(QuickFilePickerTest, SaveInItsOwnTitledWindowGivesASafeNameInTheFolder) {
    QuickFilePicker picker(test::uiHost().engine());
    // The coroutine runs at once up to its first suspension, so the window is already open when
    // save() returns and can be operated before the wait.
    auto task = picker.save(QStringLiteral("Clip sichern"), QStringLiteral("a/../b"), {});
    QQuickWindow* window = pickerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Clip sichern"));
    EXPECT_EQ(window->modality(), Qt::ApplicationModal);
    // Called by name, as the dialog is known here just as a QObject. Accepting lets the task
    // finish with the suggested name, made into one component, in the folder that SetUp() put into
    // HOME.
    QMetaObject::invokeMethod(dialogOf(window), "accept");
    const QString path = QCoro::waitFor(std::move(task));
    EXPECT_EQ(path, QDir(m_folder.path()).absoluteFilePath(QStringLiteral("a-..-b")));
    EXPECT_EQ(pickerWindow(), nullptr);
    EXPECT_EQ(test::qmlErrors(), "");
}

TEST_F(QuickFilePickerTest, RejectOrClosingTheWindowIsACancel) {
    QuickFilePicker picker(test::uiHost().engine());
    auto rejected = picker.open(QStringLiteral("Bild öffnen"), {QStringLiteral("Bilder (*.png)")},
                                false);
    QMetaObject::invokeMethod(dialogOf(pickerWindow()), "reject");
    EXPECT_TRUE(QCoro::waitFor(std::move(rejected)).isEmpty());

    auto closed = picker.open(QStringLiteral("Bild öffnen"), {}, true);
    ASSERT_NE(pickerWindow(), nullptr);
    // Closes the window without touching the dialog, so the picker has to notice this itself, or
    // the wait below would not end.
    pickerWindow()->close();
    EXPECT_TRUE(QCoro::waitFor(std::move(closed)).isEmpty());
    EXPECT_EQ(pickerWindow(), nullptr);
}

// The texts of the buttons in a window's items, depth first.
void buttonTexts(QQuickItem* item, QStringList& texts) {
    // Testing the class by name needs no private Qt Quick header and covers derived button types
    // too.
    if (item->inherits("QQuickAbstractButton")) texts.push_back(item->property("text").toString());
    for (QQuickItem* child : item->childItems()) buttonTexts(child, texts);
}

// Qt's own texts are English unless its translations are loaded; the views are German.
TEST_F(QuickFilePickerTest, TheDialogSpeaksTheLocalesLanguage) {
    QuickFilePicker picker(test::uiHost().engine());
    auto task = picker.open(QStringLiteral("Bild öffnen"), {}, false);
    QQuickWindow* window = pickerWindow();
    ASSERT_NE(window, nullptr);
    QStringList texts;
    buttonTexts(window->contentItem(), texts);
    EXPECT_TRUE(texts.contains(QStringLiteral("Öffnen"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Abbrechen"))) << texts.join(u'|').toStdString();
    // A leftover English button beside the German ones would pass the two checks above.
    EXPECT_FALSE(texts.contains(QStringLiteral("Cancel"))) << texts.join(u'|').toStdString();
    // Ends the dialog so that the task completes before the picker goes out of scope.
    QMetaObject::invokeMethod(dialogOf(window), "reject");
    EXPECT_TRUE(QCoro::waitFor(std::move(task)).isEmpty());
}

}  // namespace
}  // namespace tessora::platform
