#pragma once
// The base of the kit's look objects (banner and badge kinds, button styles): they take the
// item's `Norv.colors` and the platform's `SystemStyle` and emit lookChanged whenever those
// change, so QML binds their colours and fonts and nothing else. Without colours they resolve
// light; without a style they use the desktop's family. Thread: main.

#include <QColor>
#include <QObject>
#include <QPointer>

#include "NorvDesign/NorvColors.h"

namespace tessora::platform {
class SystemStyle;
}

namespace tessora {

class NorvLook : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::NorvColors* colors READ colors WRITE setColors NOTIFY lookChanged)
    Q_PROPERTY(QObject* systemStyle READ systemStyle WRITE setSystemStyle NOTIFY lookChanged)
public:
    explicit NorvLook(QObject* parent = nullptr);

    NorvColors* colors() const { return m_colors; }
    void setColors(NorvColors* colors);
    QObject* systemStyle() const;
    void setSystemStyle(QObject* style);
    const platform::SystemStyle& style() const;

    // A field of the colours in use.
    QColor resolve(NorvColors::Field field) const;
    static QColor withOpacity(QColor colour, double opacity);

Q_SIGNALS:
    void lookChanged();

private:
    QPointer<NorvColors> m_colors;
    QMetaObject::Connection m_connection;
    QPointer<platform::SystemStyle> m_style;
};

}  // namespace tessora
