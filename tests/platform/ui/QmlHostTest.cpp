// The QML host in the test environment: what it pins (platform, renderer, locale, zone, style,
// fonts, the clock and motion), the singletons QML reads, QML warnings counted as errors, and
// the TESSORA_UI_TREE dumps, whose screen coordinates lead a click to the button they name.

#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "base/QtTestApp.h"
#include "platform/ui/Motion.h"
#include "platform/ui/QmlHost.h"
#include "platform/ui/SystemStyle.h"
#include "platform/ui/UiClock.h"
#include "support/ui/UiProbe.h"

namespace tessora::platform {
namespace {

using test::UiProbe;

// Exercises the QML host that the UI tests share: its fixed environment, the singletons it gives
// to QML, its record of QML errors and the item dumps it writes to a folder. create() compiles a
// piece of QML in the host's engine and hands the object to the caller, or null when it does not
// compile. The dump test goes through UiProbe instead, which opens a real view in a window, and
// follows the file until the expected text appears. The host keeps its state from test to test, so
// a test that depends on the error list or sets a folder resets it.
std::unique_ptr<QObject> create(QmlHost& host, const QByteArray& qml) {
    QQmlComponent component(&host.engine());
    // The source is given inline; the URL names it in messages and serves as the base for relative
    // lookups.
    component.setData(qml, QUrl(QStringLiteral("qrc:/tests/HostTest.qml")));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    return std::unique_ptr<QObject>(component.isReady() ? component.create() : nullptr);
}

TEST(QmlHostTest, TheTestEnvironmentIsPinned) {
    QmlHost& host = UiProbe::host();
    EXPECT_TRUE(host.testEnvironment());
    EXPECT_EQ(QGuiApplication::platformName().toStdString(), "offscreen");
    // EXPECT_STREQ accepts a null pointer, so an unset TZ fails the check and does not crash it.
    EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");
    EXPECT_EQ(QLocale().name().toStdString(), "de_DE");
    EXPECT_EQ(QQuickStyle::name().toStdString(), "Fusion");
    // The cast gives null for a plain QGuiApplication, so this asks for the widget-capable
    // application class.
    EXPECT_NE(qobject_cast<QApplication*>(&host.application()), nullptr);
    EXPECT_EQ(host.style().family().toStdString(), "Lato");
    EXPECT_FALSE(host.motion().animations());
    EXPECT_TRUE(host.clock().isFixed());
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans Mono")));

    // The graphics API belongs to a window's renderer, so a view has to be open before it can be
    // read.
    UiProbe probe = UiProbe::fromJson(R"({"view": "UiTestButtons"})");
    ASSERT_TRUE(probe.loaded());
    EXPECT_EQ(probe.window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
}

TEST(QmlHostTest, QmlReadsTheHostsOwnInstances) {
    QmlHost& host = UiProbe::host();
    host.setClock(QDateTime::fromString(QStringLiteral("2026-05-04T14:37:00+02:00"), Qt::ISODate));
    const auto made = create(host, R"(
        import QtQuick
        import Tessora.Platform
        QtObject {
            property QtObject motion: Motion
            property QtObject clock: UiClock
            property QtObject style: SystemStyle
            property date now: UiClock.now
        })");
    ASSERT_NE(made, nullptr);
    // Compares addresses: QML must see the very objects the host owns. An instance created by the
    // engine would have the right type but would not follow the host's clock or motion.
    EXPECT_EQ(made->property("motion").value<QObject*>(), &host.motion());
    EXPECT_EQ(made->property("clock").value<QObject*>(), &host.clock());
    EXPECT_EQ(made->property("style").value<QObject*>(), &host.style());
    // Seconds since the epoch compare the instant itself, whatever time zone the date carries
    // after its way through QML.
    EXPECT_EQ(made->property("now").toDateTime().toSecsSinceEpoch(),
              host.clock().now().toSecsSinceEpoch());
}

// One QML snippet, placed inside an otherwise empty Item, and whether the host should count what
// it prints as an error.
struct MessageCase {
    const char* name;
    const char* body;
    bool counts;
};

class QmlHostMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(QmlHostMessageTest, WarningsOfQmlAreErrorsAndItsLogLinesAreNot) {
    QmlHost& host = UiProbe::host();
    // Messages from earlier tests would make the "Clean" case fail, so the list is emptied first.
    // The second call at the end keeps the errors provoked here out of later tests.
    host.clearQmlErrors();
    const auto made = create(host, QByteArray("import QtQuick\nItem {\n") + GetParam().body + "\n}\n");
    // The object exists even in the ReferenceError and TypeError cases: a binding that fails while
    // running only prints a warning, and creation carries on.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(host.qmlErrorsSeen(), GetParam().counts) << host.qmlErrors().join('\n').toStdString();
    host.clearQmlErrors();
}

INSTANTIATE_TEST_SUITE_P(
    Host, QmlHostMessageTest,
    ::testing::Values(
        MessageCase{"ConsoleWarn", "Component.onCompleted: console.warn('zu spät')", true},
        MessageCase{"ConsoleError", "Component.onCompleted: console.error('kaputt')", true},
        MessageCase{"ReferenceError", "width: noSuchItem.width", true},
        MessageCase{"TypeError", "property var list: null\nheight: list.length", true},
        MessageCase{"ConsoleLog", "Component.onCompleted: console.log('nur Auskunft')", false},
        MessageCase{"Clean", "width: 10", false}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// The dump of a window named "UiTestButtons", once it holds `text`.
QList<QJsonObject> waitForTree(const QString& file, const QByteArray& text) {
    QByteArray lines;
    // The file may not exist yet or may be written again at any moment, so each round reads it
    // from the beginning. A file that cannot be opened counts as empty and the wait goes on.
    tessora::test::pumpUntil([&] {
        QFile dump(file);
        lines = dump.open(QIODevice::ReadOnly) ? dump.readAll() : QByteArray();
        return lines.contains(text);
    });
    QList<QJsonObject> items;
    for (const QByteArray& line : lines.split('\n')) {
        // Splitting after the final newline leaves an empty last piece, which is no entry.
        if (!line.isEmpty()) items.append(QJsonDocument::fromJson(line).object());
    }
    return items;
}

// Returns the first entry with this objectName, or an empty object, which callers can recognise
// with isEmpty().
QJsonObject named(const QList<QJsonObject>& items, const char* name) {
    for (const QJsonObject& item : items) {
        if (item.value(QStringLiteral("objectName")).toString() == QLatin1String(name)) return item;
    }
    return {};
}

TEST(QmlHostTreeTest, TheDumpOfAShownWindowLeadsAClickToItsButtonOnScreen) {
    QmlHost& host = UiProbe::host();
    QTemporaryDir folder;
    // Set before the view opens, so that the window is dumped from its first frame.
    host.watchTreeFolder(folder.path());
    UiProbe probe = UiProbe::fromJson(R"({"view": "UiTestButtons", "size": [300, 120]})");
    ASSERT_TRUE(probe.loaded());
    QQuickWindow* window = probe.window();
    window->setPosition(130, 70);
    const QString file = folder.filePath(QStringLiteral("UiTestButtons.jsonl"));

    // The move may come after a first dump that still holds the old position. Waiting for 146,
    // which is 130 for the window plus 16 for the button, makes sure the entries read are those
    // written after the move.
    const QList<QJsonObject> items = waitForTree(file, R"("screenX":146)");
    const QJsonObject button = named(items, "testButton");
    ASSERT_FALSE(button.isEmpty()) << "no testButton in the dump";
    EXPECT_EQ(button.value(QStringLiteral("screenX")).toDouble(), 130 + 16);
    EXPECT_EQ(button.value(QStringLiteral("screenY")).toDouble(), 70 + 16);

    // A desktop check clicks at the screen position the line gives.
    const QPoint onScreen(qRound(button.value(QStringLiteral("screenX")).toDouble() +
                                 button.value(QStringLiteral("width")).toDouble() / 2),
                          qRound(button.value(QStringLiteral("screenY")).toDouble() +
                                 button.value(QStringLiteral("height")).toDouble() / 2));
    // The point was computed only from the dumped numbers, as the centre of the button on the
    // screen. mapFromGlobal() takes the window position off again because QTest expects window
    // coordinates.
    QTest::mouseClick(window, Qt::LeftButton, {}, window->mapFromGlobal(onScreen));
    EXPECT_EQ(probe.find(QStringLiteral("clicksLabel"))->property("text").toString().toStdString(),
              "1 Klicks");
    // The frame that shows the click writes the dump again.
    EXPECT_EQ(named(waitForTree(file, "1 Klicks"), "clicksLabel")
                  .value(QStringLiteral("text"))
                  .toString()
                  .toStdString(),
              "1 Klicks");
    // Ends the dumping while the temporary folder still exists; the host is used by other tests
    // after this one.
    host.watchTreeFolder(QString());
}

}  // namespace
}  // namespace tessora::platform
