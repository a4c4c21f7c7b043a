#pragma once
// The framing card's content (FramingControls.qml, FramingKindPicker.qml): the kind picker
// (whole picture, automatic, by hand), the zoom segments of automatic framing, or the manual
// frame's hint and "Auf Gesicht zentrieren". All state lives in the active profile; each choice
// reads it, changes it and assigns it back once. Thread: main; the face query answers on the
// frame pipeline's queue and goes back to the main thread through AppModel::applyCropRect.

#include <QObject>
#include <QString>
#include <QVariantList>

#include "CameraFraming/FramingMode.h"

namespace tessora {

class AppModel;

class FramingControls final : public QObject {
    Q_OBJECT
    // FramingKindPicker's segments [{value, text}] and the chosen one (Kind's value).
    Q_PROPERTY(QVariantList kindSegments READ kindSegments CONSTANT)
    Q_PROPERTY(int kind READ kindValue NOTIFY changed)
    // The zoom picker, only under automatic framing: [{value, text}] in tight, normal, wide order.
    Q_PROPERTY(bool showsZoom READ showsZoom NOTIFY changed)
    Q_PROPERTY(QVariantList zoomSegments READ zoomSegments CONSTANT)
    Q_PROPERTY(int zoom READ zoomValue NOTIFY changed)
    // Under manual framing: the hint (when one was given) and the centring button.
    Q_PROPERTY(bool showsManual READ showsManual NOTIFY changed)
    Q_PROPERTY(QString manualHint READ manualHint CONSTANT)
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY changed)
    Q_PROPERTY(QString kindTitle READ kindTitle CONSTANT)
    Q_PROPERTY(QString zoomTitle READ zoomTitle CONSTANT)

public:
    // The picker's segments, in this order.
    enum class Kind { off, automatic, manual };

    // `manualHint`: shown under manual framing; empty shows only the button.
    FramingControls(AppModel& model, QString manualHint = {}, QObject* parent = nullptr);

    FramingControls(const FramingControls&) = delete;
    FramingControls& operator=(const FramingControls&) = delete;

    static Kind kindOf(const FramingMode& mode);

    Kind kind() const { return m_kind; }
    int kindValue() const { return static_cast<int>(m_kind); }
    bool showsZoom() const { return m_kind == Kind::automatic; }
    int zoomValue() const { return static_cast<int>(m_zoom); }
    bool showsManual() const { return m_kind == Kind::manual; }
    QString manualHint() const { return m_manualHint; }
    bool showsHint() const { return showsManual() && !m_manualHint.isEmpty(); }
    QVariantList kindSegments() const;
    QVariantList zoomSegments() const;
    QString kindTitle() const;
    QString zoomTitle() const;

    // Off; automatic at the profile's autoZoom; manual with the profile's manualFrame.
    Q_INVOKABLE void chooseKind(int kind);
    // Sets autoZoom and automatic framing at that level, in one assignment.
    Q_INVOKABLE void chooseZoom(int level);
    // Frames the last detected face as automatic framing at the profile's autoZoom would; with
    // no face nothing changes.
    Q_INVOKABLE void centerOnFace();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    const QString m_manualHint;
    Kind m_kind = Kind::automatic;
    ZoomLevel m_zoom = ZoomLevel::normal;
};

}  // namespace tessora
