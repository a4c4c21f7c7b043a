#include "CameraFraming/FramingError.h"

namespace tessora {

std::string describe(const FramingError& error) {
    // Our own buffer types are named here; the texts stay untranslated log detail.
    switch (error.kind) {
    case FramingError::Kind::pixelBufferPool:
        return "PixelBufferPool: " + std::to_string(error.status);
    case FramingError::Kind::pixelBuffer: return "PixelBuffer: " + std::to_string(error.status);
    }
    return "PixelBuffer: " + std::to_string(error.status);
}

}  // namespace tessora
