#include "NorvKamera/camera/EffectWidening.h"

namespace tessora {

double EffectWidening::advance(double t) {
    last = t;
    return blend;
}

cv::Rect2d EffectWidening::widen(const cv::Rect2d& crop, const cv::Rect2d& /*fullCrop*/,
                                 double /*blend*/) {
    return crop;
}

}  // namespace tessora
