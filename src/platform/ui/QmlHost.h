#pragma once
// The one Qt Quick setup of the application, the view tests and the tools: it owns the
// QApplication (the tray needs Widgets), pins the Controls style, loads our fonts by path,
// installs the message handler and owns the engine with the one Motion, UiClock and SystemStyle
// that QML reads as singletons of Tessora.Platform. One per process, made first in main (or by
// the tests' probe); the windows of the engine go before the host. Qt's own texts follow the
// locale through its translations (qt6-translations-l10n). Thread: main.
//
// The test environment (tests, shot) renders offscreen with the software renderer at scale 1 in
// de_DE and Europe/Berlin, with a fixed clock and frozen animations; there a warning of QML is an
// error the host collects. TESSORA_UI_TREE=<folder> writes the object tree of every visible
// top-level window that has an objectName to <folder>/<objectName>.jsonl.

#include <functional>
#include <memory>
#include <mutex>

#include <QDateTime>
#include <QString>
#include <QStringList>

class QApplication;
class QQmlEngine;
class QTranslator;

namespace tessora::platform {

class FrozenAnimationDriver;
class Motion;
class SystemStyle;
class UiClock;

class QmlHost final {
public:
    struct Options {
        // Tests and shot: see above.
        bool testEnvironment = false;
        // The brand faces the kit ships (NorvFont::registerFaces), registered once before the
        // first window; the platform does not know the kit. Empty: none.
        std::function<int()> registerBrandFaces;
        // The test environment's clock starts here.
        QDateTime testClock = QDateTime::fromString(QStringLiteral("2026-05-04T14:37:00+02:00"),
                                                    Qt::ISODate);
    };

    // The environment variables the test environment sets before the QApplication, each only
    // where it is not set already.
    static void setTestEnvironment();

    QmlHost(int& argc, char** argv, Options options);
    ~QmlHost();

    QmlHost(const QmlHost&) = delete;
    QmlHost& operator=(const QmlHost&) = delete;

    QApplication& application() { return *m_application; }
    QQmlEngine& engine() { return *m_engine; }
    Motion& motion() { return *m_motion; }
    UiClock& clock() { return *m_clock; }
    SystemStyle& style() { return *m_style; }
    bool testEnvironment() const { return m_options.testEnvironment; }
    // The number of brand faces registered (0 without the kit).
    int brandFaces() const { return m_brandFaces; }

    // Test environment: moves the fixed clock (firing its due ticks) and the frozen animations on
    // by that many seconds. Elsewhere it does nothing.
    void advance(double seconds);
    // Test environment: the clock's time, for a fixture's "clock".
    void setClock(const QDateTime& now);

    // Warnings of QML (the qml and js categories, the engine's warnings) seen since the last
    // clear, in the test environment; elsewhere they are only logged.
    bool qmlErrorsSeen() const;
    QStringList qmlErrors() const;
    void clearQmlErrors();

    // Starts writing the object trees into `folder` (what TESSORA_UI_TREE names; the host
    // starts it itself when that is set). An empty folder stops it.
    void watchTreeFolder(const QString& folder);

private:
    class TreeWriter;

    static void handleMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& message);
    void loadQtTranslations();
    void registerSingletons();
    void recordError(const QString& text);

    Options m_options;
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QTranslator> m_qtTranslator;
    std::unique_ptr<FrozenAnimationDriver> m_animationDriver;
    std::unique_ptr<Motion> m_motion;
    std::unique_ptr<UiClock> m_clock;
    std::unique_ptr<SystemStyle> m_style;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<TreeWriter> m_treeWriter;
    int m_brandFaces = 0;

    // Messages may come from any thread.
    mutable std::mutex sperre;
    QStringList m_qmlErrors;
};

}  // namespace tessora::platform
