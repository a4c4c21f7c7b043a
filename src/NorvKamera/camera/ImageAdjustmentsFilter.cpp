#include "NorvKamera/camera/ImageAdjustmentsFilter.h"

#include <optional>

#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {

namespace {

// The curve of a profile's values: the pipeline asks for it every frame, while the values
// change seldom, so the last one is kept (per thread).
const ChannelCurve& curveFor(double ev, cv::Vec3d gains) {
    struct Kept {
        double ev;
        cv::Vec3d gains;
        ChannelCurve curve;
    };
    thread_local std::optional<Kept> kept;
    if (!kept || kept->ev != ev || kept->gains != gains)
        kept.emplace(Kept{ev, gains, ChannelCurve(ev, gains)});
    return kept->curve;
}

}  // namespace

void apply(const ImageAdjustments& a, Image& image) { apply(a, image, {}); }

void apply(const ImageAdjustments& a, Image& image, const RowStep& then) {
    const bool exposes = a.exposure != 0;
    const bool balances = a.warmth != 0 || a.tint != 0;
    const bool grades = a.contrast != 1 || a.saturation != 1;
    const bool sharpens = a.sharpness > 0;
    if (image.pixels.empty())
        return;
    if (!exposes && !balances && !grades && !sharpens) {
        // The light alone, in the same one walk.
        adjustPicture(image.pixels, nullptr, 1, 1, 0, then);
        return;
    }
    // Warmth lowers the target white below the neutral one. Exposure and white balance are
    // both per-channel curves: one table.
    const ChannelCurve* curve = nullptr;
    if (exposes || balances) {
        const cv::Vec3d gains =
            balances ? whiteBalanceGains(neutralKelvin - a.warmth, a.tint) : cv::Vec3d(1, 1, 1);
        curve = &curveFor(exposes ? a.exposure : 0, gains);
    }
    adjustPicture(image.pixels, curve, grades ? a.saturation : 1,
                  grades ? a.contrast : 1, sharpens ? a.sharpness : 0, then);
}

}  // namespace tessora
