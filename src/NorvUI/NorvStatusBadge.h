#pragma once
// The look of a badge kind, for NorvStatusBadge.qml (QML: `NorvBadgeKind`): the colour of its
// text and symbol, the capsule's fill (the colour at 0.14) and 1 px border (at 0.35), and the
// caption font at semibold. Thread: main.

#include <QColor>
#include <QFont>
#include <QtQml/qqmlregistration.h>

#include "NorvUI/NorvLook.h"

namespace tessora::platform {
class SystemStyle;
}

namespace tessora {

class NorvStatusBadge : public NorvLook {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvBadgeKind)
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QColor color READ color NOTIFY lookChanged)
    Q_PROPERTY(QColor fill READ fill NOTIFY lookChanged)
    Q_PROPERTY(QColor border READ border NOTIFY lookChanged)
    Q_PROPERTY(QFont font READ font NOTIFY lookChanged)
public:
    enum Kind { Neutral, Brand, Success, Warning, Danger };
    Q_ENUM(Kind)

    static constexpr double fillOpacity = 0.14;
    static constexpr double borderOpacity = 0.35;

    static NorvColors::Field colorFor(Kind kind);
    static QFont fontFor(const platform::SystemStyle& style);

    explicit NorvStatusBadge(QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);

    QColor color() const { return resolve(colorFor(m_kind)); }
    QColor fill() const { return withOpacity(color(), fillOpacity); }
    QColor border() const { return withOpacity(color(), borderOpacity); }
    QFont font() const { return fontFor(style()); }

Q_SIGNALS:
    void kindChanged();

private:
    Kind m_kind = Neutral;
};

}  // namespace tessora
