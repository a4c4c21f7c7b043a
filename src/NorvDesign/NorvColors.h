#pragma once
// The kit's 16 semantic colours, each a light/dark pair from BrandTokens::SemanticColors that
// resolves against an appearance: dark for `dark` and `highContrastDark`, light otherwise
// (`unknown` included). A NorvColors object is the resolved set for one appearance; QML reads
// the one of its item's window as `Norv.colors` (Norv.h), which follows the window's changes.
// Thread: main for the object; the free functions are pure.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

#include "NorvDesign/BrandTokens.h"
#include "platform/ui/Appearance.h"

namespace tessora {

// A colour from 0x00RRGGBB and an opacity (0…1); the top byte is ignored.
QColor colorFromHex(std::uint32_t rgb, double alpha = 1.0);

struct AdaptiveColor {
    std::uint32_t light;
    std::uint32_t dark;

    QColor resolve(platform::Appearance::State state) const;
    friend constexpr bool operator==(const AdaptiveColor&, const AdaptiveColor&) = default;
};

class NorvColors : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor surfaceBg READ surfaceBg NOTIFY changed)
    Q_PROPERTY(QColor surfacePanel READ surfacePanel NOTIFY changed)
    Q_PROPERTY(QColor surfaceElev READ surfaceElev NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY changed)
    Q_PROPERTY(QColor textFaint READ textFaint NOTIFY changed)
    Q_PROPERTY(QColor brand READ brand NOTIFY changed)
    Q_PROPERTY(QColor brandStrong READ brandStrong NOTIFY changed)
    Q_PROPERTY(QColor onBrand READ onBrand NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor focus READ focus NOTIFY changed)
    Q_PROPERTY(QColor cSuccess READ cSuccess NOTIFY changed)
    Q_PROPERTY(QColor cWarning READ cWarning NOTIFY changed)
    Q_PROPERTY(QColor cDanger READ cDanger NOTIFY changed)
public:
    using Field = std::uint32_t BrandTokens::SemanticColors::*;

    static AdaptiveColor adaptive(Field field);
    static bool resolvesDark(platform::Appearance::State state) {
        return platform::Appearance::isDark(state);
    }

    explicit NorvColors(platform::Appearance::State state, QObject* parent = nullptr);

    platform::Appearance::State state() const { return m_state; }
    void setState(platform::Appearance::State state);
    bool dark() const { return resolvesDark(m_state); }

    QColor resolve(Field field) const { return adaptive(field).resolve(m_state); }

    QColor surfaceBg() const { return resolve(&BrandTokens::SemanticColors::surfaceBg); }
    QColor surfacePanel() const { return resolve(&BrandTokens::SemanticColors::surfacePanel); }
    QColor surfaceElev() const { return resolve(&BrandTokens::SemanticColors::surfaceElev); }
    QColor border() const { return resolve(&BrandTokens::SemanticColors::border); }
    QColor borderStrong() const { return resolve(&BrandTokens::SemanticColors::borderStrong); }
    QColor text() const { return resolve(&BrandTokens::SemanticColors::text); }
    QColor textMuted() const { return resolve(&BrandTokens::SemanticColors::textMuted); }
    QColor textFaint() const { return resolve(&BrandTokens::SemanticColors::textFaint); }
    QColor brand() const { return resolve(&BrandTokens::SemanticColors::brand); }
    QColor brandStrong() const { return resolve(&BrandTokens::SemanticColors::brandStrong); }
    QColor onBrand() const { return resolve(&BrandTokens::SemanticColors::onBrand); }
    QColor accent() const { return resolve(&BrandTokens::SemanticColors::accent); }
    QColor focus() const { return resolve(&BrandTokens::SemanticColors::focus); }
    QColor cSuccess() const { return resolve(&BrandTokens::SemanticColors::cSuccess); }
    QColor cWarning() const { return resolve(&BrandTokens::SemanticColors::cWarning); }
    QColor cDanger() const { return resolve(&BrandTokens::SemanticColors::cDanger); }

Q_SIGNALS:
    // Only when the resolved side (light or dark) changes.
    void changed();

private:
    platform::Appearance::State m_state;
};

}  // namespace tessora
