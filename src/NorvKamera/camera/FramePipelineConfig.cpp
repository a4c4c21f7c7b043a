// The frame pipeline's setters, what a new configuration invalidates, the statistics push and the
// privacy picture's hand-over.
#include <utility>

#include "NorvKamera/camera/FramePipeline.h"

namespace tessora {

namespace {

// Least number of seconds between two calls of onStats. Frames in between still update m_stats,
// and the next push carries them.
constexpr double statsPushSpacing = 0.25;
// Frames sent within this many seconds make the frame rate.
constexpr double rateWindow = 1.0;
// A live picture older than this is no picture to freeze: the camera has stopped.
constexpr double staleLiveSeconds = 1.0;

}  // namespace

void FramePipeline::setConfig(PipelineConfig config) {
    // The lambda is mutable because a const capture could not be moved from: std::move would then
    // copy the configuration. The other setters that move their argument rely on the same.
    onQueue([config = std::move(config)](FramePipeline& pipeline) mutable {
        pipeline.applyConfig(std::move(config));
    });
}

void FramePipeline::setBackground(std::optional<BackgroundLayer> layer) {
    onQueue([layer = std::move(layer)](FramePipeline& pipeline) mutable {
        pipeline.applyBackground(std::move(layer));
    });
}

// A null sink is allowed: output() checks the pointer before it asks whether the sink runs.
void FramePipeline::setSink(std::shared_ptr<FrameSink> sink) {
    onQueue([sink = std::move(sink)](FramePipeline& pipeline) mutable {
        pipeline.m_sink = std::move(sink);
    });
}

void FramePipeline::setClip(std::shared_ptr<ClipRecorder> clip) {
    onQueue([clip = std::move(clip)](FramePipeline& pipeline) mutable {
        pipeline.m_clip = std::move(clip);
    });
}

void FramePipeline::setTranskriptSchild(std::shared_ptr<TranskriptSchild> schild) {
    onQueue([schild = std::move(schild)](FramePipeline& pipeline) mutable {
        pipeline.m_transkriptSchild = std::move(schild);
    });
}

void FramePipeline::setZudadavizerBild(std::shared_ptr<ZudadavizerBild> bild) {
    onQueue([bild = std::move(bild)](FramePipeline& pipeline) mutable {
        pipeline.m_zudadavizerBild = std::move(bild);
        // output() logs a failed badge once and then keeps quiet, so a new badge gets its own log
        // line if it fails too.
        pipeline.m_zudadavizerFehlerGemeldet = false;
    });
}

void FramePipeline::setSystemEffect(bool running) {
    onQueue([running](FramePipeline& pipeline) {
        // The time is taken when the queued work runs, not when the setter is called. A second
        // call with true starts it afresh.
        pipeline.m_widening.runningSince =
            running ? std::optional(pipeline.now()) : std::nullopt;
    });
}

void FramePipeline::setTicking(bool ticking) {
    onQueue([ticking](FramePipeline& pipeline) {
        if (!ticking) {
            pipeline.m_ticker.stop();
            return;
        }
        // The callback holds the pipeline weakly, as the ticker is the pipeline's own member: a
        // strong pointer there would keep the pipeline alive through itself.
        pipeline.m_ticker.start(pipeline.m_config.output.fps,
                                [weak = pipeline.weak_from_this()] {
                                    if (auto self = weak.lock())
                                        self->tick();
                                });
    });
}

void FramePipeline::setFigure(std::shared_ptr<FigureSession> figure) {
    onQueue([figure = std::move(figure)](FramePipeline& pipeline) mutable {
        pipeline.m_figure = std::move(figure);
    });
}

// The callback runs inside the queued work, not in the caller. It is called without a face too,
// then with nullopt, and with an empty size while there is no geometry.
void FramePipeline::requestLastFace(FaceCallback callback) {
    onQueue([callback = std::move(callback)](FramePipeline& pipeline) {
        const std::optional<cv::Rect2d> face =
            pipeline.m_lastFace ? std::optional(pipeline.m_lastFace->faceRect()) : std::nullopt;
        callback(face, pipeline.m_geometry ? pipeline.m_geometry->sourceSize() : cv::Size2d());
    });
}

void FramePipeline::applyConfig(PipelineConfig config) {
    // The old configuration is kept for the comparisons below, so that only what depends on a
    // changed part is thrown away.
    const PipelineConfig old = std::exchange(m_config, std::move(config));
    if (old.output != m_config.output) {
        m_cropper.reset();
        m_privacyFrame.invalidate();
        m_cropperFailureLogged = false;
    }
    if (const auto zoom = m_config.framing.zoomLevel(); zoom && m_framer)
        m_framer->setZoom(*zoom);
    if (!m_config.light.enabled) {
        // With the correction off its state goes back to the start, so switching it on again does
        // not resume from an old value and time.
        m_light.ev = 0;
        m_light.lastTime.reset();
    }
    if (old.mask != m_config.mask)
        m_maskRenderer.invalidate();
    if (old.privacy != m_config.privacy || old.sign != m_config.sign ||
        old.awaySince != m_config.awaySince)
        m_privacyFrame.invalidate();
    // Freezing long after the camera stopped would show a stale moment: freeze black instead.
    // From frozen or away the remembered picture is what is being shown, so it stays.
    const bool fromLiveOrBlack =
        old.privacy == PrivacyMode::live || old.privacy == PrivacyMode::black;
    // Going from live to away 3 s after the last live picture forgets it (3 > 1); after 0.4 s it
    // stays.
    if (old.privacy != m_config.privacy && m_config.privacy != PrivacyMode::live &&
        fromLiveOrBlack && now() - m_lastLiveAt > staleLiveSeconds)
        m_lastLive.reset();
}

void FramePipeline::applyBackground(std::optional<BackgroundLayer> layer) {
    m_background.layer = std::move(layer);
    if (!m_background.layer) {
        m_background.reset();
        m_composePool.reset();
    }
    // Needed for a new layer as well as for a removed one.
    m_privacyFrame.invalidate();
}

// Times count from the frame's start, so a stage's own duration is the difference between its mark
// and the one before. Marks past maxStageMarks are dropped.
void FramePipeline::mark(const char* name) {
    if (m_stageMarks.size() < maxStageMarks)
        m_stageMarks.push_back({name, now() - m_frameStart});
}

void FramePipeline::countOutput(double t) {
    // Times are in order, so the old ones sit at the front. With frames at 0, 0.5 and 1.0 s, all
    // three count at t = 1.0; at 1.01 the first one goes.
    while (!m_frameTimes.empty() && t - m_frameTimes.front() > rateWindow)
        m_frameTimes.pop_front();
    m_stats.fps = static_cast<double>(m_frameTimes.size());
    // At a steady 30 fps this pushes on every eighth frame: seven take 0.233 s, eight 0.267 s.
    if (t - m_lastStatsPush >= statsPushSpacing) {
        m_lastStatsPush = t;
        if (onStats)
            onStats(m_stats);
    }
}

std::optional<base::PixelBuffer> FramePipeline::renderPrivacyFrame(
    const std::optional<base::PixelBuffer>& picture) {
    // Automatic away wins over whatever mode is configured, live included.
    const PrivacyMode mode = m_autoAway ? PrivacyMode::away : m_config.privacy;
    const double awaySince =
        PrivacyFrame::awayTime(m_config.privacy, m_config.awaySince, m_autoAwaySince);
    // A live picture is rendered without a cropper, so none is asked for.
    const FrameCropper* cropper = mode == PrivacyMode::live ? nullptr : cropperForOutput();
    return m_privacyFrame.render(picture, {
                                              .mode = mode,
                                              .sign = m_config.sign,
                                              .awaySince = awaySince,
                                              .output = m_config.output,
                                              .lastLive = m_lastLive ? &*m_lastLive : nullptr,
                                              .cropper = cropper,
                                          });
}

bool FramePipeline::privacyShowsAI() const {
    return PrivacyFrame::showsAI(m_autoAway, m_config.privacy, m_lastLive.has_value(),
                                 m_lastLiveAI);
}

void FramePipeline::tick() {
    // A tick queued just before the ticker stopped sends nothing.
    if (!m_ticker.isRunning())
        return;
    // There is no camera frame here, so the picture comes from the privacy state alone; without
    // one nothing is sent.
    if (auto picture = renderPrivacyFrame(std::nullopt)) {
        const double t = now();
        // The tick's time serves as both frame time and arrival, so the processing time covers
        // only the output stage, not the rendering above.
        output(std::move(*picture), privacyShowsAI(), t, t);
    }
}

}  // namespace tessora
