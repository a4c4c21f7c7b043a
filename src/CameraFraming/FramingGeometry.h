#pragma once
// The crop geometry of one camera format: the full crop, face-driven crops and manual frames.
// Built by the pipeline and the app core for the current format; any thread, a plain value.
// make() refuses degenerate sizes and aspects (none); for a geometry it made, every operation
// returns a crop inside the source, even for NaN or out-of-range inputs.

#include <optional>

#include <opencv2/core/types.hpp>

#include "CameraFraming/ManualFrame.h"
#include "CameraFraming/ZoomLevel.h"

namespace tessora {

class FramingGeometry {
public:
    static constexpr double defaultFaceCenterFromTop = 0.42;
    static constexpr double defaultMaxExtraZoom = 1.5;

    // None unless width and height are finite and > 0, aspect finite and > 0, minCropHeight
    // finite and > 0, faceCenterFromTop inside (0, 1) and maxExtraZoom finite. Without
    // minCropHeight it becomes min(max(H ÷ 3, 360), H).
    static std::optional<FramingGeometry> make(cv::Size2d sourceSize, double aspect,
                                               std::optional<double> minCropHeight = std::nullopt,
                                               double faceCenterFromTop = defaultFaceCenterFromTop,
                                               double maxExtraZoom = defaultMaxExtraZoom);

    // The same geometry with another smallest crop height; the pipeline lowers it for manual
    // frames. None under the rules of make().
    std::optional<FramingGeometry> withMinCropHeight(double minCropHeight) const;

    cv::Size2d sourceSize() const { return m_sourceSize; }
    double aspect() const { return m_aspect; }
    double minCropHeight() const { return m_minCropHeight; }
    double faceCenterFromTop() const { return m_faceCenterFromTop; }
    double maxExtraZoom() const { return m_maxExtraZoom; }

    // The largest centred rectangle of the output aspect inside the source.
    cv::Rect2d fullCrop() const { return fullCrop(m_sourceSize, m_aspect); }
    // The same for any source size and aspect, before a geometry is made for them.
    static cv::Rect2d fullCrop(cv::Size2d sourceSize, double aspect);
    // A crop of the output aspect around a centre, never leaving the source, never larger than
    // the full crop and never lower than the minimum crop height.
    cv::Rect2d clampedCrop(double centerX, double centerY, double height) const;
    // The crop that frames a face at a zoom level, the face centre at faceCenterFromTop of the
    // crop height; near an edge it shrinks (up to maxExtraZoom) rather than let the face slide.
    cv::Rect2d desiredCrop(const cv::Rect2d& face, ZoomLevel zoom) const;

    // The largest zoom of a manual frame that still changes the crop.
    double maxZoom() const;
    cv::Rect2d crop(const ManualFrame& frame) const;
    // The frame that describes exactly the crop that crop() yields.
    ManualFrame normalized(const ManualFrame& frame) const;
    // The frame of a crop rectangle, taken as it is (not clamped).
    ManualFrame manualFrameForRect(const cv::Rect2d& rect) const;
    // Zoom by a factor around an anchor in fractions of the current crop (0 … 1 from its left
    // and top edges); the anchor keeps its place in the crop as far as clamping allows.
    ManualFrame zoomed(const ManualFrame& frame, double factor, cv::Point2d anchor) const;
    // Move the crop by fractions of its own size; a positive dx moves it to the left.
    ManualFrame panned(const ManualFrame& frame, double dx, double dy) const;
    ManualFrame manualFrameForFace(ZoomLevel zoom, const cv::Rect2d& face) const;

    friend bool operator==(const FramingGeometry&, const FramingGeometry&) = default;

private:
    FramingGeometry(cv::Size2d sourceSize, double aspect, double minCropHeight,
                    double faceCenterFromTop, double maxExtraZoom)
        : m_sourceSize(sourceSize),
          m_aspect(aspect),
          m_minCropHeight(minCropHeight),
          m_faceCenterFromTop(faceCenterFromTop),
          m_maxExtraZoom(maxExtraZoom) {}

    double fullHeight() const;
    // The lowest crop height: the minimum crop height, or the full crop when that is lower.
    double lowestHeight() const;
    double clampedZoom(double zoom) const;

    cv::Size2d m_sourceSize;
    double m_aspect;
    double m_minCropHeight;
    double m_faceCenterFromTop;
    double m_maxExtraZoom;
};

}  // namespace tessora
