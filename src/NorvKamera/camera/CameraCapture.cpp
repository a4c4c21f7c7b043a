/*
 * Runs one camera at a time: start() has configure() choose a format and ready the device, then
 * streams it into the frame delivery. From then on a timer and the device's change handler lead to
 * checkKeptFormat(), which puts the chosen format back when the keeper asks for it. The open
 * device, the kept format, the keeper and the timer change together, so stop() and abandonStream()
 * both finish with keepFormat() and nothing wanted. stop() leaves the device open for the next
 * start, while abandonStream() releases it after a failure.
 */
#include "NorvKamera/camera/CameraCapture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCoreApplication>

#include "base/LogDescribable.h"

namespace tessora {

namespace {

// Wider formats are left to an explicit choice: they cost much and the output never needs them.
constexpr std::int64_t widestPreferred = 3840;
constexpr double sixteenByNine = 16.0 / 9.0;
// Lets through sizes rounded to whole blocks: 1920x1088 is 1.765, only 0.013 off, while 16:10 is
// off by 0.178.
constexpr double aspectTolerance = 0.02;

// These texts are also the lookup keys for the translation in describe(), so a changed wording
// needs its catalogue entry changed too.
const char* germanText(CaptureError error) {
    switch (error) {
        case CaptureError::noDevice: return "Kamera nicht gefunden";
        case CaptureError::noFormat: return "Kein passendes Format";
        case CaptureError::cannotAdd: return "Kamera lässt sich nicht öffnen";
    }
    return "Kamera nicht gefunden";
}

bool isSixteenByNine(const StreamFormatSpec& format) {
    return format.height > 0 &&
           std::abs(static_cast<double>(format.width) / static_cast<double>(format.height) -
                    sixteenByNine) < aspectTolerance;
}

// 0 when the format names no rates, so it loses to a format of the same size that does.
double fastestRate(const CameraFormat& format) {
    double fastest = 0;
    for (const FrameRateRange& range : format.frameRateRanges) {
        fastest = std::max(fastest, range.maxFrameRate());
    }
    return fastest;
}

// 1 / the active minimum frame duration, rounded; 0 when the device names no usable duration.
std::int64_t activeRate(const ActiveCameraFormat& active) {
    // A duration of 1001/30000 s is 29.97 frames a second and comes out as 30, comparable with the
    // whole-number rates used here.
    if (!active.minFrameDuration) return 0;
    const double seconds = active.minFrameDuration->seconds();
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
    return std::llround(1.0 / seconds);
}

}  // namespace

std::string describe(CaptureError error) {
    return QCoreApplication::translate("CaptureError", germanText(error)).toStdString();
}

std::optional<CaptureError> CaptureFailure::captureError() const {
    if (const auto* error = std::get_if<CaptureError>(&m_reason)) return *error;
    return std::nullopt;
}

// A default code, which tests as false, when the reason is a CaptureError.
std::error_code CaptureFailure::platformError() const {
    if (const auto* error = std::get_if<std::error_code>(&m_reason)) return *error;
    return {};
}

// Stays in German whatever language the app runs in; description() gives the translated text.
std::string CaptureFailure::logText() const {
    if (const auto* error = std::get_if<CaptureError>(&m_reason)) return germanText(*error);
    return base::logDescription(std::get<std::error_code>(m_reason));
}

std::string CaptureFailure::description() const {
    if (const auto* error = std::get_if<CaptureError>(&m_reason)) return describe(*error);
    return std::get<std::error_code>(m_reason).message();
}

std::shared_ptr<CameraCapture> CameraCapture::create(std::shared_ptr<CameraBackend> backend,
                                                     base::Executor& delegateQueue,
                                                     const base::Clock& clock, Options options) {
    return std::shared_ptr<CameraCapture>(
        new CameraCapture(std::move(backend), delegateQueue, clock, options));
}

std::shared_ptr<CameraCapture> CameraCapture::create(std::shared_ptr<CameraBackend> backend,
                                                     base::Executor& delegateQueue) {
    // Static, so the clock is still there after this call returns, for as long as the capture
    // reads it.
    static const base::SystemClock systemClock;
    return create(std::move(backend), delegateQueue, systemClock, Options{});
}

CameraCapture::CameraCapture(std::shared_ptr<CameraBackend> backend, base::Executor& delegateQueue,
                             const base::Clock& clock, Options options)
    : m_backend(std::move(backend)),
      m_clock(clock),
      m_options(options),
      m_delivery(std::make_shared<FrameDelivery>(delegateQueue)) {}

CameraCapture::~CameraCapture() {
    // Every task holds the capture weakly, so none can run into what follows.
    m_sessionQueue.stop();
    m_keepTimer.reset();
    if (m_input) {
        m_input->setChangeHandler({});
        m_input->stopStreaming();
    }
}

// The receiver is stored on the session queue and handed to the delivery only by configure(), so a
// change takes effect with the next start.
void CameraCapture::setDelegate(std::weak_ptr<CaptureFrameReceiver> delegate) {
    m_sessionQueue.post([weak = weak_from_this(), delegate = std::move(delegate)] {
        if (auto self = weak.lock()) self->m_delegate = delegate;
    });
}

// A 16:9 format beats any other shape, then more pixels win, then the higher rate; on a full tie
// the earlier one stays. For 30 fps, out of 1920x1080 at 30, 1280x720 at 60 and 2592x1944 at 30,
// the first is chosen: the second has fewer pixels and the third is 4:3.
std::optional<StreamFormatSpec> CameraCapture::preferredFormat(
    const std::vector<StreamFormatSpec>& formats, std::int64_t fps) {
    std::vector<StreamFormatSpec> candidates;
    std::copy_if(formats.begin(), formats.end(), std::back_inserter(candidates),
                 [&](const StreamFormatSpec& format) {
                     return format.fps >= fps && format.width <= widestPreferred;
                 });
    // When no format is both fast and narrow enough, both limits are dropped, since a slower or
    // wider picture is better than none.
    if (candidates.empty()) candidates = formats;
    if (candidates.empty()) return std::nullopt;
    StreamFormatSpec best = candidates.front();
    for (const StreamFormatSpec& candidate : candidates) {
        const bool candidateWide = isSixteenByNine(candidate);
        // Shape is decided before size: a first 16:9 candidate replaces a larger 4:3 one, and a
        // 4:3 one never replaces a 16:9 one.
        if (candidateWide != isSixteenByNine(best)) {
            if (candidateWide) best = candidate;
            continue;
        }
        const std::int64_t pixels = candidate.width * candidate.height;
        const std::int64_t bestPixels = best.width * best.height;
        if (pixels > bestPixels || (pixels == bestPixels && candidate.fps > best.fps)) {
            best = candidate;
        }
    }
    return best;
}

void CameraCapture::start(const std::string& cameraID, const std::optional<StreamFormatSpec>& format,
                          std::int64_t fps, const Completion& completion) {
    CaptureResult result = configure(cameraID, format, fps);
    // When the running camera was only re-configured, applyFormat has already restarted its
    // stream; a stopped or newly opened one is started here.
    if (result && !m_input->isStreaming()) {
        if (auto started = m_input->startStreaming(m_delivery->events()); !started) {
            abandonStream();
            result = base::unexpected(CaptureFailure(started.error()));
        }
    }
    // A failure in configure() before the swap of cameras leaves the old camera running, so
    // m_running and m_current are not touched here.
    if (!result) {
        log.error("Kamera startet nicht: %{public}s", result.error().logText());
        if (completion) completion(result);
        return;
    }
    m_running = true;
    m_current = Current{cameraID, *result};
    log.notice("Kamera läuft: %{public}s %{public}s", cameraID, result->text());
    if (completion) completion(result);
}

// Returns the size and rate settled on, with the device ready but, if newly opened, not yet
// streaming.
CaptureResult CameraCapture::configure(const std::string& cameraID,
                                       const std::optional<StreamFormatSpec>& format,
                                       std::int64_t fps) {
    std::optional<CameraDescription> device;
    for (CameraDescription& candidate : m_backend->devices()) {
        if (candidate.id == cameraID) {
            // Moving out of the list is fine because the loop ends here and the list is a
            // temporary.
            device = std::move(candidate);
            break;
        }
    }
    if (!device) return base::unexpected(CaptureFailure(CaptureError::noDevice));

    const std::vector<StreamFormatSpec> list = supportedFormats(device->formats);
    std::optional<StreamFormatSpec> target;
    if (format) {
        // only the size counts; the wanted rate comes from the caller's fps
        for (const StreamFormatSpec& entry : list) {
            if (entry.width == format->width && entry.height == format->height) {
                target = entry;
                break;
            }
        }
    }
    // Reached without a requested format, and also when the camera does not offer the requested
    // size.
    if (!target) target = preferredFormat(list, fps);
    if (!target) return base::unexpected(CaptureFailure(CaptureError::noFormat));
    // Never above what the format can do: 60 wanted from a format of 30 gives 30.
    const std::int64_t rate = std::min(target->fps, fps);

    // The device format and duration are chosen before anything changes, so that a new camera
    // can be readied completely while the old one still runs.
    std::optional<CameraFormat> deviceFormat;
    // A device may offer one size in several pixel formats; the fastest is taken, so MJPG at 30
    // wins over YUYV at 10. On a tie the device's own order decides.
    for (const CameraFormat& candidate : device->formats) {
        if (candidate.width != target->width || candidate.height != target->height) continue;
        if (!deviceFormat || fastestRate(candidate) > fastestRate(*deviceFormat)) {
            deviceFormat = candidate;
        }
    }
    std::optional<FrameInterval> duration;
    if (deviceFormat && rate > 0) {
        const double wantedRate = static_cast<double>(rate);
        for (const FrameRateRange& range : deviceFormat->frameRateRanges) {
            // A range must span the wanted rate. For 30 fps, a range of 5 to 30 gives 1/30 s,
            // while one ending at 29.97 does not match; without a match the duration stays empty
            // and the rate is not fixed.
            if (range.minFrameRate() <= wantedRate && range.maxFrameRate() >= wantedRate) {
                const FrameInterval perFrame{1, static_cast<std::uint32_t>(rate)};
                duration = perFrame < range.minFrameDuration ? range.minFrameDuration : perFrame;
                break;
            }
        }
    }

    if (!m_input || m_input->id() != cameraID) {
        auto opened = m_backend->open(cameraID);
        if (!opened) return base::unexpected(CaptureFailure(opened.error()));
        std::unique_ptr<CameraDevice> fresh = std::move(*opened);
        if (deviceFormat) {
            // On failure the new device is destroyed on return and the old one goes on
            // undisturbed.
            if (auto applied = fresh->applyFormat(*deviceFormat, duration); !applied) {
                return base::unexpected(CaptureFailure(applied.error()));
            }
        }
        // The new camera is ready: only now let go of the old one. start() streams the new one.
        if (m_input) {
            m_input->setChangeHandler({});
            m_input->stopStreaming();
        }
        m_input = std::move(fresh);
    } else if (deviceFormat) {
        // Remembered beforehand, because afterwards a stream that the failure stopped looks just
        // like one that was never running.
        const bool wasStreaming = m_input->isStreaming();
        if (auto applied = m_input->applyFormat(*deviceFormat, duration); !applied) {
            // A re-configure that stopped the stream before failing leaves nothing running.
            if (wasStreaming && !m_input->isStreaming()) abandonStream();
            return base::unexpected(CaptureFailure(applied.error()));
        }
    }

    m_delivery->setReceiver(m_delegate);
    if (deviceFormat) {
        // Has to be set before keepFormat() below, which reads the duration from it.
        m_kept = Kept{*deviceFormat, duration};
    } else {
        m_kept.reset();
    }
    if (onEffectsDevice) onEffectsDevice(cameraID);
    if (deviceFormat) {
        keepFormat(FormatKeeper::Shape{target->width, target->height, rate});
    } else {
        keepFormat(std::nullopt);
    }
    return StreamFormatSpec{target->width, target->height, rate};
}

void CameraCapture::stop() {
    m_sessionQueue.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The device stays in m_input, so the next start of the same camera only applies the
        // format and does not open it again.
        if (self->m_input) self->m_input->stopStreaming();
        // the end of demand shows in the log only when a camera really ran
        if (self->m_running && self->m_current) {
            log.notice("Kamera steht: %{public}s", self->m_current->device);
        }
        self->m_running = false;
        self->m_current.reset();
        if (self->onEffectsDevice) self->onEffectsDevice(std::nullopt);
        self->keepFormat(std::nullopt);
    });
}

void CameraCapture::abandonStream() {
    if (m_input) {
        m_input->setChangeHandler({});
        m_input->stopStreaming();
        // opened afresh by the next start, which then really tries again
        m_input.reset();
    }
    m_running = false;
    m_current.reset();
    if (onEffectsDevice) onEffectsDevice(std::nullopt);
    keepFormat(std::nullopt);
}

// First undoes the previous watch, then sets up a new one with a fresh keeper, so nothing learnt
// about the old format carries over. Without a wanted shape or a device it only undoes, and the
// kept format goes as well.
void CameraCapture::keepFormat(const std::optional<FormatKeeper::Shape>& wanted) {
    if (m_input) m_input->setChangeHandler({});
    m_keepTimer.reset();
    m_keeper = FormatKeeper{};
    if (!wanted || !m_input) {
        m_kept.reset();
        return;
    }
    // A rate of 0 goes to the keeper when no duration was fixed, as the device was then never told
    // which rate to run.
    m_keeper.wanted = FormatKeeper::Shape{wanted->width, wanted->height,
                                          m_kept && m_kept->duration ? wanted->fps : 0};
    std::weak_ptr<CameraCapture> weak = weak_from_this();
    // The handler may be called on any thread, so it only posts the check to the session queue.
    // The capture is locked again inside the task because it may be gone by the time that runs.
    m_input->setChangeHandler([weak] {
        if (auto self = weak.lock()) {
            self->m_sessionQueue.post([weak] {
                if (auto again = weak.lock()) again->checkKeptFormat();
            });
        }
    });
    // Real devices never call the change handler, so for them this timer is the only way a changed
    // format is noticed.
    m_keepTimer = std::make_unique<base::Timer>(
        m_sessionQueue, base::Timer::Params{.interval = m_options.keepInterval}, [weak] {
            if (auto self = weak.lock()) self->checkKeptFormat();
        });
    m_keepTimer->start();
}

void CameraCapture::checkKeptFormat() {
    // The timer is armed within configure(), before start() sets m_running; a check that comes
    // earlier does nothing.
    if (!m_running || !m_kept || !m_input) return;
    const ActiveCameraFormat active = m_input->activeFormat();
    const auto outcome = m_keeper.check(active.width, active.height, activeRate(active),
                                        m_input->isInUseByAnotherApplication(),
                                        m_clock.monotonicSeconds());
    if (!outcome) return;
    log.notice("%{public}s", outcome->text);
    // Other outcomes are only worth their log line; the device is left as it is.
    if (outcome->action != FormatKeeper::Action::restore) return;
    // Uses the kept device format and duration, not the keeper's shape, so the pixel format and
    // exact duration come back too.
    if (auto applied = m_input->applyFormat(m_kept->format, m_kept->duration); applied) {
        log.notice("Eingangsformat wiederhergestellt");
    } else {
        log.error("Eingangsformat nicht wiederherstellbar: %{public}s",
                  base::logDescription(applied.error()));
        // a restore that stopped the stream on its way leaves nothing running
        if (!m_input->isStreaming()) abandonStream();
    }
}

}  // namespace tessora
