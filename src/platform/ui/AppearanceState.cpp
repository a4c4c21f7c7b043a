/*
 * Keeps one window's appearance and writes the matching colours into its Qt Quick palette. A
 * forced value wins over the system's; force(), unforce() and the system's signal all run
 * update(), which refreshes the palette before it emits stateChanged, so listeners find both in
 * step. paletteFor() works out the colours as a plain QPalette, and applyPalette() copies them
 * over property by property.
 */
#include "platform/ui/AppearanceState.h"

#include <QQuickWindow>

#include <array>
#include <utility>

#include "platform/ui/SystemAppearance.h"
#include "platform/ui/SystemStyle.h"

namespace tessora::platform {

namespace {

// The palette's roles by the property names of a Qt Quick palette, which is set through them
// because its C++ type is private to Qt.
constexpr std::array<std::pair<QPalette::ColorRole, const char*>, 20> roleNames{{
    {QPalette::Window, "window"},
    {QPalette::WindowText, "windowText"},
    {QPalette::Base, "base"},
    {QPalette::AlternateBase, "alternateBase"},
    {QPalette::Text, "text"},
    {QPalette::Button, "button"},
    {QPalette::ButtonText, "buttonText"},
    {QPalette::BrightText, "brightText"},
    {QPalette::Highlight, "highlight"},
    {QPalette::HighlightedText, "highlightedText"},
    {QPalette::Light, "light"},
    {QPalette::Midlight, "midlight"},
    {QPalette::Mid, "mid"},
    {QPalette::Dark, "dark"},
    {QPalette::Shadow, "shadow"},
    {QPalette::Link, "link"},
    {QPalette::LinkVisited, "linkVisited"},
    {QPalette::ToolTipBase, "toolTipBase"},
    {QPalette::ToolTipText, "toolTipText"},
    {QPalette::PlaceholderText, "placeholderText"},
}};

// The roles with a fainter colour of their own when disabled; only these are written to the Quick
// palette's disabled group.
constexpr std::array disabledTextRoles{QPalette::WindowText, QPalette::Text, QPalette::ButtonText};

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

}  // namespace

AppearanceState::AppearanceState(QWindow& window)
    : QObject(&window), m_window(window), m_state(SystemAppearance::instance().state()) {
    connect(&SystemAppearance::instance(), &SystemAppearance::stateChanged, this,
            &AppearanceState::update);
    // Called directly, because update() would return early: m_state already holds the system's
    // value.
    applyPalette();
}

// Forcing the value already shown emits nothing, but it still pins the window against later system
// changes.
void AppearanceState::force(Appearance::State state) {
    m_forced = state;
    update();
}

void AppearanceState::unforce() {
    m_forced.reset();
    update();
}

void AppearanceState::update() {
    // With dark forced while the system goes from light to highContrastLight, this still gives
    // dark and nothing happens; unforce() then takes the window to highContrastLight.
    const auto state = m_forced.value_or(SystemAppearance::instance().state());
    if (state == m_state) return;
    m_state = state;
    applyPalette();
    Q_EMIT stateChanged();
}

// High contrast replaces the platform's primary and window colours with pure black and white and
// draws the Mid and Dark roles in the primary colour, while the other fixed greys go by dark
// alone. So highContrastDark gives white text on a black window with 0x1E1E1E as Base. The state
// unknown counts as neither dark nor high contrast and gets the light palette.
QPalette AppearanceState::paletteFor(Appearance::State state) {
    const bool dark = Appearance::isDark(state);
    const bool contrast = Appearance::isHighContrast(state);
    const QColor primary = contrast ? QColor(dark ? Qt::white : Qt::black)
                                    : SystemStyle::color(SystemStyle::Colour::primary, dark);
    const QColor window = contrast ? QColor(dark ? Qt::black : Qt::white)
                                   : SystemStyle::color(SystemStyle::Colour::windowBackground, dark);
    const QColor accent = SystemStyle::color(SystemStyle::Colour::accent, dark);

    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, const QColor& colour) {
        palette.setColor(QPalette::All, role, colour);
    };
    set(QPalette::Window, window);
    set(QPalette::WindowText, primary);
    set(QPalette::Base, dark ? QColor(0x1E1E1E) : QColor(Qt::white));
    set(QPalette::AlternateBase, dark ? QColor(0x2A2A2A) : QColor(0xF3F3F3));
    set(QPalette::Text, primary);
    set(QPalette::Button, dark ? QColor(0x3A3A3A) : QColor(0xEDEDED));
    set(QPalette::ButtonText, primary);
    set(QPalette::BrightText, Qt::white);
    set(QPalette::Highlight, accent);
    set(QPalette::HighlightedText, Qt::white);
    set(QPalette::Light, dark ? QColor(0x505050) : QColor(Qt::white));
    set(QPalette::Midlight, dark ? QColor(0x454545) : QColor(0xE6E6E6));
    set(QPalette::Mid, contrast ? primary : dark ? QColor(0x303030) : QColor(0xBFBFBF));
    set(QPalette::Dark, contrast ? primary : dark ? QColor(0x1A1A1A) : QColor(0x9A9A9A));
    set(QPalette::Shadow, Qt::black);
    set(QPalette::Link, accent);
    set(QPalette::LinkVisited, accent.darker(120));
    set(QPalette::ToolTipBase, dark ? QColor(0x303030) : QColor(Qt::white));
    set(QPalette::ToolTipText, primary);
    set(QPalette::PlaceholderText, withAlpha(primary, 0.55));
    // Has to follow the calls above: setting a role for QPalette::All also overwrites its disabled
    // colour.
    for (const auto role : disabledTextRoles) {
        palette.setColor(QPalette::Disabled, role, withAlpha(primary, contrast ? 0.6 : 0.4));
    }
    return palette;
}

void AppearanceState::applyPalette() {
    // Any other kind of window keeps its state and signal but has no Quick palette to fill.
    if (!qobject_cast<QQuickWindow*>(&m_window)) return;
    auto* quickPalette = m_window.property("palette").value<QObject*>();
    if (!quickPalette) return;
    const QPalette palette = paletteFor(m_state);
    for (const auto& [role, name] : roleNames) {
        quickPalette->setProperty(name, palette.color(QPalette::Active, role));
    }
    if (auto* disabled = quickPalette->property("disabled").value<QObject*>()) {
        for (const auto role : disabledTextRoles) {
            // Finds the property name that belongs to the role: QPalette::Text matches the fifth
            // pair, so "text" is set on the disabled group.
            for (const auto& [named, name] : roleNames) {
                if (named == role) disabled->setProperty(name, palette.color(QPalette::Disabled, role));
            }
        }
    }
}

}  // namespace tessora::platform
