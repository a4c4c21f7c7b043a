#pragma once
// What the mirror's zoom bar shows and does: the two buttons' states, the slider's range and
// value in the mapping of the current framing, the zoom text ("1,5×" or the level's title) and
// the accessible value (AppModel::zoomLabel); every action goes to the model's zoom operations.
// Thread: main. `changed` fires when the profile or the camera size may have moved the zoom.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class AppModel;

class MirrorZoomModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The AppModel.
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool canZoomIn READ canZoomIn NOTIFY changed)
    Q_PROPERTY(bool canZoomOut READ canZoomOut NOTIFY changed)
    Q_PROPERTY(qreal sliderMaximum READ sliderMaximum NOTIFY changed)
    Q_PROPERTY(qreal sliderValue READ sliderValue NOTIFY changed)
    Q_PROPERTY(QString zoomText READ zoomText NOTIFY changed)
    Q_PROPERTY(QString zoomLabel READ zoomLabel NOTIFY changed)

public:
    explicit MirrorZoomModel(QObject* parent = nullptr);

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void setModel(AppModel* model);

    bool canZoomIn() const;
    bool canZoomOut() const;
    qreal sliderMaximum() const;
    qreal sliderValue() const;
    QString zoomText() const;
    QString zoomLabel() const;

    // The buttons and the arrow keys: one stop or level.
    Q_INVOKABLE void step(int n);
    // The slider moved to `v`: a factor in 0.05 steps, or a level.
    Q_INVOKABLE void slide(qreal v);
    // The accessible slider was set to `v`: one step towards it, or nothing.
    Q_INVOKABLE void accessibleSet(qreal v);
    // Whether the pointer lies over `item` now: the hover state of a mirror that appears under
    // a pointer that has not moved yet.
    Q_INVOKABLE bool containsCursor(QQuickItem* item) const;

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    QPointer<AppModel> m_model;
};

}  // namespace tessora
