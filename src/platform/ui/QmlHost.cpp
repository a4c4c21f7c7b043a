#include "platform/ui/QmlHost.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>
#include <QTranslator>

#include <unicode/locid.h>

#include "base/Files.h"
#include "base/Log.h"
#include "platform/ui/FrozenAnimationDriver.h"
#include "platform/ui/Motion.h"
#include "platform/ui/ObjectTree.h"
#include "platform/ui/SystemAppearance.h"
#include "platform/ui/SystemStyle.h"
#include "platform/ui/UiClock.h"

namespace tessora::platform {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "ui"};

constexpr const char* moduleUri = "Tessora.Platform";

// Loaded by path, so that a layout never depends on what fontconfig would pick.
constexpr const char* fontFiles[] = {
    "/usr/share/fonts/truetype/lato/Lato-Hairline.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Thin.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Light.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Medium.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Semibold.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Bold.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Heavy.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Black.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

// The interface family, then what covers the glyphs it lacks.
constexpr const char* interfaceFamily = "Lato";

// The one host whose collection the message handler fills; messages may come from any thread
// while the host is made or goes.
std::mutex handlerSperre;
QmlHost* handlerHost = nullptr;
QtMessageHandler previousHandler = nullptr;

void loadFonts() {
    for (const char* file : fontFiles) {
        if (QFontDatabase::addApplicationFont(QString::fromUtf8(file)) < 0) {
            // The host is made once per process, so this is logged once per file.
            log.error("Schrift fehlt oder ist unlesbar: %{public}s", file);
        }
    }
    QFont::insertSubstitutions(QString::fromLatin1(interfaceFamily),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")});
    QFont::insertSubstitution(QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji"));
}

}  // namespace

// Writes the trees of the shown top-level windows after frames that changed them, at most ten
// times a second. It learns of windows from their show events.
class QmlHost::TreeWriter final : public QObject {
public:
    explicit TreeWriter(QString folder) : m_folder(std::move(folder)) {
        m_throttle.setSingleShot(true);
        m_throttle.setInterval(100);
        connect(&m_throttle, &QTimer::timeout, this, [this] { writeDirty(); });
        for (QWindow* window : QGuiApplication::topLevelWindows()) watch(window);
        qApp->installEventFilter(this);
    }

    ~TreeWriter() override { qApp->removeEventFilter(this); }

    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWindowType()) {
            watch(static_cast<QWindow*>(watched));
        }
        return false;
    }

private:
    struct Watched {
        QPointer<QQuickWindow> window;
        bool dirty = true;
        QByteArray written;
    };

    void watch(QWindow* window) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick == nullptr || !quick->isTopLevel() || m_watched.count(quick) != 0) return;
        m_watched[quick].window = quick;
        // A window that goes drops out; a new one at the same address is watched afresh.
        connect(quick, &QObject::destroyed, this, [this, quick] { m_watched.erase(quick); });
        // Queued from a threaded render loop's thread: the tree is read on the main thread.
        connect(quick, &QQuickWindow::frameSwapped, this, [this, quick] { markDirty(quick); });
        // A move draws no frame but changes every screen position.
        connect(quick, &QWindow::xChanged, this, [this, quick] { markDirty(quick); });
        connect(quick, &QWindow::yChanged, this, [this, quick] { markDirty(quick); });
        m_throttle.start();
    }

    void markDirty(QQuickWindow* window) {
        auto found = m_watched.find(window);
        if (found == m_watched.end()) return;
        found->second.dirty = true;
        if (!m_throttle.isActive()) m_throttle.start();
    }

    void writeDirty() {
        for (auto& [key, watched] : m_watched) {
            QQuickWindow* window = watched.window.data();
            if (!watched.dirty || window == nullptr || !window->isVisible()) continue;
            watched.dirty = false;
            const QString name = window->objectName();
            if (!base::isSafeFileName(name.toStdString())) continue;
            QByteArray lines = ObjectTree::jsonLines(*window, window->mapToGlobal(QPoint(0, 0)));
            if (lines == watched.written) continue;
            QSaveFile file(QDir(m_folder).filePath(name + QStringLiteral(".jsonl")));
            if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size() ||
                !file.commit()) {
                log.error("Objektbaum %{public}s nicht geschrieben: %{public}s", name,
                          file.errorString());
                continue;
            }
            watched.written = std::move(lines);
        }
    }

    QString m_folder;
    QTimer m_throttle;
    std::map<QQuickWindow*, Watched> m_watched;
};

void QmlHost::setTestEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    setenv("QSG_RENDER_LOOP", "basic", 0);
    setenv("QT_SCALE_FACTOR", "1", 0);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 0);
    setenv("TZ", "Europe/Berlin", 0);
    setenv("LANG", "de_DE.UTF-8", 0);
    tzset();
}

QmlHost::QmlHost(int& argc, char** argv, Options options) : m_options(std::move(options)) {
    if (m_options.testEnvironment) setTestEnvironment();
    m_application = std::make_unique<QApplication>(argc, argv);
    if (m_options.testEnvironment) {
        // Qt, ICU and the clock agree on one locale.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("de_DE"), status);
    }
    loadQtTranslations();
    // Before the first engine: a style chosen later does not apply.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    {
        std::lock_guard lock(handlerSperre);
        handlerHost = this;
        previousHandler = qInstallMessageHandler(&QmlHost::handleMessage);
    }

    loadFonts();
    if (m_options.registerBrandFaces) m_brandFaces = m_options.registerBrandFaces();

    if (m_options.testEnvironment) {
        // Before the first window, so every animation runs on its time only.
        m_animationDriver = std::make_unique<FrozenAnimationDriver>();
        m_animationDriver->install();
        m_motion = std::make_unique<Motion>(false);
        m_clock = UiClock::fixed(m_options.testClock);
    } else {
        m_motion = std::make_unique<Motion>(true);
        m_motion->watchPortal();
        SystemAppearance::instance().watchPortal();
        m_clock = UiClock::real();
    }
    // Tests and shots pin Lato; the app takes the desktop's family.
    m_style = std::make_unique<SystemStyle>(
        m_options.testEnvironment ? QString::fromLatin1(interfaceFamily) : QString());
    registerSingletons();

    m_engine = std::make_unique<QQmlEngine>();
    // Our modules lie in the resources under /qt/qml, which Qt 6.4 does not search by itself.
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine's warnings come here only, so they are logged (and counted) once.
    m_engine->setOutputWarningsToStandardError(false);
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(),
                     [this](const QList<QQmlError>& warnings) {
                         for (const QQmlError& warning : warnings) {
                             log.error("QML: %{public}s", warning.toString());
                             recordError(warning.toString());
                         }
                     });

    if (const QByteArray folder = qgetenv("TESSORA_UI_TREE"); !folder.isEmpty()) {
        watchTreeFolder(QString::fromLocal8Bit(folder));
    }
}

QmlHost::~QmlHost() {
    m_treeWriter.reset();
    m_engine.reset();
    {
        std::lock_guard lock(handlerSperre);
        qInstallMessageHandler(previousHandler);
        handlerHost = nullptr;
    }
    if (m_animationDriver) m_animationDriver->uninstall();
}

void QmlHost::loadQtTranslations() {
    // Qt's own texts (the file dialog's buttons and labels) in the locale's language; our texts
    // are German at the source. English needs no file.
    const QLocale locale;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        m_application->installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    } else if (locale.language() != QLocale::English && locale.language() != QLocale::C) {
        log.notice("Qt-Übersetzung für %{public}s fehlt (qt6-translations-l10n)", locale.name());
    }
}

void QmlHost::registerSingletons() {
    // One instance each, owned here; QML may only use them on the engine's thread.
    Q_ASSERT(m_motion->thread() == m_application->thread());
    Q_ASSERT(m_clock->thread() == m_application->thread());
    Q_ASSERT(m_style->thread() == m_application->thread());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "Motion", m_motion.get());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "UiClock", m_clock.get());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "SystemStyle", m_style.get());
}

void QmlHost::advance(double seconds) {
    if (!m_options.testEnvironment || seconds <= 0) return;
    m_clock->advance(seconds);
    m_animationDriver->advance(qRound(seconds * 1000));
}

void QmlHost::setClock(const QDateTime& now) {
    if (m_options.testEnvironment) m_clock->setNow(now);
}

bool QmlHost::qmlErrorsSeen() const {
    std::lock_guard lock(sperre);
    return !m_qmlErrors.isEmpty();
}

QStringList QmlHost::qmlErrors() const {
    std::lock_guard lock(sperre);
    return m_qmlErrors;
}

void QmlHost::clearQmlErrors() {
    std::lock_guard lock(sperre);
    m_qmlErrors.clear();
}

void QmlHost::watchTreeFolder(const QString& folder) {
    m_treeWriter.reset();
    if (folder.isEmpty()) return;
    if (!QDir().mkpath(folder)) {
        log.error("Ordner für Objektbäume nicht angelegt: %{public}s", folder);
        return;
    }
    m_treeWriter = std::make_unique<TreeWriter>(folder);
}

void QmlHost::recordError(const QString& text) {
    if (!m_options.testEnvironment) return;
    std::lock_guard lock(sperre);
    m_qmlErrors.append(text);
}

void QmlHost::handleMessage(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
    QtMessageHandler forward = nullptr;
    {
        std::lock_guard lock(handlerSperre);
        forward = previousHandler;
        const QLatin1String category(context.category != nullptr ? context.category : "");
        if (handlerHost != nullptr && type != QtDebugMsg && type != QtInfoMsg &&
            (category == QLatin1String("qml") || category == QLatin1String("js"))) {
            handlerHost->recordError(message);
        }
    }
    if (forward != nullptr) {
        forward(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

}  // namespace tessora::platform
