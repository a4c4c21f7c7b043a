#pragma once
// The live mirror's down-scale: each target pixel is the area-weighted mean of the source pixels
// it covers, as QImage's smooth scaling gives it (within one level), but in one thread and one
// pass over the source rows, which the mirror's post queue can afford at 1080p per frame.
// Thread: any; pure. A null result for a size that is empty or larger than the source's.

#include <QImage>
#include <QSize>

namespace tessora {

// `source` in Format_ARGB32_Premultiplied (or RGB32) scaled down to `size`, in the same format.
QImage areaScaled(const QImage& source, QSize size);

}  // namespace tessora
