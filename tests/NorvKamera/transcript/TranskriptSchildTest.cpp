// The transcript badge: where the plate lies for the frame sizes that matter, its pixels over a
// grey frame, and the one-entry cache (same pixels, nothing drawn anew).

#include "NorvKamera/transcript/TranskriptSchild.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include "NorvKamera/camera/ImageComposite.h"
#include "TranskriptTestHilfe.h"

namespace tessora {
namespace {

using transkript_test::qtApp;

// Over a mid-grey frame, as the frame pipeline's output stage composites it.
cv::Mat ueberGrau(const Image& ebene, int w, int h) {
    cv::Mat bild(h, w, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    compositeOver(ebene, bild);
    return bild;
}

TEST(TranskriptSchildTest, ThePlateKeepsInsideTheCentredFourByThreeArea) {
    qtApp();
    struct Fall {
        const char* name;
        int w;
        int h;
        bool rechts;
        int m;
        int hoehe;
        int links;  // -1: check the right edge instead
        int rechtsAbstand;
    };
    const std::vector<Fall> faelle{
        {"1280x720 left", 1280, 720, false, 29, 43, 189, -1},
        {"1280x720 right", 1280, 720, true, 29, 43, -1, 189},
        {"640x480 is already 4:3", 640, 480, false, 19, 29, 19, -1},
        {"portrait: the safe width is the frame's", 720, 1280, false, 51, 77, 51, -1},
        {"100 high: the minimum height", 400, 100, false, 4, 12, 137, -1},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        TranskriptSchild schild;
        const auto bild = schild.bild(fall.w, fall.h, fall.rechts);
        ASSERT_TRUE(bild);
        EXPECT_EQ(bild->pixels.type(), CV_8UC4);
        EXPECT_EQ(bild->extent, cv::Size(fall.w, fall.h));
        EXPECT_EQ(bild->origin.y, fall.m);
        EXPECT_EQ(bild->pixels.rows, fall.hoehe);
        if (fall.links >= 0) {
            EXPECT_EQ(bild->origin.x, fall.links);
        }
        if (fall.rechtsAbstand >= 0) {
            EXPECT_EQ(fall.w - (bild->origin.x + bild->pixels.cols), fall.rechtsAbstand);
        }
    }
}

TEST(TranskriptSchildTest, TheCapsuleIsDarkWithARedDotOverAnUnchangedFrame) {
    qtApp();
    TranskriptSchild schild;
    const auto ebene = schild.bild(1280, 720, false);
    ASSERT_TRUE(ebene);
    const cv::Mat bild = ueberGrau(*ebene, 1280, 720);
    const auto px = [&](int x, int y) { return bild.at<cv::Vec4b>(y, x); };
    const int w = ebene->pixels.cols;
    // Outside the capsule, and in its rounded corner, the grey stays.
    EXPECT_EQ(px(188, 50), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(px(300, 28), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(px(300, 72), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(px(189, 29), cv::Vec4b(128, 128, 128, 255));
    // The plate: 72 % black over grey, between dot and text and at the right end.
    const cv::Vec4b platte = px(189 + 14 + 15 + 5, 29 + 3);
    EXPECT_NEAR(platte[0], 36, 2);
    EXPECT_NEAR(platte[2], 36, 2);
    EXPECT_NEAR(px(189 + w - 25, 29 + 40)[1], 36, 2);
    // The dot: 15 px at 14 px from the plate's left edge, centred on its height.
    const cv::Vec4b punkt = px(189 + 14 + 7, 29 + 21);
    EXPECT_GT(punkt[2], 200);
    EXPECT_LT(punkt[1], 90);
    EXPECT_LT(punkt[0], 90);
    // White text somewhere on the middle row after the dot.
    int hell = 0;
    for (int x = 189 + 14 + 15 + 11; x < 189 + w - 14; ++x) hell += px(x, 29 + 21)[1] > 200 ? 1 : 0;
    EXPECT_GT(hell, 3);
}

TEST(TranskriptSchildTest, RepeatedFramesGetTheCachedPixelsAndTheOtherSideDrawsAnew) {
    qtApp();
    TranskriptSchild schild;
    const auto erstes = schild.bild(1280, 720, false);
    const auto zweites = schild.bild(1280, 720, false);
    ASSERT_TRUE(erstes && zweites);
    EXPECT_EQ(erstes->pixels.data, zweites->pixels.data);
    EXPECT_EQ(schild.zeichnungen(), 1);

    const auto rechts = schild.bild(1280, 720, true);
    ASSERT_TRUE(rechts);
    EXPECT_EQ(schild.zeichnungen(), 2);
    EXPECT_NE(rechts->origin, erstes->origin);
    const auto zurueck = schild.bild(1280, 720, false);
    EXPECT_EQ(schild.zeichnungen(), 3) << "one entry: switching back draws again";
    // A picture handed out stays valid when the cache moves on.
    EXPECT_EQ(erstes->pixels.at<cv::Vec4b>(0, 0), zurueck->pixels.at<cv::Vec4b>(0, 0));

    // No size: none, and the cache stays.
    EXPECT_FALSE(schild.bild(0, 720, false));
    EXPECT_FALSE(schild.bild(1280, -1, false));
    EXPECT_EQ(schild.bild(1280, 720, false)->pixels.data, zurueck->pixels.data);
    EXPECT_EQ(schild.zeichnungen(), 3);
}

}  // namespace
}  // namespace tessora
