#pragma once
// The desktop portal's Settings interface (org.freedesktop.portal.Settings on the session bus):
// asynchronous reads of one key and the SettingChanged signal. Appearance and Motion follow
// their keys through it. Thread: main. A missing portal, an error or an answer that is no value
// reads as std::nullopt; the callers check the value's type themselves.

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QDBusVariant;

namespace tessora::platform {

class PortalSettings : public QObject {
    Q_OBJECT
public:
    explicit PortalSettings(QObject* parent = nullptr);
    PortalSettings(const PortalSettings&) = delete;
    PortalSettings& operator=(const PortalSettings&) = delete;

    // Asks once; `done` runs on the main thread, also when the portal does not answer.
    void read(const QString& nameSpace, const QString& key,
              std::function<void(std::optional<QVariant>)> done);

    // Older portals wrap Read's answer in a second variant; both forms give the inner value.
    static std::optional<QVariant> unwrap(const QVariant& answer);

Q_SIGNALS:
    void settingChanged(const QString& nameSpace, const QString& key, const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

}  // namespace tessora::platform
