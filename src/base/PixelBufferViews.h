#pragma once
// PixelBuffer pixels seen as a cv::Mat for OpenCV and as a QImage for QPainter, without copying.
// Kept apart from PixelBuffer.h so that only code drawing or filtering pulls in OpenCV and Qt Gui.
// Thread: any. A mismatched format or plane gives an empty Mat or a null QImage.
// The Mat borrows: keep the buffer alive while it is used. The QImage holds its own reference.

#include <opencv2/core/mat.hpp>

#include "base/PixelBuffer.h"

// Only declared, so that OpenCV-only modules (CameraFraming) need no Qt Gui; callers of
// imageView include <QImage>.
class QImage;

namespace tessora::base {

// Plane 0 of BGRA is CV_8UC4, of grey8 CV_8UC1; NV12's plane 0 (Y) is CV_8UC1 and plane 1 (CbCr) CV_8UC2 at half
// width and height, so cv::cvtColorTwoPlane can convert any even-aligned region of the two.
cv::Mat matView(const PixelBuffer& buffer, int plane = 0);

// A whole NV12 buffer as the single CV_8UC1 Mat of height×3/2 rows that cv::cvtColor reads.
cv::Mat nv12Mat(const PixelBuffer& buffer);

// BGRA as QImage::Format_ARGB32_Premultiplied, which on little-endian hosts is those bytes.
QImage imageView(const PixelBuffer& buffer);

}  // namespace tessora::base
