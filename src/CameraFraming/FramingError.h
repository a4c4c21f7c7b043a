#pragma once
// Why the frame cropper could not get an output buffer: its pool could not be made, or the
// pool gave no buffer. Made by FrameCropper on the pipeline's queue; a plain value. The status
// is the errno of the failing call, 0 when the call failed without one.

#include <cstdint>
#include <string>

namespace tessora {

struct FramingError {
    enum class Kind {
        pixelBufferPool,  // the output pool could not be created (or the format was refused)
        pixelBuffer,      // the pool handed out no buffer
    };

    Kind kind = Kind::pixelBuffer;
    std::int32_t status = 0;

    static FramingError pixelBufferPool(std::int32_t status) {
        return {Kind::pixelBufferPool, status};
    }
    static FramingError pixelBuffer(std::int32_t status) { return {Kind::pixelBuffer, status}; }

    friend bool operator==(const FramingError&, const FramingError&) = default;
};

// "PixelBufferPool: <status>" or "PixelBuffer: <status>"; the pipeline logs it after "Ausschnitt: ".
std::string describe(const FramingError& error);

}  // namespace tessora
