#pragma once
// The crop editor's picture: the uncropped source picture fitted into the item on black, the
// part the virtual camera sends marked on it (dimming outside, accent border, thirds, the face
// dashed), and the editor's gestures, which write the active profile as manual framing. While on
// screen it counts as a source viewer of the model's hub and as one viewer of the camera.
// Thread: main. Without a model or a picture it draws black and the gestures do nothing.

#include <optional>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tessora {

class AppModel;
class ItemOnScreen;

// Parts of the editor's look, named once.
struct CropOverlayLook {
    double cornerRadius = 6;
    double dimOpacity = 0.55;
    double borderWidth = 2;
    double thirdsOpacity = 0.35;
    double thirdsWidth = 0.5;
    double faceOpacity = 0.8;
    double faceWidth = 1;
    double faceDash = 4;
    double faceGap = 3;
};

class CropOverlay : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The AppModel.
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY accentChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY sourceChanged)
    // Width over height of the source, 16:9 while its size is not known.
    Q_PROPERTY(qreal aspect READ aspect NOTIFY sourceChanged)

public:
    using Look = CropOverlayLook;

    explicit CropOverlay(QQuickItem* parent = nullptr);
    ~CropOverlay() override;

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void setModel(AppModel* model);
    QColor accent() const { return m_accent; }
    void setAccent(QColor accent);
    bool hasImage() const;
    qreal aspect() const;
    bool shown() const { return m_shown; }

    // The gestures of the editor's interaction layer.
    Q_INVOKABLE void drag(qreal dx, qreal dy);
    Q_INVOKABLE void zoom(qreal factor, qreal x, qreal y);
    Q_INVOKABLE void centerOnFace();

    void paint(QPainter* painter) override;
    // What the editor draws: the source picture (may be null) of a `sourceSize` camera frame,
    // the crop and the face in source pixels.
    struct Scene {
        QImage image;
        QSizeF sourceSize;
        QRectF crop;
        std::optional<QRectF> face;
    };
    // The picture and the overlays in a `size` item (the paint and the benchmark).
    static void draw(QPainter& painter, QSizeF size, const Scene& scene, QColor accent,
                     const Look& look = {});

Q_SIGNALS:
    void modelChanged();
    void accentChanged();
    void sourceChanged();


private:
    QRectF picture() const;
    void updateShown();
    void setShown(bool shown);

    QPointer<AppModel> m_model;
    QColor m_accent{0, 122, 255};
    bool m_shown = false;
    // Made last in the constructor, deleted first in the destructor.
    ItemOnScreen* m_onScreen = nullptr;
};

}  // namespace tessora
