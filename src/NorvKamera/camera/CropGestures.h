#pragma once
// The drag and zoom arithmetic of the crop editor: where the source lies in the view, the manual
// frame a drag or a zoom gives, and the zoom factor of a wheel or pinch (the mirror's too).
// The apply* functions store the result in the active profile as manual framing, once per call.
// Thread: the pure functions any; the apply* ones main. A missing geometry or an empty view
// changes nothing.

#include <optional>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "CameraFraming/FramingGeometry.h"

class QPoint;

namespace tessora {

class AppModel;

struct CropGestures {
    CropGestures() = delete;

    // The source fitted into the view and centred; the whole view while the size is not known.
    static QRectF pictureRect(QSizeF sourceSize, QSizeF viewSize);
    // A source rectangle in view coordinates, for a picture shown at `picture`.
    static QRectF toView(const QRectF& source, QSizeF sourceSize, const QRectF& picture);

    // The crop editor: the crop of `frame` moved by (dx, dy) view points of a picture
    // `pictureWidth` wide, kept inside the source. None without a picture width.
    static std::optional<ManualFrame> editorDrag(const FramingGeometry& geometry,
                                                 const ManualFrame& frame, double pictureWidth,
                                                 double dx, double dy);
    // The crop editor: `frame` zoomed by `factor` around `point` (view points) when the crop
    // shown at `picture` holds it, else around the crop's centre.
    static ManualFrame editorZoom(const FramingGeometry& geometry, const ManualFrame& frame,
                                  const QRectF& picture, double factor, QPointF point);
    // A wheel's zoom factor: 2^d with d = pixel y ÷ 120 when the device gives pixels, else
    // angle y ÷ 1440 (a notch of 120 is a twelfth of a doubling). None for d = 0.
    static std::optional<double> wheelFactor(QPoint pixelDelta, QPoint angleDelta);
    // A pinch's zoom factor.
    static double pinchFactor(double magnification) { return 1 + magnification; }

    // Each writes the profile once, as manual framing with the new frame.
    static void applyEditorDrag(AppModel& model, const QRectF& picture, double dx, double dy);
    static void applyEditorZoom(AppModel& model, const QRectF& picture, double factor,
                                QPointF point);
    // Frames the last detected face by hand at the profile's automatic zoom level; the answer
    // comes on the pipeline queue and changes nothing without a face or once the model is gone.
    static void centerOnFace(AppModel& model);
};

}  // namespace tessora
