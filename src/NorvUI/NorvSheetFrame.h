#pragma once
// The sizing of a sheet frame (QML: `NorvSheetFrameModel`): its maximum height is the nearest
// `NorvSheet.maxHeight` above it (never below 320), else the fitting of the screen the user
// works on, taken when the frame is made or moves; its height is what the content wants within
// 320 and that maximum. It follows maxHeight being set, changed or reset on any ancestor.
// Thread: main.

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QQuickItem;
Q_MOC_INCLUDE(<QQuickItem>)

namespace tessora {

class NorvSheetFrame : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvSheetFrameModel)
    Q_PROPERTY(QQuickItem* frame READ frame WRITE setFrame NOTIFY frameChanged)
    Q_PROPERTY(qreal naturalHeight READ naturalHeight WRITE setNaturalHeight NOTIFY heightChanged)
    Q_PROPERTY(qreal maxHeight READ maxHeight NOTIFY heightChanged)
    Q_PROPERTY(qreal height READ height NOTIFY heightChanged)
    Q_PROPERTY(qreal minimumHeight READ minimumHeight CONSTANT)
    Q_PROPERTY(qreal minimumWidth READ minimumWidth CONSTANT)
    Q_PROPERTY(qreal idealWidth READ idealWidth CONSTANT)
public:
    explicit NorvSheetFrame(QObject* parent = nullptr);
    ~NorvSheetFrame() override;

    QQuickItem* frame() const;
    void setFrame(QQuickItem* frame);
    qreal naturalHeight() const { return m_naturalHeight; }
    void setNaturalHeight(qreal height);

    qreal maxHeight() const { return m_maxHeight; }
    qreal height() const;
    static qreal minimumHeight();
    static qreal minimumWidth() { return 440; }
    static qreal idealWidth() { return 520; }

Q_SIGNALS:
    void frameChanged();
    void heightChanged();

private:
    // Watches every ancestor's maxHeight and parent, then resolves.
    void watch();
    void resolve();

    QPointer<QQuickItem> m_frame;
    qreal m_naturalHeight = 0;
    qreal m_maxHeight;
    std::vector<QMetaObject::Connection> m_watches;
};

}  // namespace tessora
