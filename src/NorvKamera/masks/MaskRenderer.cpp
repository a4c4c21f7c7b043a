#include "NorvKamera/masks/MaskRenderer.h"

namespace tessora {

bool hasCoverage(const CameraMask& /*mask*/) { return false; }

void MaskRenderer::applyAreas(Image& /*image*/, const CameraMask& /*mask*/, int /*width*/,
                              int /*height*/) {}

void MaskRenderer::applyShape(Image& /*image*/, const CameraMask& /*mask*/, int /*width*/,
                              int /*height*/) {}

}  // namespace tessora
