/*
 * Maps a badge kind to a pointer to one of the semantic colour members, and derives the badge font
 * from the system's caption style. A changed kind emits kindChanged, which the constructor passes
 * on as lookChanged, so bindings on the colours and the font are read again.
 */
#include "NorvUI/NorvStatusBadge.h"

#include "platform/ui/SystemStyle.h"

namespace tessora {

using Semantic = BrandTokens::SemanticColors;

NorvColors::Field NorvStatusBadge::colorFor(Kind kind) {
    switch (kind) {
    case Neutral: return &Semantic::textMuted;
    case Brand: return &Semantic::brand;
    case Success: return &Semantic::cSuccess;
    case Warning: return &Semantic::cWarning;
    case Danger: return &Semantic::cDanger;
    }
    // Reached only with a value outside the enum.
    return &Semantic::textMuted;
}

QFont NorvStatusBadge::fontFor(const platform::SystemStyle& style) {
    QFont font = style.font(platform::SystemStyle::TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    return font;
}

NorvStatusBadge::NorvStatusBadge(QObject* parent) : NorvLook(parent) {
    connect(this, &NorvStatusBadge::kindChanged, this, &NorvLook::lookChanged);
}

void NorvStatusBadge::setKind(Kind kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    Q_EMIT kindChanged();
}

}  // namespace tessora
