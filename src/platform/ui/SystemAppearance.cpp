/*
 * Works out whether the desktop looks light or dark and whether it wants high contrast. Portal
 * values and palette changes both end in update(), which runs decide() over the stored values and
 * the current palette and signals if the outcome differs. Until watchPortal() is called or values
 * are applied by hand, the palette alone decides.
 */
#include "platform/ui/SystemAppearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "platform/ui/PortalSettings.h"

namespace tessora::platform {

namespace {
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString contrastKey = QStringLiteral("contrast");

std::optional<uint> portalUint(const std::optional<QVariant>& value) {
    // The type must match exactly: a signed int 1 is dropped, not converted, and the setting then
    // counts as absent.
    if (!value || value->metaType() != QMetaType::fromType<uint>()) return std::nullopt;
    return value->toUInt();
}

constexpr int darkLightnessBelow = 128;
}  // namespace

SystemAppearance& SystemAppearance::instance() {
    // The application object owns the instance and deletes it. The QPointer then turns null, so a
    // call under a later application object makes a new one instead of returning a dangling
    // reference.
    static QPointer<SystemAppearance> made;
    if (!made) made = new SystemAppearance();
    return *made;
}

SystemAppearance::SystemAppearance() : QObject(QCoreApplication::instance()) {
    // without a portal, a palette change (a new desktop theme) can flip the decision
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
    m_state = decide(m_colorScheme, m_contrast, QGuiApplication::palette().color(QPalette::Window));
}

Appearance::State SystemAppearance::decide(std::optional<uint> colorScheme,
                                           std::optional<uint> contrast,
                                           const QColor& paletteWindow) {
    // A portal value beats the palette even when it is not 1: a scheme of 0 on a dark palette
    // gives light. Without a value, a window colour of 0x242424 has lightness 36 and counts as
    // dark.
    const bool dark = colorScheme ? *colorScheme == 1 : paletteWindow.lightness() < darkLightnessBelow;
    const bool high = contrast && *contrast == 1;
    if (high) return dark ? Appearance::highContrastDark : Appearance::highContrastLight;
    return dark ? Appearance::dark : Appearance::light;
}

void SystemAppearance::applyColorScheme(const std::optional<QVariant>& value) {
    m_colorScheme = portalUint(value);
    update();
}

void SystemAppearance::applyContrast(const std::optional<QVariant>& value) {
    m_contrast = portalUint(value);
    update();
}

void SystemAppearance::watchPortal() {
    // A second call would otherwise connect and read everything twice.
    if (m_portal) return;
    m_portal = new PortalSettings(this);
    // Connected before the first reads, so a change that arrives while they are pending is not
    // missed.
    connect(m_portal, &PortalSettings::settingChanged, this,
            [this](const QString& nameSpace, const QString& key, const QVariant& value) {
                if (nameSpace != appearanceNamespace) return;
                if (key == colorSchemeKey) applyColorScheme(value);
                if (key == contrastKey) applyContrast(value);
            });
    m_portal->read(appearanceNamespace, colorSchemeKey,
                   [this](std::optional<QVariant> value) { applyColorScheme(value); });
    m_portal->read(appearanceNamespace, contrastKey,
                   [this](std::optional<QVariant> value) { applyContrast(value); });
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application object, and the check keeps events of other objects out.
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        update();
    }
    // The event is passed on, so the application still handles it itself.
    return QObject::eventFilter(watched, event);
}

void SystemAppearance::update() {
    const auto state =
        decide(m_colorScheme, m_contrast, QGuiApplication::palette().color(QPalette::Window));
    // Several sources can report the same outcome; listeners hear of real changes only. The state
    // is stored before the signal, so a slot that reads state() sees the new one.
    if (state == m_state) return;
    m_state = state;
    Q_EMIT stateChanged();
}

}  // namespace tessora::platform
