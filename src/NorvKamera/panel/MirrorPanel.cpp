/*
 * Makes the mirror window on demand and discards it after use. show() builds the view and its hint
 * list if there is none, places the window and starts the close timer; both timers end in hide(),
 * which gives up view and hints, so the next show() builds them anew. The hint list must outlive
 * the view.
 */
#include "NorvKamera/panel/MirrorPanel.h"

#include <cstring>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <xcb/xcb.h>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/HintList.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "panel"};

constexpr const char* contentUrl = "qrc:/qt/qml/Tessora/panel/MirrorPanelContent.qml";
// _NET_WM_DESKTOP's value for "on every desktop".
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

// Window managers read the desktop when the window is mapped, so this goes before the first show.
void showOnAllDesktops(QWindow& window) {
    // Null on a platform other than X11, where this step is skipped.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    static constexpr char name[] = "_NET_WM_DESKTOP";
    // The 0 lets the server create the atom if it does not exist yet.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), atom, XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(connection);
}

}  // namespace

// A timer passed in is set up as well, so its own interval and mode are overwritten.
MirrorPanel::MirrorPanel(std::unique_ptr<QTimer> closeTimer)
    : m_closeTimer(closeTimer ? std::move(closeTimer) : std::make_unique<QTimer>()),
      m_closeNow(std::make_unique<QTimer>()) {
    m_closeTimer->setSingleShot(true);
    m_closeTimer->setInterval(closeAfterMs);
    // The timer is also the context object, so the connection ends with it and the captured panel
    // is not used afterwards.
    QObject::connect(m_closeTimer.get(), &QTimer::timeout, m_closeTimer.get(), [this] { hide(); });
    m_closeNow->setSingleShot(true);
    m_closeNow->setInterval(0);
    QObject::connect(m_closeNow.get(), &QTimer::timeout, m_closeNow.get(), [this] { hide(); });
}

MirrorPanel::~MirrorPanel() {
    // The view goes before the hint list its content reads.
    m_view.reset();
}

// For an available area at (0, 27) that is 1920 wide, x is 1920 - 320 - 16 = 1584 and y is 27 + 16
// = 43.
QPoint MirrorPanel::topRight(const QRect& available) {
    return {available.x() + available.width() - width - margin, available.y() + margin};
}

void MirrorPanel::build(AppModel& model) {
    m_hints = std::make_unique<HintList>(model);
    m_view = std::make_unique<QQuickView>(m_engine, nullptr);
    m_view->setObjectName(QStringLiteral("mirrorWindow"));
    m_view->setTitle(QStringLiteral("Tessora Spiegel"));
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowDoesNotAcceptFocus);
    // The format is read when the native window is created, so the alpha channel for the
    // transparent background has to be requested before create().
    QSurfaceFormat format = m_view->format();
    format.setAlphaBufferSize(8);
    m_view->setFormat(format);
    m_view->setColor(Qt::transparent);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->resize(width, height);
    m_view->setPosition(m_position);
    // Must come before setSource(), which creates the root object with these values.
    m_view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
                                  {QStringLiteral("hints"),
                                   QVariant::fromValue<QObject*>(m_hints.get())},
                                  {QStringLiteral("flipped"), model.settings().mirrorFlipped}});
    m_view->setSource(QUrl(QString::fromLatin1(contentUrl)));
    // closeRequested is declared in QML and has no C++ member to point to, hence the string-based
    // connect.
    if (QQuickItem* root = m_view->rootObject()) {
        // A click closes through the panel's own timer, after the click's handler has returned.
        QObject::connect(root, SIGNAL(closeRequested()), m_closeNow.get(), SLOT(start()));
        // With root as the context, the connection ends when the view's content is destroyed.
        QObject::connect(&model, &AppModel::settingsChanged, root, [root, model = &model] {
            root->setProperty("flipped", model->settings().mirrorFlipped);
        });
    } else {
        log.error("Das Spiegelfenster ließ sich nicht bauen");
    }
    // Creates the native window without showing it, so its id exists for the desktop property.
    m_view->create();
    showOnAllDesktops(*m_view);
}

void MirrorPanel::show(AppModel& model) {
    ++m_shows;
    if (!m_engine) {
        // exchange() returns the old value, so the message is logged on the first such call only.
        if (!std::exchange(m_missingEngineLogged, true))
            log.info("Das Spiegelfenster hat keine QML-Engine");
        return;
    }
    if (!m_view) build(model);
    // Without a primary screen the window keeps its last position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_position = topRight(screen->availableGeometry());
        m_view->setPosition(m_position);
    }
    m_view->show();
    m_view->raise();
    m_closeTimer->start();
}

void MirrorPanel::hide() {
    m_closeTimer->stop();
    // A click still waiting here could otherwise close a window shown again right after.
    m_closeNow->stop();
    if (!m_view) return;
    m_view->hide();
    // Later: hide may run inside a handler of the view's own content.
    m_view.release()->deleteLater();
    // Deferred deletions run in the order they were posted, so the hints go after the view. Both
    // are made in build(), so a view implies hints.
    m_hints.release()->deleteLater();
}

}  // namespace tessora
