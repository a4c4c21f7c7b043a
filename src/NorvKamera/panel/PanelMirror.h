#pragma once
// The panel's live mirror and what the picture takes directly: a drag moves a manual frame, a
// wheel or pinch zooms (also from framing off), a double-click frames the last face; with
// automatic framing the picture takes none of them. Also the overlays' inputs (hints, privacy
// badge, interpreter badge or the setup caption, the figure button). The welcome window's setup
// views use it too. Thread: main; the face query answers on the pipeline queue and comes back
// through the model.

#include <optional>

#include <QObject>

#include "CameraFraming/FramingGeometry.h"

namespace tessora {

class AppModel;
class HintList;
class UebersetzenAbzeichen;

class PanelMirror final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* app READ app CONSTANT)
    Q_PROPERTY(QObject* hints READ hintsObject CONSTANT)
    Q_PROPERTY(QObject* abzeichen READ abzeichenObject CONSTANT)
    Q_PROPERTY(bool setupDone READ setupDone NOTIFY changed)
    Q_PROPERTY(bool flipped READ flipped NOTIFY changed)
    Q_PROPERTY(bool interactive READ interactive NOTIFY changed)
    Q_PROPERTY(bool canDrag READ canDrag NOTIFY changed)
    Q_PROPERTY(bool figureActive READ figureActive NOTIFY changed)
    Q_PROPERTY(int privacy READ privacyValue NOTIFY changed)

public:
    // The frame after a drag of (dx, dy) on a mirror of that size: the horizontal move is the
    // other way round on a flipped mirror. None for an empty mirror.
    static std::optional<ManualFrame> dragged(const FramingGeometry& geometry,
                                              const ManualFrame& frame, double dx, double dy,
                                              double width, double height, bool flipped);

    explicit PanelMirror(AppModel& model, QObject* parent = nullptr);
    ~PanelMirror() override;

    PanelMirror(const PanelMirror&) = delete;
    PanelMirror& operator=(const PanelMirror&) = delete;

    QObject* app() const;
    HintList& hints() { return *m_hints; }
    QObject* hintsObject() const;
    QObject* abzeichenObject() const;
    // The camera setup is complete; the setup caption shows until then.
    bool setupDone() const { return m_setupDone; }
    bool flipped() const { return m_flipped; }
    // The framing is not automatic: the picture takes drags, zooms and double-clicks.
    bool interactive() const { return m_interactive; }
    bool canDrag() const { return m_canDrag; }
    bool figureActive() const { return m_figureActive; }
    int privacyValue() const { return m_privacy; }

    Q_INVOKABLE void drag(double dx, double dy, double width, double height);
    Q_INVOKABLE void zoom(double factor, double x, double y, double width, double height);
    Q_INVOKABLE void doubleClick();
    Q_INVOKABLE void setzeRuhelage();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    HintList* m_hints;
    UebersetzenAbzeichen* m_abzeichen;
    bool m_setupDone = false;
    bool m_flipped = true;
    bool m_interactive = false;
    bool m_canDrag = false;
    bool m_figureActive = false;
    int m_privacy = 0;
};

}  // namespace tessora
