/*
 * Talks to the desktop portal's settings over the session bus. Values come in two ways, as the
 * answer to a read and as a change signal subscribed to on construction, and both pass through
 * unwrap, so receivers get the plain value without its D-Bus wrapping.
 */
#include "platform/ui/PortalSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tessora::platform {

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
}  // namespace

PortalSettings::PortalSettings(QObject* parent) : QObject(parent) {
    QDBusConnection::sessionBus().connect(service, path, interface,
                                          QStringLiteral("SettingChanged"), this,
                                          SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void PortalSettings::read(const QString& nameSpace, const QString& key,
                          std::function<void(std::optional<QVariant>)> done) {
    auto bus = QDBusConnection::sessionBus();
    // Without a bus `done` runs before read returns, otherwise later from the event loop; callers
    // must cope with both.
    if (!bus.isConnected()) {
        done(std::nullopt);
        return;
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << nameSpace << key;
    // The watcher is a child of this object: if the object goes before the answer, the watcher
    // goes too and `done` is not called.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                // Deleted later, because the watcher is still emitting the signal that runs this
                // lambda.
                finished->deleteLater();
                QDBusPendingReply<QVariant> reply = *finished;
                if (reply.isError()) {
                    done(std::nullopt);
                    return;
                }
                done(unwrap(reply.argumentAt<0>()));
            });
}

// A true wrapped twice loses one layer per round and comes out as a plain bool; wrapped three
// times, it is still a QDBusVariant after the loop and counts as no value.
std::optional<QVariant> PortalSettings::unwrap(const QVariant& answer) {
    QVariant value = answer;
    // at most two layers: Read's own variant and the older portals' extra one
    for (int layer = 0; layer < 2 && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++layer) {
        value = value.value<QDBusVariant>().variant();
    }
    if (!value.isValid() || value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        return std::nullopt;
    }
    return value;
}

void PortalSettings::onSettingChanged(const QString& nameSpace, const QString& key,
                                      const QDBusVariant& value) {
    // A change without a usable value is dropped, so settingChanged carries a valid QVariant.
    if (auto inner = unwrap(QVariant::fromValue(value))) {
        Q_EMIT settingChanged(nameSpace, key, *inner);
    }
}

}  // namespace tessora::platform
