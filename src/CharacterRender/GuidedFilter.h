#pragma once
// Edge-preserving smoothing of a soft mask along a grey guide picture (a guided filter: in every
// window the output is a linear function of the guide fitted to the input), built on box filters
// so its cost does not depend on the radius. The person masker uses it to carry a mask
// upscaled from the model's size onto the edges of the camera picture. Windows are clipped at
// the picture's edges. Thread: one owner at a time (scratch pictures are kept, so a steady size
// allocates none of them anew).

#include <opencv2/core/mat.hpp>

namespace tessora {

struct GuidedFilterParams {
    // The window is (2 × radius + 1)² pixels.
    int radius = 8;
    // The guide's variance (guide from 0 to 1) below which a window is smoothed rather than
    // followed: larger values keep only stronger edges.
    double epsilon = 1e-3;
    // Above 1, the window fits are made on pictures shrunk by this factor (the radius shrinks
    // with them, to at least 1) and their coefficients scaled back up before they are applied
    // to the full guide: the cost of the box filters falls with the square of the factor, and
    // since the coefficients vary slowly the edges still follow the full guide.
    int subsample = 1;
};

class GuidedFilter {
public:
    // guide CV_8UC1 and input CV_32FC1 of one size; output becomes CV_32FC1 of that size. Returns
    // false (output untouched) for empty or mismatched pictures or a negative radius.
    bool apply(const cv::Mat& guide, const cv::Mat& input, cv::Mat& output,
               const GuidedFilterParams& params = {});

    // A person mask's probabilities, upscaled from a model mask `modelRows` high to the guide's
    // size, carried onto the guide's edges: hardened at 0.5 first (in place), so the soft edge
    // comes from the picture and not from the model's own blur, then fitted over windows of about
    // one model pixel, on a grid about as fine as the model's mask. Returns what apply() does.
    bool refineUpscaledMask(const cv::Mat& guide, cv::Mat& upscaled, int modelRows,
                            cv::Mat& output);

private:
    // The sum over each pixel's window, clipped to the picture.
    void windowSum(const cv::Mat& from, cv::Mat& to) const;
    // The mean fit of every pixel's windows, input ≈ meanA · guide + meanB, of a 0 … 1 guide.
    void fit(const cv::Mat& guide, const cv::Mat& input, double epsilon, cv::Mat& meanA,
             cv::Mat& meanB);

    int m_radius = -1;
    cv::Mat m_inverseCount;  // 1 / pixels in each clipped window, for m_radius and its size
    cv::Mat m_guide;         // the guide as 0 … 1
    cv::Mat m_guideSquared, m_guideInput;
    cv::Mat m_sumGuide, m_sumInput, m_sumGuideSquared, m_sumGuideInput;
    cv::Mat m_a, m_b;
    // the shrunk pictures (subsample > 1 only) and the coefficients at full size
    cv::Mat m_smallGuide, m_smallInput, m_fullA, m_fullB;
};

}  // namespace tessora
