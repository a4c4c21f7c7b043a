#pragma once
// The pixel steps of the composing step: the person mask placed into the output and hardened,
// its edge eroded, the edge colours spread from the person's own inside, the blend over the
// base, the video frame as base and the "KI" badge. Pictures are 8-bit sRGB-encoded BGRA
// (premultiplied where they carry alpha), masks CV_8UC1; everything is top left, y down.
// Thread: any; the steps keep no state, and a Scratch serves one caller at a time.

#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "NorvKamera/backgrounds/VideoBackdropPlayer.h"

namespace tessora {

class CompositionSteps {
public:
    // How a mask over a region of the camera frame lands in the output picture.
    struct Placement {
        cv::Rect2d region{0, 0, 1, 1};  // of the camera frame, normalised
        cv::Point2d offset{0, 0};       // prediction along the motion, frame units
        cv::Rect2d crop;                // camera pixels: what became the output
        cv::Size source;                // the camera frame
        cv::Size output;
    };

    struct Edge {
        // Output pixels the mask's edge is pulled in by; below minimumRadius it is left alone.
        double radius = 0;
        // Spread the person's own colours over the rim instead of showing the camera there.
        bool color = true;
    };

    // Working memory kept from frame to frame, so that steady pictures allocate nothing; the
    // pictures the steps return view it until the next call.
    struct Scratch {
        // Per output column and row of the placed mask: the two mask pixels read and the weight.
        std::vector<int> columnTaps;
        std::vector<int> rowTaps;
        cv::Mat widened;  // mask rows scaled along x, weights kept in 8 fraction bits
        cv::Mat placed;
        cv::Mat eroded;
        cv::Mat weights;  // the blend weight repeated for each of the four channels
        cv::Mat sure;
        cv::Mat core;
        cv::Mat inside;
        cv::Mat small;
        cv::Mat spread;
    };

    static constexpr double minimumRadius = 0.25;
    static constexpr double maximumRadius = 6;
    // The prediction never moves a mask further than this per axis, in frame units.
    static constexpr double maximumOffset = 0.06;

    // How far a mask `age` seconds old is moved along the velocity (frame units per second).
    static cv::Point2d predictionOffset(cv::Point2d velocity, double age);

    // Mask pixel (u, v) → output pixel, pixel centres on whole numbers.
    static cv::Matx23d placementTransform(const Placement& placement, cv::Size maskSize);

    // The edge inset (mask pixels) as output pixels, at most maximumRadius.
    static double edgeRadius(double edgeInset, const Placement& placement, int maskWidth);

    // The output's `area` of the placed mask, bilinear and with the mask's border repeated
    // outward.
    static cv::Mat placeMask(const cv::Mat& mask, const Placement& placement, const cv::Rect& area,
                             Scratch& scratch);

    // 0.3 and less → 0, 0.7 and more → 1, linear between; in place.
    static void harden(cv::Mat& mask);

    // harden(placeMask(…)) in one pass, as composing needs it.
    static cv::Mat placeHardenedMask(const cv::Mat& mask, const Placement& placement,
                                     const cv::Rect& area, Scratch& scratch);

    // The part of the output that can differ from the base: where the placed, hardened mask can
    // be above 0, grown by what the edge steps reach. Empty when the person is nowhere.
    static cv::Rect reach(const cv::Mat& mask, const Placement& placement, const Edge& edge);

    // What compose leaves out to save time; the reference leaves out nothing.
    struct Work {
        // Every pixel, not only the mask's reach (where the rest is the base anyway).
        bool wholeFrame = false;
        // The edge colours spread at full size, not from a half-size picture.
        bool fullSizeSpread = false;
    };

    // The camera through the placed mask over the base into `out` (all output-sized).
    static void compose(const cv::Mat& camera, const cv::Mat& base, const cv::Mat& mask,
                        const Placement& placement, const Edge& edge, cv::Mat& out,
                        Scratch& scratch, const Work& work);

    // The hardened mask's edge pulled in: eroded by `radius` and softened (sigma 0.7); the mask
    // itself below minimumRadius.
    static cv::Mat erodeEdge(const cv::Mat& hardened, double radius, Scratch& scratch);

    // S over B through M′ (all of one size): with edge colour, S is the camera inside the
    // person's sure core and the core colours spread around it (optionally at half size);
    // without, the camera.
    static void blend(const cv::Mat& camera, const cv::Mat& base, const cv::Mat& edgeMask,
                      bool edgeColor, cv::Mat& out, Scratch& scratch,
                      bool halfSizeSpread = false);

    // Premultiplied `top` over `target` with its top-left corner at `at`, clipped.
    static void over(const cv::Mat& top, cv::Mat& target, cv::Point at);

    // The frame upright and covering the output, centred; blurred at a quarter of the size and
    // scaled up when `blur` (thirtieths of the height) is above 0.01. Into `out` (W × H BGRA).
    static void videoBase(const cv::Mat& frame, VideoBackdropPlayer::Orientation orientation,
                          double blur, cv::Mat& out);

    // The badge's plate for an output of that height: 2·ph × ph, premultiplied BGRA; none when
    // it cannot be drawn. The letters need a Qt GUI application (fonts); without one the plate
    // stays empty.
    static std::optional<cv::Mat> badge(int outputHeight);
    // Where its top-left corner lies: m from the right and the bottom edge.
    static cv::Point badgeOrigin(int outputWidth, int outputHeight);
};

}  // namespace tessora
