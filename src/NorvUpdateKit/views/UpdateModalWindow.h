#pragma once
// One window of the update dialogs: a view of Tessora.NorvUpdateKit in an application-modal
// window with a title and a close button only, fixed to the view's size and centred. It ends
// once (finished()): when the view's answer calls end(), when the user closes it, or when
// endSheetsAndModals ends the kit's windows. Private to the window presenter. Thread: main.

#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace tessora::update {

class UpdateModalWindow : public QObject {
    Q_OBJECT
public:
    struct Params {
        // Shown in the window's decoration.
        QString title;
        // A type of Tessora.NorvUpdateKit ("UpdateOfferView").
        QString viewType;
        // The view's model, which the window takes over (also when it fails to open); it
        // outlives the view.
        QObject* model = nullptr;
        // The view's required property that receives the model.
        QString modelProperty;
    };

    // Shown and activated; none (logged) when the view does not load.
    static std::unique_ptr<UpdateModalWindow> open(QQmlEngine& engine, Params params);
    ~UpdateModalWindow() override;

    // Hides the window and reports finished(), once.
    void end();
    bool ended() const { return m_ended; }
    QQuickWindow* window() const { return m_window.get(); }

Q_SIGNALS:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UpdateModalWindow() = default;
    void fitToContent();
    // Centred on m_centre.
    void place();
    void finish();

    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
    std::shared_ptr<void> m_registration;
    // Where the window is centred, once placed, and the position it was last given.
    bool m_placed = false;
    QPoint m_centre;
    QPoint m_placedAt;
    bool m_ended = false;
};

}  // namespace tessora::update
