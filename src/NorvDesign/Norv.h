#pragma once
// `Norv.colors`: the kit's colours for the item they are read on, resolved against the
// appearance of the item's window (the platform's Appearance) and following its changes, also
// when the item moves to another window. Thread: main.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class NorvColors;
class NorvAttached;

class Norv : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Norv is only an attached property")
    QML_ATTACHED(tessora::NorvAttached)
public:
    static NorvAttached* qmlAttachedProperties(QObject* object);
};

class NorvAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(tessora::NorvColors* colors READ colors CONSTANT)
    Q_MOC_INCLUDE("NorvDesign/NorvColors.h")
public:
    explicit NorvAttached(QObject* attachee);

    NorvColors* colors() const { return m_colors; }

private:
    NorvColors* m_colors;
};

}  // namespace tessora
