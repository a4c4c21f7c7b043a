// The shortcut table and the two ways HotKeyCenter holds its shortcuts: key grabs on the X11
// root window, and the desktop portal's global shortcuts. Thread: main; Qt hands every X event
// to the native event filter there, and the portal's replies and signals arrive there too.

#include "NorvKamera/core/HotKeyCenter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QVariantMap>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "base/Log.h"

namespace tessora {

// One shortcut as the portal takes and returns it: its id and a dictionary (description,
// preferred_trigger on the way in).
struct PortalShortcut {
    QString id;
    QVariantMap info;
};

}  // namespace tessora

Q_DECLARE_METATYPE(tessora::PortalShortcut)

namespace tessora {
namespace {

using Action = HotKeyCenter::Action;

constexpr base::Log log{"software.ombrelon.tessora", "hotkeys"};

struct Entry {
    Action action;
    const char* name;
    const char* title;
    // Lower case: the X keysym and the letter of the portal's trigger.
    char letter;
};

constexpr std::array<Entry, 6> entries{{
    {Action::togglePrivacy, "togglePrivacy", QT_TRANSLATE_NOOP("HotKeyCenter", "Bin gleich zurück"),
     'p'},
    {Action::toggleBlack, "toggleBlack", QT_TRANSLATE_NOOP("HotKeyCenter", "Kamera aus"), 'b'},
    {Action::toggleFreeze, "toggleFreeze", QT_TRANSLATE_NOOP("HotKeyCenter", "Bild einfrieren"),
     'f'},
    {Action::toggleAutoFraming, "toggleAutoFraming",
     QT_TRANSLATE_NOOP("HotKeyCenter", "Automatik an/aus"), 'a'},
    {Action::nextProfile, "nextProfile", QT_TRANSLATE_NOOP("HotKeyCenter", "Nächstes Profil"), 'n'},
    {Action::toggleClip, "toggleClip", QT_TRANSLATE_NOOP("HotKeyCenter", "Clip aufnehmen/beenden"),
     'r'},
}};

constexpr bool inCaseOrder() {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].action != allHotKeyActions[i]) return false;
    return true;
}
static_assert(inCaseOrder(), "entry i is the action with raw value i + 1");

const Entry& entry(Action action) { return entries[static_cast<std::size_t>(action) - 1]; }

void sayUnavailable() { log.info("Globale Tastenkürzel: auf diesem System nicht verfügbar"); }

// --- X11

// Control, Alt (Mod1) and Super (Mod4); a grab matches modifiers exactly, so each shortcut is
// grabbed again with Caps Lock and Num Lock (Mod2) on.
constexpr std::uint16_t baseModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint16_t lockModifiers = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
constexpr std::array<std::uint16_t, 4> grabModifiers{
    baseModifiers, baseModifiers | XCB_MOD_MASK_LOCK, baseModifiers | XCB_MOD_MASK_2,
    baseModifiers | lockModifiers};
// The eight modifier bits of a key event's state (the rest are pointer buttons).
constexpr std::uint16_t allModifiers = 0xff;

struct SymbolsFree {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};

// --- portal

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";

// A text the portal takes as the last element of a request or session path.
QString nextToken() {
    static unsigned counter = 0;
    return QStringLiteral("tessora%1").arg(++counter);
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.info;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.info;
    argument.endStructure();
    return argument;
}

// The key grabs on the root window of Qt's X connection, renewed when the keyboard mapping
// changes, so that each letter follows the layout. Thread: main.
class HotKeyGrabs final : public QAbstractNativeEventFilter {
public:
    HotKeyGrabs(HotKeyCenter& centre, xcb_connection_t* connection)
        : m_centre(centre),
          m_connection(connection),
          m_root(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root),
          m_symbols(xcb_key_symbols_alloc(connection)) {
        grabAll();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~HotKeyGrabs() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        releaseAll();
    }

    HotKeyGrabs(const HotKeyGrabs&) = delete;
    HotKeyGrabs& operator=(const HotKeyGrabs&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if ((press->state & allModifiers & ~lockModifiers) != baseModifiers) return false;
            for (const Grab& grab : m_grabs) {
                if (grab.key != press->detail) continue;
                return m_centre.press(HotKeyCenter::signature,
                                      static_cast<std::uint32_t>(grab.action)) ==
                       HotKeyCenter::handled;
            }
            return false;
        }
        case XCB_MAPPING_NOTIFY: {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_POINTER) return false;
            if (m_symbols) xcb_refresh_keyboard_mapping(m_symbols.get(), mapping);
            releaseAll();
            grabAll();
            // Qt reads the new mapping too.
            return false;
        }
        default:
            return false;
        }
    }

private:
    struct Grab {
        Action action;
        xcb_keycode_t key;
        // The modifier sets held, the base set first.
        std::vector<std::uint16_t> modifiers;
    };

    xcb_keycode_t keyOf(char letter) const {
        if (!m_symbols) return XCB_NO_SYMBOL;
        xcb_keycode_t* keys = xcb_key_symbols_get_keycode(m_symbols.get(), xcb_keysym_t(letter));
        const xcb_keycode_t key = keys ? keys[0] : XCB_NO_SYMBOL;
        std::free(keys);
        return key;
    }

    void grabAll() {
        m_grabs.clear();
        m_centre.m_registered.clear();
        for (const Entry& shortcut : entries) {
            const xcb_keycode_t key = keyOf(shortcut.letter);
            if (key == XCB_NO_SYMBOL) continue;
            std::array<xcb_void_cookie_t, grabModifiers.size()> cookies{};
            for (std::size_t i = 0; i < grabModifiers.size(); ++i)
                cookies[i] = xcb_grab_key_checked(m_connection, 0, m_root, grabModifiers[i], key,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            Grab grab{shortcut.action, key, {}};
            for (std::size_t i = 0; i < cookies.size(); ++i) {
                xcb_generic_error_t* error = xcb_request_check(m_connection, cookies[i]);
                if (!error) {
                    grab.modifiers.push_back(grabModifiers[i]);
                } else {
                    std::free(error);
                }
            }
            // Another client holds the shortcut itself: it stays theirs, without a message.
            if (grab.modifiers.empty() || grab.modifiers.front() != baseModifiers) {
                release(grab);
                continue;
            }
            m_grabs.push_back(std::move(grab));
            m_centre.m_registered.push_back(shortcut.action);
        }
        xcb_flush(m_connection);
    }

    void release(const Grab& grab) {
        for (const std::uint16_t modifiers : grab.modifiers)
            xcb_ungrab_key(m_connection, grab.key, m_root, modifiers);
    }

    // Waits for the server's answer, so that the keys are free for any client once it returns
    // (a flush alone leaves our ungrabs queued behind another client's grab).
    void releaseAll() {
        for (const Grab& grab : m_grabs) release(grab);
        m_grabs.clear();
        m_centre.m_registered.clear();
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
    }

    HotKeyCenter& m_centre;
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    std::unique_ptr<xcb_key_symbols_t, SymbolsFree> m_symbols;
    std::vector<Grab> m_grabs;
};

// A global-shortcuts session at the desktop portal: asks whether the portal offers the
// interface, creates a session, binds the six shortcuts and hands each activation to the centre.
// Every step waits for the portal's answer on the main loop. Thread: main.
class HotKeyPortal final : public QObject {
    Q_OBJECT

public:
    HotKeyPortal(HotKeyCenter& centre, QDBusConnection bus)
        : m_centre(centre), m_bus(std::move(bus)) {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        QDBusMessage offered = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        offered << QString::fromLatin1(shortcutsInterface) << QStringLiteral("version");
        whenAnswered(m_bus.asyncCall(offered), [this](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage) {
                sayUnavailable();
                return;
            }
            createSession();
        });
    }

    ~HotKeyPortal() override {
        stopWaiting();
        if (m_session.isEmpty()) return;
        m_bus.disconnect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                         QString::fromLatin1(shortcutsInterface), QStringLiteral("Activated"), this,
                         SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        // Closing the session releases its shortcuts.
        m_bus.send(QDBusMessage::createMethodCall(portalService, m_session,
                                                  QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
    }

    HotKeyPortal(const HotKeyPortal&) = delete;
    HotKeyPortal& operator=(const HotKeyPortal&) = delete;

private Q_SLOTS:
    void answered(uint response, const QVariantMap& results) {
        auto next = std::exchange(m_onAnswer, nullptr);
        stopWaiting();
        if (next && response == 0) next(results);
    }

    void activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                   const QVariantMap&) {
        if (session.path() != m_session) return;
        for (const Entry& shortcut : entries) {
            if (id != QLatin1String(shortcut.name)) continue;
            m_centre.press(HotKeyCenter::signature, static_cast<std::uint32_t>(shortcut.action));
            return;
        }
    }

private:
    void createSession() {
        const QString token = nextToken();
        QDBusMessage create = QDBusMessage::createMethodCall(
            portalService, portalPath, shortcutsInterface, QStringLiteral("CreateSession"));
        create << QVariantMap{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), nextToken()}};
        request(std::move(create), token, [this](const QVariantMap& results) {
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            m_session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                            ? handle.value<QDBusObjectPath>().path()
                            : handle.toString();
            if (m_session.isEmpty()) return;
            bind();
        });
    }

    void bind() {
        // Connected before binding, so that no press after the binding is lost.
        m_bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                      QString::fromLatin1(shortcutsInterface), QStringLiteral("Activated"), this,
                      SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        QList<PortalShortcut> shortcuts;
        for (const Entry& shortcut : entries) {
            shortcuts.push_back(
                {QString::fromLatin1(shortcut.name),
                 {{QStringLiteral("description"), title(shortcut.action)},
                  {QStringLiteral("preferred_trigger"),
                   QStringLiteral("CTRL+ALT+LOGO+") + QChar::fromLatin1(shortcut.letter)}}});
        }
        const QString token = nextToken();
        QDBusMessage bindCall = QDBusMessage::createMethodCall(
            portalService, portalPath, shortcutsInterface, QStringLiteral("BindShortcuts"));
        bindCall << QVariant::fromValue(QDBusObjectPath(m_session))
                 << QVariant::fromValue(shortcuts) << QString()
                 << QVariantMap{{QStringLiteral("handle_token"), token}};
        request(std::move(bindCall), token, [this](const QVariantMap& results) {
            const auto bound = qdbus_cast<QList<PortalShortcut>>(
                results.value(QStringLiteral("shortcuts")));
            m_centre.m_registered.clear();
            for (const Entry& shortcut : entries) {
                for (const PortalShortcut& one : bound) {
                    if (one.id != QLatin1String(shortcut.name)) continue;
                    m_centre.m_registered.push_back(shortcut.action);
                    break;
                }
            }
        });
    }

    // A portal call whose result comes as the Response signal of a request object. The signal
    // is awaited on the path the portal builds from our name and `token` before the call goes
    // out, so that an early answer is not missed; a portal that names another path is followed
    // there. An error or a refusal ends the steps quietly.
    void request(QDBusMessage call, const QString& token,
                 std::function<void(const QVariantMap&)> onAnswer) {
        QString sender = m_bus.baseService();
        sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'),
                                                                               QLatin1Char('_'));
        const QString expected =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        wait(expected, std::move(onAnswer));
        whenAnswered(m_bus.asyncCall(call), [this, expected](const QDBusMessage& reply) {
            // Answered already, and perhaps the next step waits by now.
            if (m_waiting != expected) return;
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                stopWaiting();
                return;
            }
            const QString path = reply.arguments().front().value<QDBusObjectPath>().path();
            if (path.isEmpty() || path == expected) return;
            auto onAnswer = std::exchange(m_onAnswer, nullptr);
            stopWaiting();
            wait(path, std::move(onAnswer));
        });
    }

    void wait(const QString& path, std::function<void(const QVariantMap&)> onAnswer) {
        m_waiting = path;
        m_onAnswer = std::move(onAnswer);
        m_bus.connect(QString::fromLatin1(portalService), path,
                      QString::fromLatin1(requestInterface),
                      QStringLiteral("Response"), this, SLOT(answered(uint, QVariantMap)));
    }

    void stopWaiting() {
        if (m_waiting.isEmpty()) return;
        m_bus.disconnect(QString::fromLatin1(portalService), m_waiting,
                         QString::fromLatin1(requestInterface), QStringLiteral("Response"), this,
                         SLOT(answered(uint, QVariantMap)));
        m_waiting.clear();
        m_onAnswer = nullptr;
    }

    void whenAnswered(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> then) {
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [then = std::move(then)](QDBusPendingCallWatcher* done) {
                    done->deleteLater();
                    then(done->reply());
                });
    }

    HotKeyCenter& m_centre;
    QDBusConnection m_bus;
    QString m_session;
    // The request path whose Response is awaited, and what runs on a granted answer.
    QString m_waiting;
    std::function<void(const QVariantMap&)> m_onAnswer;
};

HotKeyCenter::HotKeyCenter(std::function<void(Action)> onAction,
                           std::shared_ptr<QDBusConnection> sessionBus)
    : m_onAction(std::move(onAction)) {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        m_grabs = std::make_unique<HotKeyGrabs>(*this, x11->connection());
    } else if (sessionBus && sessionBus->isConnected()) {
        m_portal = std::make_unique<HotKeyPortal>(*this, *sessionBus);
    } else {
        sayUnavailable();
    }
}

HotKeyCenter::~HotKeyCenter() = default;

std::optional<HotKeyCenter::Action> HotKeyCenter::handle(std::uint32_t pressSignature,
                                                         std::uint32_t id) {
    if (pressSignature != signature) return std::nullopt;
    return actionFrom(id);
}

int HotKeyCenter::press(std::uint32_t pressSignature, std::uint32_t id) {
    const std::optional<Action> action = handle(pressSignature, id);
    if (!action) return notHandled;
    if (m_onAction) m_onAction(*action);
    return handled;
}

std::optional<HotKeyCenter::Action> actionFrom(std::uint32_t raw) {
    if (raw < 1 || raw > entries.size()) return std::nullopt;
    return static_cast<HotKeyCenter::Action>(raw);
}

const char* actionName(HotKeyCenter::Action action) { return entry(action).name; }

bool HotKeyCenter::isRegistered(Action action) const {
    return std::find(m_registered.begin(), m_registered.end(), action) != m_registered.end();
}

QString title(HotKeyCenter::Action action) {
    return QCoreApplication::translate("HotKeyCenter", entry(action).title);
}

QString shortcutLabel(HotKeyCenter::Action action) {
    return QStringLiteral("Strg+Alt+Super+") + QChar::fromLatin1(entry(action).letter).toUpper();
}

}  // namespace tessora

#include "HotKeyCenter.moc"
