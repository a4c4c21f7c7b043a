#include "NorvKamera/camera/ImageAdjustmentsFilter.h"

#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {

void apply(const ImageAdjustments& a, Image& image) {
    const bool exposes = a.exposure != 0;
    const bool balances = a.warmth != 0 || a.tint != 0;
    const bool grades = a.contrast != 1 || a.saturation != 1;
    const bool sharpens = a.sharpness > 0;
    if (!exposes && !balances && !grades && !sharpens)
        return;
    if (image.pixels.empty())
        return;
    // Warmth lowers the target white below the neutral one. Exposure and white balance are
    // both per-channel curves: one table, one pass.
    if (exposes || balances) {
        const cv::Vec3d gains =
            balances ? whiteBalanceGains(neutralKelvin - a.warmth, a.tint) : cv::Vec3d(1, 1, 1);
        ChannelCurve(exposes ? a.exposure : 0, gains).apply(image.pixels);
    }
    if (grades)
        adjustSaturationContrast(image.pixels, a.saturation, a.contrast);
    if (sharpens)
        sharpenLuminance(image.pixels, a.sharpness);
}

}  // namespace tessora
