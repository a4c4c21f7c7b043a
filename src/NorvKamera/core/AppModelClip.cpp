// The model's clip control: the clip state the panel shows, starting a clip into
// <videos>/Tessora, its 61 s limit, ending it, handing over the recorder's outcome and holding
// the quit until a clip being saved is written. The recorder itself writes the file.
// Thread: main; the recorder's end callback and completion come from its queue and hop here
// while the model exists.

#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QTimer>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "base/LogDescribable.h"
#include "base/Paths.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

// The recorder ends a clip 60 s after its first frame; this ends one that never got a frame.
constexpr int clipLimitMs = 61'000;
// Added to the microphone path's latency before the recorder finishes, so the sound sent last
// has reached the tap.
constexpr double finishGrace = 0.1;

using ClipState = AppModel::ClipState;

ClipState clipState(ClipState::Kind kind) {
    ClipState state;
    state.kind = kind;
    return state;
}

}  // namespace

void AppModel::onMain(QPointer<AppModel> model, std::function<void(AppModel&)> task) {
    // Posted to the application object rather than the model's queue, which goes with the model.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = std::move(model), task = std::move(task)] {
            if (model) task(*model);
        },
        Qt::QueuedConnection);
}

void AppModel::toggleClip() {
    switch (m_clip.kind) {
    case ClipState::Kind::recording:
        stopClip();
        return;
    case ClipState::Kind::saving:
        return;
    case ClipState::Kind::idle:
    case ClipState::Kind::saved:
    case ClipState::Kind::failed:
        startClip();
        return;
    }
}

std::string AppModel::clipFileName(double wallSeconds) {
    const auto time = static_cast<std::time_t>(wallSeconds);
    // localtime_r need not read TZ again; tzset makes it follow the zone in effect now.
    ::tzset();
    std::tm local{};
    char text[64] = {};
    if (::localtime_r(&time, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local) == 0)
        text[0] = '\0';
    return std::string("Tessora ") + text + ".mp4";
}

void AppModel::startClip() {
    // A second recorder would leave the first unfinished and arm the tap while it is fed.
    if (m_clip.kind == ClipState::Kind::recording || m_clip.kind == ClipState::Kind::saving)
        return;
    const double started = wallNow();
    ClipAudioTap& tap = m_microphone->clipTap();
    std::shared_ptr<ClipRecorder> recorder;
    try {
        const std::filesystem::path folder = base::Paths::videos() / "Tessora";
        std::filesystem::create_directories(folder);
        const bool ai = m_figureActive || (backgroundOn() && effectiveBackdrop().isAIPicture());
        recorder = (m_bauteile.clipRecorder ? m_bauteile.clipRecorder : ClipRecorder::create)(folder / clipFileName(started), m_outputFormat.width,
                        m_outputFormat.height, m_outputFormat.fps, &tap, ai);
    } catch (const ClipRecorder::Failure& failure) {
        clipFailed(failure.description(), base::logDescription(failure));
        return;
    } catch (const std::system_error& error) {
        clipFailed(error.code().message(), base::logDescription(error));
        return;
    }

    QPointer<AppModel> self(this);
    std::weak_ptr<ClipRecorder> weak = recorder;
    recorder->onEnd = [self, weak] {
        onMain(self, [weak](AppModel& model) {
            // Only this clip, and only while it still records.
            if (model.m_clip.kind == ClipState::Kind::recording && model.m_clipRecorder &&
                model.m_clipRecorder == weak.lock())
                model.stopClip();
        });
    };
    m_clipRecorder = recorder;
    tap.arm();
    m_microphone->setRecordingClip(true);
    recorder->startAudio();
    m_pipeline->setClip(recorder);
    ClipState recording = clipState(ClipState::Kind::recording);
    recording.since = started;
    publish(m_clip, recording, &AppModel::clipChanged);

    if (!m_clipLimit) {
        m_clipLimit = new QTimer(this);
        m_clipLimit->setSingleShot(true);
        // A coarse timer may fire 5 % early, before the recorder's own limit.
        m_clipLimit->setTimerType(Qt::PreciseTimer);
        m_clipLimit->setInterval(clipLimitMs);
        connect(m_clipLimit, &QTimer::timeout, this, [this] {
            if (m_clip.kind == ClipState::Kind::recording) stopClip();
        });
    }
    m_clipLimit->start();
    addViewer();
    log.notice("Clip startet, %{public}s", m_outputFormat.text());
}

void AppModel::clipFailed(const std::string& text, const std::string& logText) {
    m_microphone->setRecordingClip(false);
    ClipState failed = clipState(ClipState::Kind::failed);
    failed.text = text;
    publish(m_clip, failed, &AppModel::clipChanged);
    log.error("Clip startet nicht: %{public}s", logText);
}

void AppModel::stopClip() {
    if (m_clip.kind != ClipState::Kind::recording || !m_clipRecorder) return;
    std::shared_ptr<ClipRecorder> recorder = std::exchange(m_clipRecorder, nullptr);
    if (m_clipLimit) m_clipLimit->stop();
    m_pipeline->setClip(nullptr);
    removeViewer();
    publish(m_clip, clipState(ClipState::Kind::saving), &AppModel::clipChanged);

    // Frames already in the output stage still reach the recorder; it finishes once the sound
    // sent last has passed the microphone path.
    const double wait = m_microphone->outputLatency() + finishGrace;
    after(wait, [recorder = std::move(recorder)](AppModel& model) {
        model.m_microphone->clipTap().disarm();
        model.m_microphone->setRecordingClip(false);
        QPointer<AppModel> self(&model);
        recorder->finish([self](ClipRecorder::Outcome outcome) {
            onMain(self, [outcome = std::move(outcome)](AppModel& model) {
                model.finishClip(outcome);
            });
        });
    });
}

void AppModel::finishClip(const ClipRecorder::Outcome& outcome) {
    ClipState finished;
    if (const auto* failure = std::get_if<ClipRecorder::Failure>(&outcome)) {
        finished = clipState(ClipState::Kind::failed);
        finished.text = failure->description();
    } else {
        const auto& result = std::get<ClipRecorder::Result>(outcome);
        finished = clipState(ClipState::Kind::saved);
        finished.file = result.url;
        finished.seconds = result.seconds;
    }
    publish(m_clip, finished, &AppModel::clipChanged);
    for (const std::function<void()>& callback : std::exchange(m_clipSaved, {})) callback();
}

bool AppModel::finishClipBeforeQuit(std::function<void()> completion) {
    switch (m_clip.kind) {
    case ClipState::Kind::recording:
        stopClip();
        m_clipSaved.push_back(std::move(completion));
        return true;
    case ClipState::Kind::saving:
        m_clipSaved.push_back(std::move(completion));
        return true;
    case ClipState::Kind::idle:
    case ClipState::Kind::saved:
    case ClipState::Kind::failed:
        return false;
    }
    return false;
}

}  // namespace tessora
