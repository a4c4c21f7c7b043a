/*
 * Supplies fonts and colours by enum value or by name from two constant tables. The name
 * overloads, which QML can call, turn the string into an enum value, log an unknown one, and hand
 * over to the enum overloads with a fallback. The font family is settled once, in the constructor,
 * while sizes, weights and colours come from the tables.
 */
#include "platform/ui/FirstTime.h"
#include "platform/ui/SystemStyle.h"

#include <QGuiApplication>

#include <array>
#include <string>

#include "base/Log.h"

namespace tessora::platform {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "ui"};

const QString lato = QStringLiteral("Lato");

struct StyleRow {
    const char* name;
    SystemStyle::TextStyle style;
    int pixelSize;
    QFont::Weight weight;
};

// The body row must stay second, because rowFor() falls back to styles[1]. A new TextStyle value
// needs a row here, or it is drawn as body and its name is not found.
constexpr std::array styles{
    StyleRow{"headline", SystemStyle::TextStyle::headline, 13, QFont::DemiBold},
    StyleRow{"body", SystemStyle::TextStyle::body, 13, QFont::Normal},
    StyleRow{"callout", SystemStyle::TextStyle::callout, 12, QFont::Normal},
    StyleRow{"subheadline", SystemStyle::TextStyle::subheadline, 11, QFont::Normal},
    StyleRow{"footnote", SystemStyle::TextStyle::footnote, 10, QFont::Normal},
    StyleRow{"caption", SystemStyle::TextStyle::caption, 10, QFont::Normal},
    StyleRow{"caption2", SystemStyle::TextStyle::caption2, 10, QFont::Normal},
    // the update window's titles
    StyleRow{"title3", SystemStyle::TextStyle::title3, 15, QFont::Normal},
};

// Both colours are written as 0xRRGGBB with no alpha byte; color() makes them opaque.
struct ColourRow {
    const char* name;
    SystemStyle::Colour colour;
    QRgb light;
    QRgb dark;
};

// secondary is derived from primary (55 %), so its row only names it
constexpr std::array colours{
    ColourRow{"primary", SystemStyle::Colour::primary, 0x1F1F1F, 0xF5F5F5},
    ColourRow{"secondary", SystemStyle::Colour::secondary, 0x1F1F1F, 0xF5F5F5},
    ColourRow{"windowBackground", SystemStyle::Colour::windowBackground, 0xFAFAFA, 0x242424},
    ColourRow{"accent", SystemStyle::Colour::accent, 0x3584E4, 0x3584E4},
    ColourRow{"green", SystemStyle::Colour::green, 0x26A269, 0x33D17A},
    ColourRow{"orange", SystemStyle::Colour::orange, 0xE66100, 0xFFA348},
    ColourRow{"red", SystemStyle::Colour::red, 0xE01B24, 0xF66151},
    ColourRow{"yellow", SystemStyle::Colour::yellow, 0xF6D32D, 0xF6D32D},
};

constexpr double secondaryAlpha = 0.55;

// A view that asks for a name the table lacks is a programming error, but one that must not take
// the window down: it is logged once per name.
void logUnknownOnce(const char* what, const QString& name) {
    // The kind is part of the key, so the same wrong name used as a style and as a colour is
    // logged once for each.
    if (firstTime(std::string(what) + ":" + name.toStdString()))
        log.error("unbekannter %{public}s: %{public}s", what, name.toStdString());
}

const StyleRow& rowFor(SystemStyle::TextStyle style) {
    for (const auto& row : styles) {
        if (row.style == style) return row;
    }
    return styles[1];
}

}  // namespace

// The desktop's family is read at construction, so a later change of the desktop font does not
// reach this object.
SystemStyle::SystemStyle(QString family, QObject* parent)
    : QObject(parent), m_family(family.isEmpty() ? desktopFamily() : std::move(family)) {}

QString SystemStyle::monoFamily() const { return QStringLiteral("DejaVu Sans Mono"); }

QString SystemStyle::digitsFamily() const { return lato; }

QString SystemStyle::desktopFamily() {
    const QString family = QGuiApplication::font().family();
    return family.isEmpty() ? lato : family;
}

QFont SystemStyle::font(TextStyle style) const {
    const auto& row = rowFor(style);
    QFont font(m_family);
    // A pixel size, unlike a point size, does not depend on the screen's logical DPI.
    font.setPixelSize(row.pixelSize);
    font.setWeight(row.weight);
    return font;
}

// Swaps only the family, so digits keep the size and weight of the text beside them: headline
// stays 13 pixels and DemiBold.
QFont SystemStyle::digitsFont(TextStyle style) const {
    QFont font = this->font(style);
    font.setFamily(lato);
    return font;
}

QColor SystemStyle::color(Colour colour, bool dark) {
    for (const auto& row : colours) {
        if (row.colour != colour) continue;
        // fromRgb ignores the alpha bits and yields an opaque colour; fromRgba would read the zero
        // top byte as fully transparent.
        QColor value = QColor::fromRgb(dark ? row.dark : row.light);
        // On a dark background secondary is therefore 0xF5F5F5 at 55 % opacity and lets what lies
        // behind show through. Changing primary's values means changing this row's as well.
        if (colour == Colour::secondary) value.setAlphaF(secondaryAlpha);
        return value;
    }
    // A value without a row gives an invalid QColor, which callers can tell by isValid().
    return {};
}

// The match is exact and case-sensitive: "caption2" is found, "Caption2" is not. Nothing is logged
// here, so callers can probe for a name.
std::optional<SystemStyle::TextStyle> SystemStyle::textStyleNamed(const QString& name) {
    for (const auto& row : styles) {
        if (name == QLatin1String(row.name)) return row.style;
    }
    return std::nullopt;
}

std::optional<SystemStyle::Colour> SystemStyle::colourNamed(const QString& name) {
    for (const auto& row : colours) {
        if (name == QLatin1String(row.name)) return row.colour;
    }
    return std::nullopt;
}

QFont SystemStyle::font(const QString& style) const {
    const auto named = textStyleNamed(style);
    if (!named) logUnknownOnce("Textstil", style);
    // The fallback is an enum value, so this reaches the other overload and does not recurse.
    return font(named.value_or(TextStyle::body));
}

QFont SystemStyle::digitsFont(const QString& style) const {
    const auto named = textStyleNamed(style);
    if (!named) logUnknownOnce("Textstil", style);
    return digitsFont(named.value_or(TextStyle::body));
}

QColor SystemStyle::color(const QString& name, bool dark) const {
    const auto named = colourNamed(name);
    if (!named) logUnknownOnce("Farbname", name);
    // An unknown name still follows the dark flag, because the fallback goes through the same
    // table as primary.
    return color(named.value_or(Colour::primary), dark);
}

}  // namespace tessora::platform
