#pragma once
// Automatic framing: fed the face boxes of each detection, it glides a virtual crop toward the
// crop that frames the tracked face, ignores small moves, holds a lost face for a while and
// drifts back to the whole picture when it stays away. Owned by the frame pipeline.
// Thread: pipeline queue (a plain value, no lock). Nothing fails; all fields are open.

#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "CameraFraming/FaceBox.h"
#include "CameraFraming/FramingGeometry.h"
#include "CameraFraming/ZoomLevel.h"

namespace tessora {

struct AutoFramer {
    struct Options {
        // Centre offset, as a fraction of the target crop height, that starts following.
        double deadZone = 0.07;
        // Height change, as a fraction of the target crop height, that starts following.
        double sizeDeadZone = 0.18;
        // Change between two desired crops, as a fraction of the target height, that ends it.
        double restThreshold = 0.012;
        // Seconds the crop takes to settle on a face target.
        double settleTime = 1.2;
        // Seconds a lost face is held before the framer gives up.
        double holdTime = 2.0;
        // Seconds the crop takes to settle back on the whole picture.
        double releaseSettleTime = 3.0;
        // Jump without motion to the first face ever seen.
        bool snapOnFirstFace = true;
        // Largest centre distance, in tracked face widths, for a box to be the same face.
        double matchDistance = 1.2;

        friend bool operator==(const Options&, const Options&) = default;
    };

    // Centre x, centre y and height of a crop in source pixels, or their rates per second.
    struct Vector {
        double x = 0;
        double y = 0;
        double height = 0;

        friend bool operator==(const Vector&, const Vector&) = default;
    };

    AutoFramer(FramingGeometry geometry, ZoomLevel zoom);
    AutoFramer(FramingGeometry geometry, ZoomLevel zoom, Options options);

    // Back to the initial state (centred on the full crop), with a new geometry when given;
    // zoom and options stay.
    void reset(std::optional<FramingGeometry> newGeometry = std::nullopt);
    // A tracked face moves its target to the new level at once; the crop then glides there.
    void setZoom(ZoomLevel level);
    // The boxes of one detection at `time` (seconds on the frames' clock).
    void update(const std::vector<FaceBox>& boxes, double time);
    // One step of the spring toward the target; returns the crop to render.
    cv::Rect2d advance(double time);
    // The crop of the current position, without moving.
    cv::Rect2d currentCrop() const;
    // The target as a rectangle of the output aspect, not clamped to the source.
    cv::Rect2d targetCrop() const;

    FramingGeometry geometry;
    ZoomLevel zoom;
    Options options;
    // The face rectangle last matched, already turned into a face by FaceBox::faceRect.
    std::optional<cv::Rect2d> trackedFace;
    // The last detection matched a face.
    bool isTracking = false;
    Vector position;
    Vector velocity;
    Vector target;
    std::optional<double> lastSeen;
    std::optional<double> lastAdvance;
    // The face was given up and the target is the whole picture again.
    bool released = false;
    // The target follows every new desired crop until two of them barely differ.
    bool following = false;
    // The desired crop of the previous matched detection.
    std::optional<Vector> lastDesired;
};

}  // namespace tessora
