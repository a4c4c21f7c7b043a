#pragma once
// The size of a platform control, set on it with the attached `ControlSize.size`
// (`ControlSize.size: ControlSize.Small`); the control binds its text size and height to
// `ControlSize.textSize` and `ControlSize.height`. Regular is 13 px text at 24 px, small 11 at 20,
// mini 9 at 16. (SystemStyle is a singleton instance, and QML gives singletons no attached
// properties, so the size has a type of its own.) Thread: main.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora::platform {

class ControlSizeAttached;

class ControlSize : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ControlSize is only an attached property")
    QML_ATTACHED(tessora::platform::ControlSizeAttached)
public:
    enum Size { Regular, Small, Mini };
    Q_ENUM(Size)

    struct Metrics {
        int textSize;
        int height;
    };
    static Metrics metrics(Size size);

    static ControlSizeAttached* qmlAttachedProperties(QObject* object);
};

class ControlSizeAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::platform::ControlSize::Size size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(int textSize READ textSize NOTIFY sizeChanged)
    Q_PROPERTY(int height READ height NOTIFY sizeChanged)
    QML_ANONYMOUS
public:
    explicit ControlSizeAttached(QObject* parent) : QObject(parent) {}

    ControlSize::Size size() const { return m_size; }
    void setSize(ControlSize::Size size);
    int textSize() const { return ControlSize::metrics(m_size).textSize; }
    int height() const { return ControlSize::metrics(m_size).height; }

Q_SIGNALS:
    void sizeChanged();

private:
    ControlSize::Size m_size = ControlSize::Regular;
};

}  // namespace tessora::platform
