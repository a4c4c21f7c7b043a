#pragma once
// One opened V4L2 camera (private to V4l2Camera): format and rate through S_FMT and S_PARM, a
// stream of 4 mmap buffers and its reader thread, which drains every ready buffer, keeps the
// newest, reports the others and the sequence gaps as drops, converts into pooled NV12 and hands
// the frame on. Thread: the session queue, the reader on "software.ombrelon.tessora.capture".
// Errors are POSIX. Owns the fd, the mappings and the wake-up eventfd; stop joins the reader
// before any buffer is unmapped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "NorvKamera/camera/CameraBackend.h"
#include "NorvKamera/camera/Nv12Converter.h"
#include "NorvKamera/camera/V4l2System.h"
#include "base/PixelBufferPool.h"
#include "base/SerialQueue.h"

namespace tessora {

// Our pixel format for a V4L2 fourcc; none for the formats we cannot convert.
std::optional<CameraPixelFormat> cameraPixelFormat(std::uint32_t code);

// "SRGB" for V4L2_COLORSPACE_SRGB and so on, "–" for the defaults; the camera's own fourcc, size
// and colour description as the pipeline's input format line shows them.
std::string v4l2FormatText(const v4l2_pix_format& format);

class V4l2Device final : public CameraDevice {
public:
    // Takes `fd`, closing it on failure too.
    static base::Expected<std::unique_ptr<V4l2Device>, std::error_code> create(
        std::shared_ptr<V4l2System> system, int fd, std::string id);
    ~V4l2Device() override;

    const std::string& id() const override { return m_id; }
    base::Expected<void, std::error_code> applyFormat(
        const CameraFormat& format, std::optional<FrameInterval> frameDuration) override;
    base::Expected<void, std::error_code> startStreaming(CameraStreamEvents events) override;
    void stopStreaming() override;
    bool isStreaming() const override { return m_streaming; }
    ActiveCameraFormat activeFormat() const override;

private:
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };

    V4l2Device(std::shared_ptr<V4l2System> system, int fd, int wakeFd, std::string id);

    base::Expected<void, std::error_code> beginStream();
    void endStream();
    void releaseBuffers();
    void requeue(std::uint32_t index);

    // On the reader.
    void readLoop();
    void handOn(const v4l2_buffer& buffer);

    std::shared_ptr<V4l2System> m_system;
    const int m_fd;
    const int m_wakeFd;
    const std::string m_id;

    // Session queue; fixed while the reader runs, which reads them.
    CameraStreamEvents m_events;
    bool m_streaming = false;
    v4l2_pix_format m_format{};
    std::string m_formatText;
    std::vector<Mapping> m_buffers;
    std::optional<base::PixelBufferPool> m_pool;
    std::unique_ptr<base::SerialQueue> m_reader;

    // Reader only.
    Nv12Converter m_converter;
    std::optional<std::uint32_t> m_lastSequence;
};

}  // namespace tessora
