#include "NorvKamera/camera/ImageAdjustmentsFilter.h"

#include <optional>

#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {

void apply(const ImageAdjustments& a, Image& image) { apply(a, image, {}); }

void apply(const ImageAdjustments& a, Image& image, const RowStep& then) {
    const bool exposes = a.exposure != 0;
    const bool balances = a.warmth != 0 || a.tint != 0;
    const bool grades = a.contrast != 1 || a.saturation != 1;
    const bool sharpens = a.sharpness > 0;
    if (image.pixels.empty())
        return;
    if (!exposes && !balances && !grades && !sharpens) {
        eachRow(image.pixels, then);
        return;
    }
    // Warmth lowers the target white below the neutral one. Exposure and white balance are
    // both per-channel curves: one table.
    std::optional<ChannelCurve> curve;
    if (exposes || balances) {
        const cv::Vec3d gains =
            balances ? whiteBalanceGains(neutralKelvin - a.warmth, a.tint) : cv::Vec3d(1, 1, 1);
        curve.emplace(exposes ? a.exposure : 0, gains);
    }
    adjustPicture(image.pixels, curve ? &*curve : nullptr, grades ? a.saturation : 1,
                  grades ? a.contrast : 1, sharpens ? a.sharpness : 0, then);
}

}  // namespace tessora
