#pragma once
// The seam between the capture session and the cameras: a backend lists its devices with their
// formats and opens one; an open device takes a format and a fixed frame duration, streams NV12
// frames and drops (with their reasons) to the events it was started with, and reports its active
// format. V4L2, the test pattern, the file camera and the tests' scripted backend sit behind it.
// Thread: backend and device calls on the capture's session queue; the events come from the
// device's own reader thread. Failures are POSIX errors (std::error_code); the caller owns what
// open() returns, and destroying a device stops its stream and releases it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/Expected.h"
#include "base/PixelBuffer.h"

namespace tessora {

// A frame duration as drivers give it, numerator / denominator seconds, so that 1/30 stays
// exact on its way back to the driver. A zero numerator or denominator means none.
struct FrameInterval {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;

    bool isValid() const { return numerator != 0 && denominator != 0; }
    // 0 when not valid.
    double seconds() const;
    // Frames a second, denominator / numerator; 0 when not valid.
    double rate() const;

    // Equal durations compare equal whatever their terms (1/30 and 2/60).
    friend bool operator==(const FrameInterval& a, const FrameInterval& b);
    // a < b: a is the shorter duration. Both must be valid.
    friend bool operator<(const FrameInterval& a, const FrameInterval& b);
};

// The frame rates one format runs at: every duration from the minimum to the maximum.
struct FrameRateRange {
    FrameInterval minFrameDuration;  // the fastest rate
    FrameInterval maxFrameDuration;  // the slowest rate

    double minFrameRate() const { return maxFrameDuration.rate(); }
    double maxFrameRate() const { return minFrameDuration.rate(); }

    friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

// The pixel formats a camera may deliver in; frames reach the pipeline as NV12 whatever it is.
enum class CameraPixelFormat { nv12, yuyv, mjpg };

// "NV12", "YUYV", "MJPG".
std::string_view fourcc(CameraPixelFormat format);

// One capture format of a device, in the device's order.
struct CameraFormat {
    CameraPixelFormat pixelFormat = CameraPixelFormat::nv12;
    int width = 0;
    int height = 0;
    // Empty when the device names no rates.
    std::vector<FrameRateRange> frameRateRanges;

    friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// One device as discovery sees it.
struct CameraDescription {
    std::string id;     // unique and stable while the device stays where it is plugged
    std::string name;   // shown to the user
    std::string model;  // what the device calls itself (V4L2: the card)
    bool isExternal = false;
    std::vector<CameraFormat> formats;
};

// What a device runs at the moment.
struct ActiveCameraFormat {
    int width = 0;
    int height = 0;
    // The active minimum frame duration; none when the device reports none.
    std::optional<FrameInterval> minFrameDuration;
};

// One frame on its way to the pipeline.
struct CapturedFrame {
    base::PixelBuffer buffer;  // NV12, from the device's pool
    // Seconds on CLOCK_MONOTONIC; NaN when the device's stamp is of another clock, so the
    // pipeline takes the arrival time.
    double presentationTime = 0;
    // The camera's own format: fourcc, size, colour description ("YUYV 1280x720 SRGB/SRGB/601").
    std::string formatText;
    // Runs once the consumer took the frame, or once it was replaced untaken; the file camera's
    // unpaced mode waits for it. May be empty.
    std::function<void()> onTaken;
};

// Where a running stream's frames and drops go. Called on the device's reader thread, one call
// at a time; they must not block.
struct CameraStreamEvents {
    std::function<void(CapturedFrame frame)> onFrame;
    // "zu spät", "keine Puffer", "Unterbrechung" or a decoder's error text.
    std::function<void(std::string reason)> onDrop;
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    virtual const std::string& id() const = 0;

    // Sets the format and, with a duration, fixes the frame rate to it. While streaming the
    // stream is restarted in the new format; a failure part-way leaves it stopped, which
    // isStreaming() then tells. EBUSY: another program holds the device.
    virtual base::Expected<void, std::error_code> applyFormat(
        const CameraFormat& format, std::optional<FrameInterval> frameDuration) = 0;

    // Starts delivering frames to `events` (kept for restarts by applyFormat).
    virtual base::Expected<void, std::error_code> startStreaming(CameraStreamEvents events) = 0;
    // Ends the stream and returns once no event runs any more; safe to call twice.
    virtual void stopStreaming() = 0;
    virtual bool isStreaming() const = 0;

    virtual ActiveCameraFormat activeFormat() const = 0;
    // Whether another program uses the device; V4L2 has no such notion (the other program gets
    // EBUSY instead), so real devices say false.
    virtual bool isInUseByAnotherApplication() const { return false; }
    // Called on any thread when the active format or the in-use flag changed. Real devices have
    // no such notification and never call it; an empty function clears it.
    virtual void setChangeHandler(std::function<void()> /*handler*/) {}
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    // The devices present now, in discovery order.
    virtual std::vector<CameraDescription> devices() = 0;
    // ENODEV when no device of this backend has the identifier.
    virtual base::Expected<std::unique_ptr<CameraDevice>, std::error_code> open(
        const std::string& id) = 0;
};

// std::error_code of an errno value (positive or negative).
std::error_code posixError(int error);

}  // namespace tessora
