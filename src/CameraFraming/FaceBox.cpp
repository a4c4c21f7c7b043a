#include "CameraFraming/FaceBox.h"

#include <algorithm>

namespace tessora {

cv::Rect2d FaceBox::faceRect() const {
    if (kind == Kind::face) return rect;
    // A head is about a third of an upper-body box high and sits just below its top edge;
    // narrow boxes (side views) cap the width at half the body.
    const double height = 0.36 * rect.height;
    const double width = std::min(0.85 * height, 0.5 * rect.width);
    const double midX = rect.x + rect.width / 2;
    return {midX - width / 2, rect.y + 0.04 * rect.height, width, height};
}

}  // namespace tessora
