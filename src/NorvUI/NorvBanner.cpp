/*
 * Maps a banner kind to a symbol name and a semantic colour field, and builds the title font on
 * the shared style. The colour stays a field here, so the base class can resolve it against
 * whatever colours are in use.
 */
#include "NorvUI/NorvBanner.h"

#include "platform/ui/SystemStyle.h"

namespace tessora {

using Semantic = BrandTokens::SemanticColors;

QString NorvBanner::symbolFor(Kind kind) {
    switch (kind) {
    case Info: return QStringLiteral("info.circle.fill");
    case Success: return QStringLiteral("checkmark.circle.fill");
    case Warning: return QStringLiteral("exclamationmark.triangle.fill");
    case Error: return QStringLiteral("xmark.octagon.fill");
    }
    return {};
}

NorvColors::Field NorvBanner::tintFor(Kind kind) {
    switch (kind) {
    case Info: return &Semantic::brand;
    case Success: return &Semantic::cSuccess;
    case Warning: return &Semantic::cWarning;
    case Error: return &Semantic::cDanger;
    }
    return &Semantic::brand;
}

NorvBanner::NorvBanner(QObject* parent) : NorvLook(parent) {
    // Tint, fill and border notify through lookChanged, so a new kind must raise it too or their
    // bindings would keep the old colour.
    connect(this, &NorvBanner::kindChanged, this, &NorvLook::lookChanged);
}

QFont NorvBanner::titleFont() const {
    QFont font = style().font(platform::SystemStyle::TextStyle::body);
    font.setWeight(QFont::DemiBold);
    return font;
}

void NorvBanner::setKind(Kind kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    Q_EMIT kindChanged();
}

}  // namespace tessora
