#pragma once
// The desktop's appearance: the portal's org.freedesktop.appearance color-scheme (1 = dark, else
// light) and contrast (1 = high), following SettingChanged; without a portal (or with an answer
// of another type than uint32) the application palette decides: a window colour lightness below
// 128 is dark. Qt 6.4 has no QStyleHints::colorScheme. One per process, made on first use as a
// child of the application object; the app calls watchPortal(), tests and shots do not.
// Thread: main.

#include <QColor>
#include <QObject>
#include <QVariant>

#include <optional>

#include "platform/ui/Appearance.h"

namespace tessora::platform {

class PortalSettings;

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    static SystemAppearance& instance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    Appearance::State state() const { return m_state; }

    // Portal values as they came; nullopt or another type counts as no portal.
    void applyColorScheme(const std::optional<QVariant>& value);
    void applyContrast(const std::optional<QVariant>& value);
    void watchPortal();

    static Appearance::State decide(std::optional<uint> colorScheme, std::optional<uint> contrast,
                                    const QColor& paletteWindow);

Q_SIGNALS:
    void stateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SystemAppearance();
    void update();

    std::optional<uint> m_colorScheme;
    std::optional<uint> m_contrast;
    Appearance::State m_state = Appearance::light;
    PortalSettings* m_portal = nullptr;
};

}  // namespace tessora::platform
