/*
 * Turns mask areas and frame shapes into painter paths. Areas are given in fractions of a frame
 * and are scaled and moved into it, while a frame shape fills, or is centred in, a rectangle
 * already in drawing coordinates. Neither function keeps any state.
 */
#include "NorvKamera/masks/MaskOutline.h"

#include <algorithm>
#include <cmath>

namespace tessora {

QPainterPath outline(const MaskArea& area, const QRectF& frame) {
    QPainterPath path;
    // With a frame from 100 and 400 wide, x = 0.25 lands at 200.
    const auto map = [&](double x, double y) {
        return QPointF(frame.left() + x * frame.width(), frame.top() + y * frame.height());
    };
    if (area.kind == MaskArea::Kind::polygon) {
        if (area.points.empty())
            return path;
        path.moveTo(map(area.points.front().x, area.points.front().y));
        for (auto point = area.points.begin() + 1; point != area.points.end(); ++point)
            path.lineTo(map(point->x, point->y));
        path.closeSubpath();
        return path;
    }
    const MaskRect r = area.rect.normalized();
    // Only the origin goes through map; the size is scaled without the frame's offset.
    const QRectF mapped(map(r.origin.x, r.origin.y),
                        QSizeF(r.width * frame.width(), r.height * frame.height()));
    if (area.kind == MaskArea::Kind::oval)
        path.addEllipse(mapped);
    else
        path.addRect(mapped);
    return path;
}

QPainterPath outline(FrameShape::Kind kind, const QRectF& rect, double radius) {
    QPainterPath path;
    switch (kind) {
    case FrameShape::Kind::square:
        path.addRect(rect);
        break;
    case FrameShape::Kind::rounded: {
        // The radius is a fraction of the height, capped at half the shorter side: 0.3 in a 100 ×
        // 400 rectangle gives min(120, 50) = 50.
        const double corner =
            std::min(radius * rect.height(), std::min(rect.width(), rect.height()) * 0.5);
        // A non-finite or non-positive corner gives the plain rectangle.
        if (std::isfinite(corner) && corner > 0)
            path.addRoundedRect(rect, corner, corner);
        else
            path.addRect(rect);
        break;
    }
    case FrameShape::Kind::oval:
        path.addEllipse(rect);
        break;
    case FrameShape::Kind::circle: {
        const double side = std::min(rect.width(), rect.height());
        const QPointF centre = rect.center();
        path.addEllipse(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
        break;
    }
    }
    return path;
}

}  // namespace tessora
