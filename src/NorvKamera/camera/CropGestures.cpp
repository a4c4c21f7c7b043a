/*
 * Turns pointer movement over the shown source picture into manual framing. The pure functions
 * convert between view points and source pixels and leave limits and zooming to FramingGeometry.
 * The apply functions read the geometry and the effective manual frame from the model, run the
 * matching pure function and store its result through storeManual(). Centring on the face works
 * differently: it asks the pipeline for the last face and passes the answer to the model later.
 */
#include "NorvKamera/camera/CropGestures.h"

#include <cmath>
#include <utility>

#include <QPoint>
#include <QPointer>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

constexpr double wheelPixelsPerDoubling = 120;
constexpr double wheelAnglePerDoubling = 1440;

// Edits a copy of the active profile and hands it back in one call, with the frame set both as the
// kept manual frame and as the current framing mode.
void storeManual(AppModel& model, const ManualFrame& frame) {
    Profile profile = model.activeProfile();
    profile.manualFrame = frame;
    profile.framing = FramingMode::manual(frame);
    model.setActiveProfile(std::move(profile));
}

QRectF toQt(const cv::Rect2d& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

QRectF CropGestures::pictureRect(QSizeF sourceSize, QSizeF viewSize) {
    const QRectF view(QPointF(0, 0), viewSize);
    // Written as negated comparisons so that a NaN side also ends here, before the division.
    if (!(sourceSize.width() > 0) || !(sourceSize.height() > 0)) return view;
    // The smaller ratio makes both sides fit: 1920 × 1080 in a 400 × 400 view is limited by the
    // width, is shown as 400 × 225 and starts at y = 87.5.
    const double scale = std::min(viewSize.height() / sourceSize.height(),
                                  viewSize.width() / sourceSize.width());
    const QSizeF shown = sourceSize * scale;
    return {(viewSize.width() - shown.width()) / 2, (viewSize.height() - shown.height()) / 2,
            shown.width(), shown.height()};
}

QRectF CropGestures::toView(const QRectF& source, QSizeF sourceSize, const QRectF& picture) {
    if (!(sourceSize.width() > 0)) return {};
    // One factor serves both axes, which holds for a picture with the source's aspect ratio, as
    // pictureRect() gives it.
    const double k = picture.width() / sourceSize.width();
    return {picture.x() + k * source.x(), picture.y() + k * source.y(), k * source.width(),
            k * source.height()};
}

std::optional<ManualFrame> CropGestures::editorDrag(const FramingGeometry& geometry,
                                                    const ManualFrame& frame,
                                                    double pictureWidth, double dx, double dy) {
    if (!(pictureWidth > 0)) return std::nullopt;
    // Source pixels per view point: a source 1920 wide shown 480 wide gives 4, so a drag of 10
    // points moves the crop by 40 pixels.
    const double perPoint = geometry.sourceSize().width / pictureWidth;
    const cv::Rect2d crop = geometry.crop(frame);
    // The crop's centre moves while its height is passed on as it was, so a drag does not ask for
    // another zoom.
    const cv::Rect2d moved = geometry.clampedCrop(crop.x + crop.width / 2 + dx * perPoint,
                                                  crop.y + crop.height / 2 + dy * perPoint,
                                                  crop.height);
    return geometry.manualFrameForRect(moved);
}

ManualFrame CropGestures::editorZoom(const FramingGeometry& geometry, const ManualFrame& frame,
                                     const QRectF& picture, double factor, QPointF point) {
    const cv::Size2d source = geometry.sourceSize();
    const QRectF shown =
        toView(toQt(geometry.crop(frame)), QSizeF(source.width, source.height), picture);
    // The anchor is a fraction of the crop, not a position: with the crop shown from x = 100 and
    // 200 wide, a pointer at x = 150 gives 0.25.
    cv::Point2d anchor{0.5, 0.5};
    if (shown.width() > 0 && shown.height() > 0 && shown.contains(point)) {
        anchor = {(point.x() - shown.left()) / shown.width(),
                  (point.y() - shown.top()) / shown.height()};
    }
    return geometry.zoomed(frame, factor, anchor);
}

std::optional<double> CropGestures::wheelFactor(QPoint pixelDelta, QPoint angleDelta) {
    // Pixels win as soon as either axis has some, so a purely horizontal pixel scroll gives no
    // zoom. 60 pixels give 2^0.5, about 1.41; one notch of 120 gives 2^(1/12), about 1.06.
    const double d = !pixelDelta.isNull() ? pixelDelta.y() / wheelPixelsPerDoubling
                                          : angleDelta.y() / wheelAnglePerDoubling;
    if (d == 0) return std::nullopt;
    return std::pow(2.0, d);
}

void CropGestures::applyEditorDrag(AppModel& model, const QRectF& picture, double dx,
                                   double dy) {
    const std::optional<FramingGeometry> geometry = model.framingSpace();
    if (!geometry) return;
    if (auto frame = editorDrag(*geometry, model.effectiveManualFrame(), picture.width(), dx, dy))
        storeManual(model, *frame);
}

void CropGestures::applyEditorZoom(AppModel& model, const QRectF& picture, double factor,
                                   QPointF point) {
    const std::optional<FramingGeometry> geometry = model.framingSpace();
    if (!geometry) return;
    storeManual(model, editorZoom(*geometry, model.effectiveManualFrame(), picture, factor, point));
}

void CropGestures::centerOnFace(AppModel& model) {
    const ZoomLevel level = model.activeProfile().autoZoom;
    // One line per question to the pipeline: a frame that never follows a click shows here.
    log.info("Ausschnitt aufs Gesicht: letztes Gesicht erfragt");
    // The answer may come after the model is gone, hence the weak pointer. The zoom level is the
    // one read at the time of the request, even if the profile changes before the answer.
    model.pipeline().requestLastFace(
        [weak = QPointer<AppModel>(&model), level](const std::optional<cv::Rect2d>& face,
                                                   cv::Size2d size) {
            AppModel::applyCropRect(weak, face, level, size.width, size.height);
        });
}

}  // namespace tessora
