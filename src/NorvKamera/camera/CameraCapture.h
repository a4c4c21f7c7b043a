#pragma once
// The capture session: runs one camera in a format chosen from the wanted camera, format and
// rate, hands its frames to the frame pipeline on the pipeline's queue, and keeps that format
// against other programs (FormatKeeper). The app core calls start and stop; the list of cameras
// comes from availableCameras. Thread: queue "software.ombrelon.tessora.session" (start and
// every state read there; stop and setDelegate from any thread). A failed start reports a
// CaptureFailure through its completion and leaves no state claiming a camera that does not run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "NorvKamera/camera/CameraBackend.h"
#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/camera/FormatKeeper.h"
#include "NorvKamera/camera/FrameDelivery.h"
#include "base/Expected.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora {

enum class CaptureError { noDevice, noFormat, cannotAdd };

// The German text, looked up as a translation source.
std::string describe(CaptureError error);

// Why a start failed: one of ours, or the platform's errno.
class CaptureFailure {
public:
    CaptureFailure(CaptureError error) : m_reason(error) {}
    CaptureFailure(std::error_code error) : m_reason(error) {}

    // None for a platform error.
    std::optional<CaptureError> captureError() const;
    // A default (empty) code for one of ours.
    std::error_code platformError() const;

    // For the log: our German text as it stands, "POSIX 16: Device or resource busy" for errno.
    std::string logText() const;
    // For the user: our text translated, the system's text for errno.
    std::string description() const;

    friend bool operator==(const CaptureFailure&, const CaptureFailure&) = default;

private:
    std::variant<CaptureError, std::error_code> m_reason;
};

using CaptureResult = base::Expected<StreamFormatSpec, CaptureFailure>;

class CameraCapture : public std::enable_shared_from_this<CameraCapture> {
public:
    using Completion = std::function<void(const CaptureResult& result)>;

    struct Options {
        // How often the keeper checks the running camera.
        double keepInterval = 1.0;
    };

    // The camera that runs, and the format start reported for it.
    struct Current {
        std::string device;
        StreamFormatSpec format;
        friend bool operator==(const Current&, const Current&) = default;
    };

    // What the last start applied to the running device; the keeper restores exactly this.
    struct Kept {
        CameraFormat format;
        std::optional<FrameInterval> duration;
    };

    // `delegateQueue` is the frame pipeline's queue and must outlive the capture; uptimes for the
    // keeper come from `clock`'s monotonic seconds.
    static std::shared_ptr<CameraCapture> create(std::shared_ptr<CameraBackend> backend,
                                                 base::Executor& delegateQueue,
                                                 const base::Clock& clock, Options options);
    static std::shared_ptr<CameraCapture> create(std::shared_ptr<CameraBackend> backend,
                                                 base::Executor& delegateQueue);
    ~CameraCapture();

    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    base::SerialQueue& sessionQueue() { return m_sessionQueue; }

    // The frame pipeline; held weakly and handed to the stream on every configuration.
    void setDelegate(std::weak_ptr<CaptureFrameReceiver> delegate);

    // Session queue. Runs `cameraID` in `format`'s size when the camera offers it, else in the
    // preferred one, at the lower of the camera's rate and `fps`. The completion runs before
    // start returns, with the format that now runs or the failure.
    void start(const std::string& cameraID, const std::optional<StreamFormatSpec>& format,
               std::int64_t fps, const Completion& completion);
    // Any thread; hops to the session queue: the stream stops, the device stays open for the
    // next start, current and kept are cleared and the keeping ends.
    void stop();

    // Session queue: one check of the kept format, restoring it when the keeper says so.
    void checkKeptFormat();

    // Session queue reads.
    const std::optional<Current>& current() const { return m_current; }
    const std::optional<Kept>& kept() const { return m_kept; }
    const FormatKeeper& keeper() const { return m_keeper; }
    bool isRunning() const { return m_running; }

    // Called on the session queue with the running device's identifier after every successful
    // configuration and with none when the capture stops, so that the camera-effects watch can
    // follow the device. Set it before the first start.
    std::function<void(const std::optional<std::string>& deviceID)> onEffectsDevice;

    // The cameras of `backend` for the camera choice (see CameraInfo.h).
    static std::vector<CameraInfo> availableCameras(CameraBackend& backend);
    static std::vector<StreamFormatSpec> supportedFormats(const std::vector<CameraFormat>& formats);
    // The default choice: of the entries reaching `fps` and at most 3840 wide (all entries when
    // none does), 16:9 before other shapes, then more pixels, then a higher rate, earlier entries
    // winning ties. None for an empty list.
    static std::optional<StreamFormatSpec> preferredFormat(
        const std::vector<StreamFormatSpec>& formats, std::int64_t fps);

private:
    CameraCapture(std::shared_ptr<CameraBackend> backend, base::Executor& delegateQueue,
                  const base::Clock& clock, Options options);

    CaptureResult configure(const std::string& cameraID,
                            const std::optional<StreamFormatSpec>& format, std::int64_t fps);
    // Starts keeping `wanted` on the input, or (none) ends the keeping and forgets `kept`.
    void keepFormat(const std::optional<FormatKeeper::Shape>& wanted);
    // After a failure that already let go of the running stream: nothing may claim it runs.
    void abandonStream();

    static constexpr base::Log log{"software.ombrelon.tessora", "capture"};

    // Declared first so that the timer and the device go before it.
    base::SerialQueue m_sessionQueue{"software.ombrelon.tessora.session"};

    // Session queue only.
    std::shared_ptr<CameraBackend> m_backend;
    const base::Clock& m_clock;
    Options m_options;
    std::shared_ptr<FrameDelivery> m_delivery;
    std::unique_ptr<CameraDevice> m_input;
    bool m_running = false;
    std::optional<Current> m_current;
    FormatKeeper m_keeper;
    std::optional<Kept> m_kept;
    std::unique_ptr<base::Timer> m_keepTimer;
    std::weak_ptr<CaptureFrameReceiver> m_delegate;
};

}  // namespace tessora
