#pragma once
// What the frame pipeline measured of the latest frames: crops, face, brightness, frame rate,
// sink counts and the compositor's figures. The pipeline fills one record and hands copies to the
// app core at most four times a second; the readiness hints read it.
// Any thread, a plain value; a field that a frame does not write keeps its last value.

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core/types.hpp>

#include "CameraFraming/CropQuality.h"

namespace tessora {

struct PipelineStats {
    // Captured width and height; zero before the first frame.
    cv::Size2d sourceSize;
    // The crop actually rendered, after the camera effect widened it.
    cv::Rect2d crop;
    // The crop the framing mode chose, before widening.
    cv::Rect2d framedCrop;
    cv::Rect2d fullCrop;
    // The rendered crop against the output height.
    std::optional<CropQuality> quality;
    // The automatic framer follows a face.
    bool tracking = false;
    // The face rectangle estimated from the last tracked face, in source pixels.
    std::optional<cv::Rect2d> face;
    std::optional<double> faceLuma;
    std::optional<double> frameLuma;
    // The light's exposure of this frame in stops; 0 while the light is off.
    double lightEV = 0;
    // Frames sent within the last second.
    double fps = 0;
    // Smoothed milliseconds from a frame's arrival until it was sent.
    double processingMs = 0;
    bool autoAway = false;
    // Sample buffers the sink accepted and refused since start; both only grow.
    std::int64_t sentToSink = 0;
    std::int64_t droppedAtSink = 0;
    // A background layer is set on the compositor.
    bool background = false;
    double maskMs = 0;
    double masksPerSecond = 0;
    double maskAgeMs = 0;
    // Empty without a background layer, else "fast", "balanced" or "accurate".
    std::string maskQuality;
    // Frames the background video delivered within the last second; 0 without a video.
    std::int64_t videoFramesPerSecond = 0;
    // The crop is being widened for the system's camera effects (the widening's blend is above 0).
    bool systemEffect = false;
    // The frame went the figure path.
    bool figure = false;

    friend bool operator==(const PipelineStats&, const PipelineStats&) = default;
};

}  // namespace tessora
