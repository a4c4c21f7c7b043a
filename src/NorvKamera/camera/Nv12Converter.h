#pragma once
// Turns what cameras and files deliver into the NV12 pictures the pipeline reads: YUYV and any
// decoded FFmpeg frame through libswscale, MJPG through the FFmpeg decoder first, NV12 by copy.
// Each camera stream owns one. Thread: the stream's reader only. A picture that cannot be
// converted gives the decoder's (or our) error text, which the stream reports as the drop
// reason. Owns its scaler and decoder contexts; the caller owns the buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/Expected.h"
#include "base/PixelBuffer.h"
#include "base/PixelBufferPool.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tessora {

class Nv12Converter {
public:
    Nv12Converter();
    ~Nv12Converter();

    Nv12Converter(const Nv12Converter&) = delete;
    Nv12Converter& operator=(const Nv12Converter&) = delete;

    // `out` has the picture's size. `stride` is the source's bytes per row.
    base::Expected<void, std::string> fromYuyv(const std::uint8_t* data, std::size_t stride,
                                               int width, int height, const base::PixelBuffer& out);
    // The Y rows, then at stride × height the CbCr rows.
    base::Expected<void, std::string> fromNv12(const std::uint8_t* data, std::size_t stride,
                                               int width, int height, const base::PixelBuffer& out);
    // One JPEG picture of `size` bytes; it must decode to the size of `out`.
    base::Expected<void, std::string> fromMjpeg(const std::uint8_t* data, std::size_t size,
                                                const base::PixelBuffer& out);
    // A decoded frame of any size and format, scaled to the size of `out`.
    base::Expected<void, std::string> fromFrame(const AVFrame& frame, const base::PixelBuffer& out);

private:
    // A cached scaler from the source to `out`; null when libswscale refuses.
    SwsContext* scaler(int width, int height, int format, bool fullRange,
                       const base::PixelBuffer& out);

    struct Deleters {
        void operator()(SwsContext* context) const;
        void operator()(AVCodecContext* context) const;
        void operator()(AVFrame* frame) const;
        void operator()(AVPacket* packet) const;
    };

    std::unique_ptr<SwsContext, Deleters> m_scaler;
    struct ScalerKey {
        int width = 0, height = 0, format = -1, outWidth = 0, outHeight = 0;
        bool fullRange = false;
        bool operator==(const ScalerKey&) const = default;
    } m_scalerKey;

    std::unique_ptr<AVCodecContext, Deleters> m_decoder;
    std::unique_ptr<AVFrame, Deleters> m_decoded;
    std::unique_ptr<AVPacket, Deleters> m_packet;
    std::vector<std::uint8_t> m_padded;  // the decoder reads a little past the picture's end
};

// The pool a stream converts into: NV12 of the stream's size, a few buffers ahead, since the
// pipeline and the hand-off each hold one. ENOMEM or EINVAL as the pool says.
base::Expected<base::PixelBufferPool, std::error_code> nv12Pool(int width, int height);

// FFmpeg's text for an AVERROR code.
std::string ffmpegErrorText(int error);

}  // namespace tessora
