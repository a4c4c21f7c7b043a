/*
 * Maps a privacy mode to its symbol name and keeps one mode as state that QML can bind to, with
 * text and symbol derived from it on reading.
 */
#include "NorvKamera/panel/PrivacyBadge.h"

namespace tessora {

QString privacySymbol(PrivacyMode mode) {
    switch (mode) {
    case PrivacyMode::live: return QStringLiteral("video");
    case PrivacyMode::frozen: return QStringLiteral("pause");
    case PrivacyMode::away: return QStringLiteral("cup.and.saucer");
    case PrivacyMode::black: return QStringLiteral("video.slash");
    }
    return {};
}

PrivacyBadgeLook::PrivacyBadgeLook(QObject* parent) : QObject(parent) {}

void PrivacyBadgeLook::setMode(PrivacyMode mode) {
    // One signal serves all the properties, so setting the same mode again must not wake their
    // bindings.
    if (mode == m_mode) return;
    m_mode = mode;
    Q_EMIT modeChanged();
}

void PrivacyBadgeLook::setModeValue(int mode) {
    // The value is used as an index, so allPrivacyModes has to list the modes in enum order; -1
    // becomes live.
    const bool known = mode >= 0 && mode < static_cast<int>(allPrivacyModes.size());
    setMode(known ? allPrivacyModes[static_cast<std::size_t>(mode)] : PrivacyMode::live);
}

QString PrivacyBadgeLook::text() const { return shown() ? title(m_mode) : QString(); }

QString PrivacyBadgeLook::symbol() const { return shown() ? privacySymbol(m_mode) : QString(); }

}  // namespace tessora
