#pragma once
// The live picture of the application's output: a FrameView on the model's preview hub, 16:9 on
// black, mirrored while `flipped`. While it is shown in a visible window the hub delivers to it
// and it counts as one of the model's viewers (the camera keeps running); hidden, its layer is
// paused and the viewer goes. Thread: main. Nothing fails; without a model it shows nothing.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>


namespace tessora {

class AppModel;
class ItemOnScreen;
class FrameView;

class LiveMirror : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The AppModel (a QObject here, so that QML passes it without knowing the type).
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool flipped READ flipped WRITE setFlipped NOTIFY flippedChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY
                   cornerRadiusChanged)

public:
    explicit LiveMirror(QQuickItem* parent = nullptr);
    ~LiveMirror() override;

    AppModel* model() const;
    void setModel(AppModel* model);
    QObject* modelObject() const;
    void setModelObject(QObject* model);
    bool flipped() const;
    void setFlipped(bool flipped);
    qreal cornerRadius() const;
    void setCornerRadius(qreal radius);

    // Whether the hub delivers to it and the model counts it.
    bool shown() const { return m_shown; }
    FrameView& frameView() const { return *m_view; }

Q_SIGNALS:
    void modelChanged();
    void flippedChanged();
    void cornerRadiusChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // Follows the item's effective visibility and its window's.
    void updateShown();
    void setShown(bool shown);

    FrameView* m_view;
    QPointer<AppModel> m_model;
    bool m_shown = false;
    // Made last in the constructor, deleted first in the destructor.
    ItemOnScreen* m_onScreen = nullptr;
};

}  // namespace tessora
