#pragma once
// Finds the faces in a camera frame, or upper bodies when no face is large enough, as FaceBox
// values in frame pixels for the framer and the face-brightness measurement. The pipeline owns
// one and calls detect on its detect queue. Thread: one caller at a time (scratch pictures are
// kept between calls). detect throws what the rectangle source throws (FaceDetectionError).

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "CameraFraming/FaceBox.h"
#include "CameraFraming/FaceRectangleSource.h"
#include "base/PixelBuffer.h"

namespace tessora {

// How a stored frame must be turned for the people in it to stand upright. Boxes always come
// back in the stored frame's pixels.
enum class ImageOrientation {
    up,     // upright as stored
    right,  // stored a quarter turn counter-clockwise: turned clockwise for the search
    down,   // stored upside down
    left,   // stored a quarter turn clockwise: turned counter-clockwise for the search
};

class FaceBoxDetector {
public:
    // The grey picture the search sees is at most this high (upright); at that height the
    // smallest accepted face (6 %) is the face cascade's 24 px window.
    static constexpr int greyHeight = 400;

    // Whether upper bodies are searched when no face qualifies.
    bool detectUpperBody = true;
    // The smallest face height accepted, as a fraction of the frame height.
    double minFaceHeight = 0.06;

    // Searches with the Haar cascades of opencv-data.
    FaceBoxDetector();
    explicit FaceBoxDetector(std::unique_ptr<FaceRectangleSource> source);
    ~FaceBoxDetector();

    FaceBoxDetector(const FaceBoxDetector&) = delete;
    FaceBoxDetector& operator=(const FaceBoxDetector&) = delete;

    // Faces of at least minFaceHeight, in the order the source found them; else, when enabled,
    // the upper bodies with a confidence of at least 0.5. An empty frame has no boxes.
    std::vector<FaceBox> detect(const base::PixelBuffer& frame,
                                ImageOrientation orientation = ImageOrientation::up);

private:
    const cv::Mat& uprightGrey(const base::PixelBuffer& frame, ImageOrientation orientation);

    std::unique_ptr<FaceRectangleSource> m_source;
    // Reused from frame to frame, so a steady camera format allocates nothing.
    cv::Mat m_grey;
    cv::Mat m_scaled;
    cv::Mat m_equalized;
    cv::Mat m_turned;
};

}  // namespace tessora
