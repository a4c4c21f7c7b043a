#pragma once
// One detection step as the frame pipeline runs it: the face boxes of a frame, the brightness of
// up to four faces and of the whole frame, tagged with the frame's size and time. The pipeline
// calls it on its detect queue and applies the result on its own. Thread: the detector's (one
// caller at a time). A failing search counts as a frame without faces; nothing throws.

#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "CameraFraming/FaceBox.h"
#include "CameraFraming/FaceBoxDetector.h"
#include "NorvKamera/camera/LumaMeter.h"
#include "base/PixelBuffer.h"

namespace tessora {

struct FaceDetection {
    std::vector<FaceBox> boxes;
    double frameTime = 0;
    // Measured faces: the box as found and its luma.
    std::vector<std::pair<cv::Rect2d, double>> faceLumas;
    std::optional<double> frameLuma;
    // The frame the boxes are in; a result for another size is not applied.
    cv::Size2d sourceSize;

    static FaceDetection run(FaceBoxDetector& detector, const LumaMeter& meter,
                             const base::PixelBuffer& frame, double frameTime);
};

}  // namespace tessora
