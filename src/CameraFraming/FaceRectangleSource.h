#pragma once
// What finds faces and upper bodies in a grey picture for FaceBoxDetector: the Haar cascades in
// the program, a scripted list in tests. Thread: the caller's (the detect queue), one call at a
// time. Both searches may throw FaceDetectionError, which the detector passes on unchanged.

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace tessora {

// One rectangle a search found, in fractions 0 … 1 of the grey picture with the origin at the
// bottom left (y up), and how sure the search is, 0 … 1.
struct FoundRectangle {
    cv::Rect2d box;
    float confidence = 0;

    friend bool operator==(const FoundRectangle&, const FoundRectangle&) = default;
};

class FaceRectangleSource {
public:
    virtual ~FaceRectangleSource() = default;

    // The grey picture is 8-bit, one channel, upright. Results in the order found.
    virtual std::vector<FoundRectangle> faces(const cv::Mat& grey) = 0;
    virtual std::vector<FoundRectangle> upperBodies(const cv::Mat& grey) = 0;
};

}  // namespace tessora
