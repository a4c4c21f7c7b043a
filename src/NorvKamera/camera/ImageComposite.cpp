/*
 * Blends the layer into the picture's own bytes with rounded integer arithmetic, visiting only the
 * rectangle they share.
 */
#include "NorvKamera/camera/ImageComposite.h"

#include <opencv2/core.hpp>

namespace tessora {

void compositeOver(const Image& layer, cv::Mat& picture) {
    if (layer.pixels.empty() || layer.pixels.type() != CV_8UC4)
        return;
    const cv::Rect covered = layer.region() & cv::Rect(0, 0, picture.cols, picture.rows);
    for (int y = covered.y; y < covered.y + covered.height; ++y) {
        // With origin.x at −10, covered.x is 0 and reading starts at layer column 10.
        const uchar* over =
            layer.pixels.ptr(y - layer.origin.y) + 4 * (covered.x - layer.origin.x);
        uchar* under = picture.ptr(y) + 4 * covered.x;
        for (int x = 0; x < covered.width; ++x, over += 4, under += 4) {
            // Premultiplied channels don't exceed alpha, so the byte sum can't wrap: alpha 128
            // over 255 gives at most 128 + 127.
            const int keep = 255 - over[3];
            for (int c = 0; c < 4; ++c)
                under[c] = static_cast<uchar>(over[c] + (under[c] * keep + 127) / 255);
        }
    }
}

}  // namespace tessora
