#pragma once
// The platform's text styles and colours, with which the panel, the settings, the onboarding and
// the kit's "system font" draw. The family is the desktop's default (Lato where there is none);
// tests and shots pass "Lato". Digits that must not jump (counters, zoom factors) always use Lato,
// whose digits share one advance; monospaced text uses DejaVu Sans Mono. Sizes are pixel sizes.
// Thread: main (the engine's); the host owns the one instance QML sees as `SystemStyle`.
// An unknown style or colour name gives the body style or the primary colour and logs once.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <optional>

namespace tessora::platform {

class SystemStyle : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString digitsFamily READ digitsFamily CONSTANT)
public:
    enum class TextStyle { headline, body, callout, subheadline, footnote, caption, caption2, title3 };
    enum class Colour { primary, secondary, windowBackground, accent, green, orange, red, yellow };

    // An empty family takes the desktop's (`desktopFamily()`).
    explicit SystemStyle(QString family = {}, QObject* parent = nullptr);
    SystemStyle(const SystemStyle&) = delete;
    SystemStyle& operator=(const SystemStyle&) = delete;

    QString family() const { return m_family; }
    QString monoFamily() const;
    QString digitsFamily() const;

    // QGuiApplication::font()'s family, or Lato when it names none.
    static QString desktopFamily();

    QFont font(TextStyle style) const;
    // The style's size and weight in the Lato family, for digits that must keep their places.
    QFont digitsFont(TextStyle style) const;
    static QColor color(Colour colour, bool dark);

    static std::optional<TextStyle> textStyleNamed(const QString& name);
    static std::optional<Colour> colourNamed(const QString& name);

    Q_INVOKABLE QFont font(const QString& style) const;
    Q_INVOKABLE QFont digitsFont(const QString& style) const;
    Q_INVOKABLE QColor color(const QString& name, bool dark) const;

private:
    QString m_family;
};

}  // namespace tessora::platform
