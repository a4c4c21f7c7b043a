// The light's radial blend: fully lit at the face, untouched beyond the outer radius, linear
// between, the same in the four-pixel blocks and in a row's remainder.
#include "NorvKamera/camera/FaceLight.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {
namespace {

TEST(BlendRadialTest, WeighsByTheDistanceOfEachPixelCentre) {
    // 37 columns: two blocks of 16 and a remainder of 5.
    cv::Mat under(9, 37, CV_8UC4, cv::Scalar(0, 0, 0, 200));
    const cv::Mat over(9, 37, CV_8UC4, cv::Scalar(200, 100, 40, 255));
    const cv::Point2d centre(18.5, 4.5);  // the centre of pixel (18, 4)
    blendRadial(under, over, centre, 4, 14);
    for (int y = 0; y < under.rows; ++y) {
        for (int x = 0; x < under.cols; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const double distance = std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y);
            const double weight = std::clamp((14 - distance) / 10, 0.0, 1.0);
            const cv::Vec4b pixel = under.at<cv::Vec4b>(y, x);
            EXPECT_NEAR(pixel[0], 200 * weight, 1);
            EXPECT_NEAR(pixel[1], 100 * weight, 1);
            EXPECT_NEAR(pixel[2], 40 * weight, 1);
            EXPECT_EQ(pixel[3], 200) << "alpha stays";
        }
    }
}

TEST(LightFaceTest, LightsTheFaceOfAPartWhereverThePartLies) {
    // The same face, once in a whole picture and once in a part that starts at (50, 20).
    const cv::Rect2d face(80, 40, 20, 20);
    cv::Mat whole(120, 200, CV_8UC4, cv::Scalar(60, 60, 60, 255));
    Image wholeImage{whole, {0, 0}, whole.size()};
    lightFace(wholeImage, face, 1, false);
    const cv::Mat other(120, 200, CV_8UC4, cv::Scalar(60, 60, 60, 255));
    cv::Mat part = other(cv::Rect(50, 20, 150, 100));
    Image partImage{part, {50, 20}, {200, 120}};
    lightFace(partImage, face, 1, false);
    EXPECT_EQ(cv::norm(whole(cv::Rect(50, 20, 150, 100)), part, cv::NORM_INF), 0);
    EXPECT_GT(whole.at<cv::Vec4b>(50, 90)[1], 80) << "the face is lit";
    EXPECT_EQ(whole.at<cv::Vec4b>(110, 190)[1], 60) << "far from it nothing changes";
}

}  // namespace
}  // namespace tessora
