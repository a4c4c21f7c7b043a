#pragma once
// The three button styles, for NorvButton.qml: primary (filled in the strong brand colour, the
// one main action of a view), secondary (outlined) and ghost (bare text). From the style and the
// button's pressed and enabled states come the label's font and colour, the background's fill
// and border, the paddings, the minimum height and the opacity: only the primary dims while
// pressed (0.82); a disabled button draws at 0.45 whatever else holds. Thread: main.

#include <QColor>
#include <QFont>
#include <QtQml/qqmlregistration.h>

#include "NorvUI/NorvLook.h"

namespace tessora {

class NorvButtonStyle : public NorvLook {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY lookChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY lookChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY lookChanged)
    Q_PROPERTY(QFont font READ font NOTIFY lookChanged)
    Q_PROPERTY(QColor labelColor READ labelColor NOTIFY lookChanged)
    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY lookChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth NOTIFY lookChanged)
    Q_PROPERTY(qreal radius READ radius CONSTANT)
    Q_PROPERTY(qreal horizontalPadding READ horizontalPadding NOTIFY lookChanged)
    Q_PROPERTY(qreal verticalPadding READ verticalPadding NOTIFY lookChanged)
    Q_PROPERTY(qreal minimumHeight READ minimumHeight NOTIFY lookChanged)
    Q_PROPERTY(qreal opacity READ opacity NOTIFY lookChanged)
public:
    enum Kind { Primary, Secondary, Ghost };
    Q_ENUM(Kind)

    struct Metrics {
        QFont::Weight weight;
        qreal horizontalPadding;
        qreal verticalPadding;
        // 0: none
        qreal minimumHeight;
    };
    static Metrics metrics(Kind kind);
    static qreal opacityFor(Kind kind, bool pressed, bool enabled);
    static NorvColors::Field labelFieldFor(Kind kind, bool pressed);

    explicit NorvButtonStyle(QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    QFont font() const;
    QColor labelColor() const { return resolve(labelFieldFor(m_kind, m_pressed)); }
    // Transparent where the style has none.
    QColor fillColor() const;
    QColor borderColor() const;
    qreal borderWidth() const { return m_kind == Secondary ? 1 : 0; }
    qreal radius() const;
    qreal horizontalPadding() const { return metrics(m_kind).horizontalPadding; }
    qreal verticalPadding() const { return metrics(m_kind).verticalPadding; }
    qreal minimumHeight() const { return metrics(m_kind).minimumHeight; }
    qreal opacity() const { return opacityFor(m_kind, m_pressed, m_enabled); }

private:
    Kind m_kind = Primary;
    bool m_pressed = false;
    bool m_enabled = true;
};

}  // namespace tessora
