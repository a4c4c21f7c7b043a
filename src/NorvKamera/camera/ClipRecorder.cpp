// The clip recorder: frames from the output stage and sound from the clip audio tap placed on one
// time line that starts at the first frame, written through a ClipWriter into a hidden file that
// takes the clip's name once it is complete. Thread: queue "software.ombrelon.tessora.clip" for
// all state (create on the main thread before the recorder is shared); the late AI description
// runs on a worker thread of its own and reports back through the queue.

#include "NorvKamera/camera/ClipRecorder.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>

#include <unistd.h>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/camera/ClipFiles.h"
#include "NorvKamera/camera/ClipRemux.h"
#include "NorvKamera/camera/ClipWriter.h"
#include "NorvKamera/camera/FfmpegClipWriter.h"
#include "base/Log.h"
#include "base/LogDescribable.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "clip"};

constexpr double timeScale = 90000;
constexpr double audioRate = 48000;
// The most one read from the tap and one appended piece carry: a fifth of a second.
constexpr std::int64_t audioPiece = 9600;
constexpr double clipLimitSeconds = 60;
// Sound placed later than this cannot belong to any frame (only a broken clock puts it there);
// filling the gap with silence would write without bound.
constexpr double latestSoundSeconds = clipLimitSeconds + 1;
constexpr base::Timer::Params audioPull{.interval = 0.05, .leeway = 0.01};
// Flushing waits for the writer instead of giving up: at most 1000 polls, 1 ms apart.
constexpr int readinessPolls = 1000;
constexpr auto readinessPause = std::chrono::milliseconds(1);

std::int64_t ticks(double seconds) { return std::llround(seconds * timeScale); }

class WritingClipRecorder final : public ClipRecorder,
                                  public std::enable_shared_from_this<WritingClipRecorder> {
public:
    struct Setup {
        std::filesystem::path url;
        std::filesystem::path hidden;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t fps = 1;
        ClipAudioTap* tap = nullptr;
        bool ai = false;
        std::unique_ptr<ClipWriter> writer;
        std::function<void(const std::filesystem::path&, const std::filesystem::path&)> addAI;
    };

    explicit WritingClipRecorder(Setup setup)
        : m_url(std::move(setup.url)),
          m_hidden(std::move(setup.hidden)),
          m_writer(std::move(setup.writer)),
          m_addAI(std::move(setup.addAI)),
          m_audioTap(setup.tap),
          m_fps(std::max<std::int64_t>(1, setup.fps)),
          m_width(setup.width),
          m_height(setup.height),
          m_aiWritten(setup.ai),
          m_scratch(static_cast<std::size_t>(audioPiece)),
          m_silence(static_cast<std::size_t>(audioPiece), 0.0f) {
        m_writer->setMetadata(clipMetadata(setup.ai));
    }

    ~WritingClipRecorder() override {
        m_audioTimer.reset();
        // Stops the writer's own work before its file goes; an unfinished clip leaves nothing.
        m_writer.reset();
        if (!m_published) ::unlink(m_hidden.c_str());
    }

    void append(const base::PixelBuffer& buffer, bool ai, double frameTime) override {
        m_queue.post([self = shared_from_this(), buffer, ai, frameTime]() mutable {
            self->handleFrame(std::move(buffer), ai, frameTime);
        });
    }

    void startAudio() override {
        m_queue.post([self = shared_from_this()] {
            if (self->m_audioTap == nullptr || self->m_audioTimer || self->m_closing) return;
            std::weak_ptr<WritingClipRecorder> weak = self;
            self->m_audioTimer = std::make_unique<base::Timer>(self->m_queue, audioPull, [weak] {
                if (auto recorder = weak.lock()) recorder->pullAudio(false);
            });
            self->m_audioTimer->start();
        });
    }

    void finish(std::function<void(Outcome)> completion) override {
        m_queue.post([self = shared_from_this(), completion = std::move(completion)]() mutable {
            self->finishOnQueue(std::move(completion));
        });
    }

private:
    // Takes the buffer by value and lets go of it on return: it may be one of the virtual
    // camera's few shared slots, which stays blocked while anyone holds it.
    void handleFrame(base::PixelBuffer buffer, bool ai, double time) {
        if (m_finished || !std::isfinite(time)) return;
        if (ai) m_aiSeen = true;
        if (!m_startTime) {
            if (m_aiSeen && !m_aiWritten) {
                m_writer->setMetadata(clipMetadata(true));
                m_aiWritten = true;
            }
            const std::int64_t t0 = ticks(time);
            if (!m_writer->start(t0)) {
                const std::string error = m_writer->error();
                log.error("Clip startet nicht: %{public}s", error.empty() ? "nil" : error);
                m_finished = true;
                return;
            }
            m_t0 = t0;
            m_startTime = time;
        }
        if (time <= m_lastTime) return;
        if (time - *m_startTime >= clipLimitSeconds) {
            reportEnd();
            return;
        }
        if (buffer.width() != m_width || buffer.height() != m_height) {
            ++m_dropped;
            reportEnd();
            return;
        }
        if (m_writer->videoReady() && m_writer->appendVideo(buffer, m_t0 + ticks(time - *m_startTime))) {
            ++m_frames;
            m_lastTime = time;
        } else {
            ++m_dropped;
        }
    }

    void reportEnd() {
        if (m_endReported) return;
        m_endReported = true;
        if (onEnd) onEnd();
    }

    bool audioReadyWhenFlushing(bool flushing) {
        if (!flushing) return true;
        for (int poll = 0; poll < readinessPolls; ++poll) {
            if (m_writer->audioReady()) return true;
            std::this_thread::sleep_for(readinessPause);
        }
        return false;
    }

    // Appends one piece at the current end of the time line; false leaves a hole that later
    // sound fills with silence.
    bool appendPiece(const float* samples, std::int64_t count, bool flushing) {
        if (!audioReadyWhenFlushing(flushing)) return false;
        if (!m_writer->appendAudio(samples, count, m_audioPosition)) return false;
        m_audioPosition += count;
        return true;
    }

    void pullAudio(bool flushing) {
        if (m_audioTap == nullptr || !m_startTime) return;
        while (true) {
            if (!flushing && !m_writer->audioReady()) return;
            const ClipAudioTap::ReadResult chunk = m_audioTap->read(m_scratch.data(), audioPiece);
            if (chunk.count == 0) return;
            const double offsetSeconds = chunk.time - *m_startTime;
            if (offsetSeconds > latestSoundSeconds) continue;
            const std::int64_t place = std::llround(offsetSeconds * audioRate);

            bool placed = true;
            while (placed && place > m_audioPosition) {
                placed = appendPiece(m_silence.data(), std::min(audioPiece, place - m_audioPosition),
                                     flushing);
            }
            if (!placed) continue;
            // What overlaps sound already placed is skipped.
            std::int64_t first = place < m_audioPosition ? m_audioPosition - place : 0;
            while (first < chunk.count) {
                const std::int64_t count = std::min(audioPiece, chunk.count - first);
                if (!appendPiece(m_scratch.data() + first, count, flushing)) break;
                m_audioFrames += count;
                first += count;
            }
        }
    }

    void finishOnQueue(std::function<void(Outcome)> completion) {
        if (m_closing) return;
        m_closing = true;
        m_finished = true;
        m_audioTimer.reset();

        if (m_startTime && m_frames > 0 && m_writer->status() == ClipWriter::Status::writing) {
            pullAudio(true);
            m_writer->markInputsFinished();
            // On the ticks of the time line, so the result and the file agree to the tick.
            const std::int64_t end = m_t0 + ticks(m_lastTime + 1.0 / double(m_fps) - *m_startTime);
            Result result;
            result.url = m_url;
            result.seconds = double(end - m_t0) / timeScale;
            result.frames = m_frames;
            result.droppedFrames = m_dropped;
            result.hasAudio = m_audioFrames > 0;
            const std::int64_t tapDropped = m_audioTap ? m_audioTap->droppedFrames() : 0;
            m_writer->finish(end, [self = shared_from_this(), result, tapDropped,
                                   completion = std::move(completion)]() mutable {
                self->m_queue.post([self, result = std::move(result), tapDropped,
                                    completion = std::move(completion)]() mutable {
                    self->afterWriting(std::move(result), tapDropped, std::move(completion));
                });
            });
            return;
        }
        if (m_writer->status() == ClipWriter::Status::writing) m_writer->cancel();
        if (m_frames > 0) {
            // The writer failed while frames were being written.
            fail(writerError(), completion);
            return;
        }
        // Only the hidden file: whatever lies at the clip's name is not ours.
        ::unlink(m_hidden.c_str());
        completion(Failure::noFrames());
    }

    std::string writerError() const {
        std::string text = m_writer->error();
        if (text.empty()) text = "Status " + std::to_string(static_cast<int>(m_writer->status()));
        return text;
    }

    void afterWriting(Result result, std::int64_t tapDropped,
                      std::function<void(Outcome)> completion) {
        if (m_writer->status() != ClipWriter::Status::completed) {
            fail(writerError(), completion);
            return;
        }
        log.notice("Clip: %ld Bilder (%ld verworfen), %.*f s, Ton %ld Rahmen (%ld verloren)",
                   m_frames, m_dropped, 1, result.seconds, m_audioFrames, tapDropped);
        if (m_aiSeen && !m_aiWritten) {
            addAIDescription(std::move(result), std::move(completion));
            return;
        }
        publish(m_hidden, std::move(result), completion);
    }

    void fail(const std::string& text, const std::function<void(Outcome)>& completion) {
        log.error("Clip nicht geschrieben: %{public}s", text);
        ::unlink(m_hidden.c_str());
        completion(Failure::writer(text));
    }

    // The clip takes its name; the result names the one it got.
    void publish(const std::filesystem::path& file, Result result,
                 const std::function<void(Outcome)>& completion) {
        const auto named = clipfiles::publish(file, m_url);
        if (!named) {
            log.error("Clip nicht geschrieben: %{public}s", base::logDescription(named.error()));
            ::unlink(file.c_str());
            completion(Failure::writer(named.error().message()));
            return;
        }
        m_published = true;
        result.url = *named;
        completion(std::move(result));
    }

    // The writer's metadata is fixed once writing began, so the description goes into a copy.
    // The worker touches only the files, the log and the queue.
    void addAIDescription(Result result, std::function<void(Outcome)> completion) {
        const std::filesystem::path folder = m_url.parent_path();
        const auto target = clipfiles::createHidden(folder);
        if (!target) {
            log.error("Clip: KI-Metadaten nicht nachgetragen: %{public}s",
                      base::logDescription(target.error()));
            publish(m_hidden, std::move(result), completion);
            return;
        }
        std::thread([self = shared_from_this(), source = m_hidden, copy = *target,
                     addAI = m_addAI, result = std::move(result),
                     completion = std::move(completion)]() mutable {
            std::optional<std::string> failure;
            try {
                addAI(source, copy);
            } catch (const Failure& error) {
                failure = base::logDescription(error);
            } catch (const std::exception& error) {
                failure = base::logDescription(error);
            }
            if (failure) {
                ::unlink(copy.c_str());
                log.error("Clip: KI-Metadaten nicht nachgetragen: %{public}s", *failure);
            } else {
                log.notice("Clip: KI-Inhalt nachträglich in den Metadaten");
            }
            self->m_queue.post([self, source, copy, ok = !failure, result = std::move(result),
                                completion = std::move(completion)]() mutable {
                if (!ok) {
                    // The clip stays as written, without the description.
                    self->publish(source, std::move(result), completion);
                    return;
                }
                // The original goes before the caller hears of the clip, so that the folder
                // then holds the named clip alone.
                self->publish(copy, std::move(result),
                              [&self, &source, &completion](Outcome outcome) {
                                  if (self->m_published) ::unlink(source.c_str());
                                  completion(std::move(outcome));
                              });
            });
        }).detach();
    }

    const std::filesystem::path m_url;
    const std::filesystem::path m_hidden;
    // Declared before everything the queue's tasks touch, so it is stopped last.
    base::SerialQueue m_queue{"software.ombrelon.tessora.clip"};
    std::unique_ptr<ClipWriter> m_writer;
    const std::function<void(const std::filesystem::path&, const std::filesystem::path&)> m_addAI;
    ClipAudioTap* const m_audioTap;
    const std::int64_t m_fps;
    const std::int64_t m_width;
    const std::int64_t m_height;

    // Queue only from here on.
    std::optional<double> m_startTime;
    std::int64_t m_t0 = 0;
    double m_lastTime = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_dropped = 0;
    std::int64_t m_audioFrames = 0;
    std::int64_t m_audioPosition = 0;
    bool m_finished = false;
    bool m_aiWritten = false;
    bool m_aiSeen = false;
    bool m_closing = false;
    bool m_endReported = false;
    bool m_published = false;
    std::unique_ptr<base::Timer> m_audioTimer;
    std::vector<float> m_scratch;
    const std::vector<float> m_silence;
};

ClipRecorder::Backend ffmpegBackend() {
    ClipRecorder::Backend backend;
    backend.makeWriter = [](const std::filesystem::path& file, int width, int height, int fps,
                            bool audio) -> std::unique_ptr<ClipWriter> {
        return std::make_unique<FfmpegClipWriter>(
            file, ClipEncoderSettings::forFormat(width, height, fps), audio);
    };
    backend.addAIDescription = [](const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
        ClipRemux::run(from, to, clipMetadata(true));
    };
    return backend;
}

}  // namespace

std::string ClipRecorder::Failure::description() const {
    if (m_kind == Kind::noFrames)
        return QCoreApplication::translate("ClipRecorder", "Kein Bild aufgenommen").toStdString();
    return m_text;
}

std::shared_ptr<ClipRecorder> ClipRecorder::create(const std::filesystem::path& file,
                                                   std::int64_t width, std::int64_t height,
                                                   std::int64_t fps, ClipAudioTap* tap, bool ai) {
    return createWith(file, width, height, fps, tap, ai, ffmpegBackend());
}

std::shared_ptr<ClipRecorder> ClipRecorder::createWith(const std::filesystem::path& file,
                                                       std::int64_t width, std::int64_t height,
                                                       std::int64_t fps, ClipAudioTap* tap,
                                                       bool ai, Backend backend) {
    // The virtual camera admits only its four formats; this keeps absurd ones from the encoder.
    if (!ClipEncoderSettings::acceptable(width, height, fps)) throw Failure::writer("Video-Spur");
    const std::filesystem::path folder = file.parent_path();
    clipfiles::removeLeftovers(folder);
    const auto hidden = clipfiles::createHidden(folder);
    if (!hidden) throw std::system_error(hidden.error(), file.string());

    std::unique_ptr<ClipWriter> writer;
    try {
        writer = backend.makeWriter(*hidden, int(width), int(height), int(fps), tap != nullptr);
    } catch (...) {
        ::unlink(hidden->c_str());
        throw;
    }
    WritingClipRecorder::Setup setup;
    setup.url = file;
    setup.hidden = *hidden;
    setup.width = width;
    setup.height = height;
    setup.fps = fps;
    setup.tap = tap;
    setup.ai = ai;
    setup.writer = std::move(writer);
    setup.addAI = std::move(backend.addAIDescription);
    return std::make_shared<WritingClipRecorder>(std::move(setup));
}

}  // namespace tessora
