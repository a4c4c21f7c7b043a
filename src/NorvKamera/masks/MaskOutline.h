#pragma once
// The on-screen outlines of mask areas and frame shapes, in the coordinates of a view (origin
// top-left, y down). The mask editor, the mask views and the drawing functions call them; pure
// functions, any thread. They follow the renderer's geometry, except that a rounded outline has
// no lower bound on its corner size.

#include <QPainterPath>
#include <QRectF>

#include "NorvKamera/masks/CameraMask.h"

namespace tessora {

// The area mapped into frame (the picture's place in the view): its normalised rectangle or the
// ellipse inscribed in it, or its polygon closed back to the first point (no points: empty).
QPainterPath outline(const MaskArea& area, const QRectF& frame);

// The frame shape in rect: the rectangle, rounded corners of min(radius × height, half the
// shorter side), the inscribed ellipse, or the circle inscribed in the centred square. Qt has no
// continuous corners, so a rounded outline has circular ones, as the baked shape has.
QPainterPath outline(FrameShape::Kind kind, const QRectF& rect, double radius);

}  // namespace tessora
