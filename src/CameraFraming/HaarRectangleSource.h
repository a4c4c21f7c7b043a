#pragma once
// The program's face and upper-body search: OpenCV's Haar cascades from opencv-data, loaded once
// in the constructor. A cascade that does not load is logged once (error, naming its path); from
// then on both searches throw FaceDetectionError::cascadeUnavailable. Thread: one caller at a time
// (the detect queue); the classifiers keep scratch state between calls.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/objdetect.hpp>

#include "CameraFraming/FaceDetectionError.h"
#include "CameraFraming/FaceRectangleSource.h"

namespace tessora {

struct HaarParameters {
    std::string faceCascade =
        "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
    std::string upperBodyCascade = "/usr/share/opencv4/haarcascades/haarcascade_upperbody.xml";
    // Smallest face searched, as a fraction of the grey height; keep it at or below the
    // detector's minFaceHeight, which drops smaller faces anyway.
    double minFaceHeight = 0.06;
    double scaleFactor = 1.15;
    int faceNeighbors = 3;
    // Bodies are rarer and fainter; the detector's confidence cut does the rest.
    int upperBodyNeighbors = 1;
    // Haar reports no calibrated confidence: this many grouped raw hits count as certain.
    int certainNeighbors = 6;
};

class HaarRectangleSource final : public FaceRectangleSource {
public:
    explicit HaarRectangleSource(HaarParameters parameters = {});

    HaarRectangleSource(const HaarRectangleSource&) = delete;
    HaarRectangleSource& operator=(const HaarRectangleSource&) = delete;

    std::vector<FoundRectangle> faces(const cv::Mat& grey) override;
    std::vector<FoundRectangle> upperBodies(const cv::Mat& grey) override;

private:
    std::vector<FoundRectangle> search(cv::CascadeClassifier& cascade, const cv::Mat& grey,
                                       int minNeighbors, cv::Size minSize);

    HaarParameters m_parameters;
    cv::CascadeClassifier m_face;
    cv::CascadeClassifier m_upperBody;
    // Set when a cascade did not load: every search throws it.
    std::optional<FaceDetectionError> m_unavailable;
};

}  // namespace tessora
