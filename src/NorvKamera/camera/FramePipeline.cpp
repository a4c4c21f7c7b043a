/*
 * Turns each camera frame into an output picture on one serial queue. A frame first settles the
 * geometry and starts face detection and the person mask on the side; then it is cropped, lit,
 * masked and rendered with whatever results earlier side work has left. Detection runs on its own
 * queue and posts its findings back, so it changes the framing of later frames, not of the one it
 * looked at. With a figure set, the camera frame only feeds that session, whose pictures come back
 * through a callback. Privacy and auto-away decide last whether the live picture or a substitute
 * goes out.
 */
#include "NorvKamera/camera/FramePipeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "CameraFraming/CropQuality.h"
#include "NorvKamera/camera/FaceLight.h"
#include "NorvKamera/camera/ImageAdjustmentsFilter.h"
#include "NorvKamera/camera/PipelineLog.h"

namespace tessora {

namespace {

// The fallback when the options bring no clock; it has static storage, so the pointer kept in
// m_clock stays valid.
const base::SystemClock systemClock;

// Detection at most this often (frame time), one at a time.
constexpr double detectSpacing = 0.1;
// A step in frame time above this, or back, is a restart of the stream, not a pause.
constexpr double largestFrameStep = 1.0;
constexpr double sourcePreviewSpacing = 1.0 / 15;
// The whole frame this much brighter than the face means light from behind.
constexpr double backlitMargin = 0.18;
// Below this the light would change no pixel worth a filter pass.
constexpr double minimumLightEV = 0.02;
constexpr std::size_t composePoolCount = 4;

const AutoFramer::Options framerOptions{
    .deadZone = 0.07,
    .sizeDeadZone = 0.18,
    .restThreshold = 0.012,
    .settleTime = 1.2,
    .holdTime = 2.0,
    .releaseSettleTime = 3.0,
    .snapOnFirstFace = true,
    .matchDistance = 1.2,
};

double outputAspect(const StreamFormatSpec& output) {
    return static_cast<double>(output.width) / static_cast<double>(output.height);
}

cv::Point2d centre(const cv::Rect2d& rect) {
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

// Left squared: the distances are only compared with each other, and the root would not change
// their order.
double squaredDistance(cv::Point2d a, cv::Point2d b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The pipeline must be owned by a
// shared_ptr, because its tasks and callbacks are built on weak_from_this().
std::shared_ptr<FramePipeline> FramePipeline::create(Options options) {
    return std::shared_ptr<FramePipeline>(new FramePipeline(std::move(options)));
}

// Members are initialised in the order the class declares them, and later ones lean on earlier
// ones: m_clock before m_autoAwaySince and m_background, m_queue before m_ticker. The privacy
// frame takes m_allocator because options.allocator has been moved from by then.
FramePipeline::FramePipeline(Options options)
    : m_queue("software.ombrelon.tessora.pipeline"),
      m_detectQueue("software.ombrelon.tessora.detect"),
      m_clock(options.clock != nullptr ? options.clock : &systemClock),
      m_allocator(std::move(options.allocator)),
      m_detector(options.detector ? std::move(options.detector)
                                  : std::make_unique<FaceBoxDetector>()),
      m_privacyFrame(m_allocator),
      m_autoAwaySince(m_clock->wallTime()),
      m_ticker(m_queue),
      m_background({.quality = PersonMasker::Quality::balanced,
                    .maskSource = {},
                    .clock = m_clock,
                    .defaults = options.defaults,
                    .modelFolder = {}}) {
    m_config.awaySince = m_clock->wallTime();
    m_stageMarks.reserve(maxStageMarks);
}

FramePipeline::~FramePipeline() {
    // The ticker's timer must not outlive its queue; queued tasks find the pipeline gone.
    m_ticker.stop();
    // Detection stops before the pipeline queue, since its tasks post their results there.
    m_detectQueue.stop();
    m_queue.stop();
}

// The lock is held while work runs, so the pipeline cannot be destroyed in the middle of it. Work
// still queued when the last owner lets go is skipped.
void FramePipeline::onQueue(std::function<void(FramePipeline&)> work) {
    m_queue.post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

std::string FramePipeline::inputFormatText(const base::PixelBuffer& buffer) {
    const char* code = buffer.format() == base::PixelFormat::nv12 ? "NV12" : "BGRA";
    return std::string(code) + " " + std::to_string(buffer.width()) + "x" +
           std::to_string(buffer.height()) + " –/–/–";
}

void FramePipeline::frameArrived(const base::PixelBuffer& buffer, double presentationTime,
                                 std::string_view formatText) {
    if (buffer.isEmpty() || buffer.width() <= 0 || buffer.height() <= 0)
        return;
    const double arrival = now();
    // NaN and infinity both fall back to the arrival time, so the steps below can subtract frame
    // times without checking them.
    const double frameTime = std::isfinite(presentationTime) ? presentationTime : arrival;
    InputGapWatch::log(m_gaps.noteArrival(
        formatText.empty() ? inputFormatText(buffer) : std::string(formatText), arrival,
        frameTime));
    m_stageMarks.clear();
    m_frameStart = arrival;
    process(buffer, frameTime, arrival);
    // Measured from the same arrival time as the stage marks, in milliseconds; it covers frames
    // that process() ended early as well.
    InputGapWatch::log(m_gaps.noteProcessing((now() - arrival) * 1000, m_stageMarks));
}

void FramePipeline::frameArrived(CapturedFrame frame) {
    frameArrived(frame.buffer, frame.presentationTime, frame.formatText);
}

void FramePipeline::frameDropped(const std::string& reason) {
    m_gaps.noteDrop(reason.empty() ? std::string_view("ohne Grund") : std::string_view(reason));
}

// Leaves geometry and framer either both set or both empty; prepareGeometry() relies on that to
// end the frame. A new framer starts without a tracked face.
void FramePipeline::buildGeometry(cv::Size2d sourceSize) {
    m_geometry = FramingGeometry::make(sourceSize, outputAspect(m_config.output));
    if (!m_geometry) {
        m_framer.reset();
        return;
    }
    const ZoomLevel zoom = m_config.framing.zoomLevel().value_or(ZoomLevel::normal);
    m_framer.emplace(*m_geometry, zoom, framerOptions);
}

// The order matters: the geometry must exist before anything crops, a time gap must be noticed
// before the auto-away count is read, and the final crop must be known before the look, which
// converts the face into its pixels.
void FramePipeline::process(const base::PixelBuffer& buffer, double frameTime, double arrival) {
    const cv::Size2d sourceSize(buffer.width(), buffer.height());
    if (!prepareGeometry(sourceSize))
        return;
    noteTimeGap(frameTime);
    // From the configuration, so it is right on the first frame after an aspect change, before
    // the cropper rebuilds the geometry.
    const cv::Rect2d fullCrop =
        FramingGeometry::fullCrop(sourceSize, outputAspect(m_config.output));
    if (m_figure) {
        // Faces are not looked for while a figure is shown. Moving the time along keeps auto-away
        // from firing at once when the figure is taken away.
        m_lastFaceSeen = frameTime;
        processFigure(buffer, frameTime, arrival, fullCrop);
        return;
    }
    // Runs before fillStats(), so the mask work is given the crop of the previous frame.
    startSideWork(buffer, frameTime);
    const cv::Rect2d framedCrop = cropByFraming(fullCrop, frameTime);
    const double blend = m_widening.advance(arrival);
    const cv::Rect2d crop = EffectWidening::widen(framedCrop, fullCrop, blend);
    updateAutoAway(frameTime);
    const FrameLook look = lookOf(buffer.width(), buffer.height(), crop, frameTime);
    // May replace the geometry after an aspect change. The crop for this frame is already chosen
    // by then, so the new geometry takes effect with the next one.
    FrameCropper* cropper = cropperForOutput();
    if (cropper == nullptr)
        return;
    std::optional<base::PixelBuffer> rendered = render(*cropper, buffer, crop, look, frameTime);
    if (!rendered)
        return;
    keepLive(*rendered);
    fillStats(sourceSize, crop, framedCrop, fullCrop, blend, look);
    offerSourcePreview(buffer, crop, look.face, frameTime);
    handOver(std::move(*rendered), frameTime, arrival);
}

bool FramePipeline::prepareGeometry(cv::Size2d sourceSize) {
    // A changed source size makes the last face and the person mask meaningless, as both refer to
    // pixels of the old size.
    if (!m_geometry || m_geometry->sourceSize() != sourceSize) {
        buildGeometry(sourceSize);
        m_lastFace.reset();
        m_background.reset();
    }
    if (!m_geometry || !m_framer) {
        // Only an unusable output format has no geometry; the cropper says so, once.
        cropperForOutput();
        return false;
    }
    return true;
}

void FramePipeline::noteTimeGap(double frameTime) {
    // With the last frame at 10.0 s, one at 10.9 continues the stream, while one at 11.1 or 9.9
    // counts as a restart.
    if (!m_lastFrameTime || frameTime < *m_lastFrameTime ||
        frameTime - *m_lastFrameTime > largestFrameStep) {
        // A restarted stream: auto-away counts afresh instead of firing for the pause.
        m_lastFaceSeen = frameTime;
        // Without this, a stream whose times begin lower than before would show no source preview
        // until they had caught up with the old value.
        m_lastSourcePreview = 0;
        if (m_figure)
            m_figure->resetTracking();
        m_background.reset();
    }
    m_lastFrameTime = frameTime;
}

// Before the first rendered frame the stored crop has no area, and the background work is told of
// none rather than of an empty one.
void FramePipeline::startSideWork(const base::PixelBuffer& buffer, double frameTime) {
    scheduleDetection(buffer, frameTime);
    m_background.process(buffer,
                         m_stats.crop.area() > 0 ? std::optional(m_stats.crop) : std::nullopt,
                         m_queue, frameTime);
    mark("Anstoßen");
}

cv::Rect2d FramePipeline::cropByFraming(const cv::Rect2d& fullCrop, double frameTime) {
    switch (m_config.framing.kind()) {
    case FramingMode::Kind::manual: {
        // A manual frame may zoom in further than automatic framing would.
        const double lowest = std::min(fullCrop.height / 10, m_geometry->minCropHeight());
        const auto lowered = m_geometry->withMinCropHeight(lowest);
        return (lowered ? *lowered : *m_geometry).crop(*m_config.framing.manualFrame());
    }
    case FramingMode::Kind::automatic: return m_framer->advance(frameTime);
    case FramingMode::Kind::off: break;
    }
    return fullCrop;
}

// The limit itself is not yet away: with 60 seconds set and a face last seen at 100, the switch
// comes with the first frame after 160. A newly tracked face moves m_lastFaceSeen, so the next
// frame switches back. The cached privacy picture is thrown away on either change, and zero or
// less turns the feature off.
void FramePipeline::updateAutoAway(double frameTime) {
    if (m_config.autoAwaySeconds <= 0) {
        m_autoAway = false;
        return;
    }
    const bool away = m_config.autoAwaySeconds < frameTime - m_lastFaceSeen;
    if (away != m_autoAway) {
        m_autoAway = away;
        m_privacyFrame.invalidate();
        if (away)
            m_autoAwaySince = m_clock->wallTime();
    }
}

// Decides what to draw without touching a pixel. At most one of the two filters is set: filter
// works on the camera's pixels before scaling, outputFilter on the finished output size.
FramePipeline::FrameLook FramePipeline::lookOf(int sourceWidth, int sourceHeight,
                                               const cv::Rect2d& crop, double frameTime) {
    FrameLook look;
    look.ev =
        m_config.light.enabled ? m_light.update(m_faceLuma, m_config.light.strength, frameTime) : 0;
    look.face = m_lastFace ? std::optional(m_lastFace->faceRect()) : std::nullopt;
    // A frame luma of 0.55 against a face luma of 0.30 differs by 0.25 and counts as backlit; a
    // reading not yet taken counts as 0.
    const bool backlit = m_frameLuma.value_or(0) - m_faceLuma.value_or(0) > backlitMargin;
    const bool masks = m_config.mask.enabled && m_config.mask.hasCoverage();
    look.shape = m_config.mask.enabled && m_config.mask.shape.kind != FrameShape::Kind::square;
    // Returns with both filters empty, so the crop runs without a filter pass. The shape was noted
    // above and is still drawn.
    if (m_config.adjustments == ImageAdjustments{} && look.ev < minimumLightEV && !masks)
        return look;
    if (masks) {
        // The mask's areas cover camera pixels and come after the adjustments and the light.
        look.filter = adjustImage(look.face, look.ev, backlit, masks, sourceWidth, sourceHeight);
        return look;
    }
    // Otherwise the adjustments and the light work on the output picture: as many pixels for a
    // zoomed crop as for the whole frame, never the whole camera frame.
    const std::optional<cv::Rect2d> face =
        look.face ? std::optional(faceInOutput(*look.face, crop, sourceWidth, sourceHeight))
                  : std::nullopt;
    look.outputFilter = adjustImage(face, look.ev, backlit, false, sourceWidth, sourceHeight);
    return look;
}

// Measured from the area cropRead() gives, not from the crop as asked. If that area is 960x540 at
// (480, 270) and the output 1920x1080, the scale is 2, and a 200x200 face at (880, 470) becomes
// 400x400 at (800, 400).
cv::Rect2d FramePipeline::faceInOutput(const cv::Rect2d& face, const cv::Rect2d& crop,
                                       int sourceWidth, int sourceHeight) const {
    const cv::Rect2d read = FrameCropper::cropRead(crop, {sourceWidth, sourceHeight});
    const double sx = static_cast<double>(m_config.output.width) / read.width;
    const double sy = static_cast<double>(m_config.output.height) / read.height;
    return {(face.x - read.x) * sx, (face.y - read.y) * sy, face.width * sx, face.height * sy};
}

// Takes the short way, one crop straight into a buffer, when there is neither a background nor a
// shape. Otherwise it builds an image, composes or shapes it, and draws it into a buffer of its
// own.
std::optional<base::PixelBuffer> FramePipeline::render(FrameCropper& cropper,
                                                       const base::PixelBuffer& buffer,
                                                       const cv::Rect2d& crop,
                                                       const FrameLook& look, double frameTime) {
    const int outputWidth = static_cast<int>(cropper.output().width);
    const int outputHeight = static_cast<int>(cropper.output().height);
    ImageFilter shapeStep;
    if (look.shape) {
        shapeStep = [this, mask = m_config.mask, outputWidth, outputHeight](Image& image) {
            m_maskRenderer.applyShape(image, mask, outputWidth, outputHeight);
        };
    }

    const std::optional<BackgroundLayer>& layer = m_background.layer;
    if (!layer && !shapeStep) {
        // While the sink runs the frame lands in its slots, so handing it over copies nothing.
        cropper.useOutsidePool(m_sink && m_sink->isRunning() ? m_sink->framePool() : nullptr);
        auto cropped = cropper.crop(buffer, crop, look.filter, look.outputFilter);
        if (!cropped) {
            pipelineLog.error("Ausschnitt: %{public}s", describe(cropped.error()));
            return std::nullopt;
        }
        return std::move(*cropped);
    }
    Image image = cropper.image(buffer, crop, look.filter, look.outputFilter);
    if (layer) {
        // The compositor is handed the shape step, so it must not be applied again here; only the
        // branch without a layer runs it directly.
        auto composed = m_background.backgroundImage(image, outputWidth, outputHeight, crop,
                                                     buffer.width(), buffer.height(), frameTime,
                                                     shapeStep);
        if (!composed)
            return std::nullopt;
        image = std::move(*composed);
    } else {
        shapeStep(image);
    }
    auto target = composeBuffer(outputWidth, outputHeight);
    if (!target) {
        pipelineLog.error("Ausschnitt: %{public}s", describe(target.error()));
        return std::nullopt;
    }
    if (auto drawn = cropper.render(image, *target); !drawn) {
        pipelineLog.error("Ausschnitt: %{public}s", describe(drawn.error()));
        return std::nullopt;
    }
    return std::move(*target);
}

// Called before the privacy decision, so the last live picture stays current even while a
// substitute is being sent. It counts as AI only if the layer is marked so and the background is
// really showing.
void FramePipeline::keepLive(const base::PixelBuffer& rendered) {
    mark("Rendern");
    m_lastLive = rendered;
    m_lastLiveAt = now();
    m_lastLiveAI = m_background.layer && m_background.layer->ai && m_background.showsBackground();
}

void FramePipeline::fillStats(cv::Size2d sourceSize, const cv::Rect2d& crop,
                              const cv::Rect2d& framedCrop, const cv::Rect2d& fullCrop,
                              double blend, const FrameLook& look) {
    const std::optional<BackgroundLayer>& layer = m_background.layer;
    m_stats.sourceSize = sourceSize;
    // More than a statistic: startSideWork() reads it for the next frame. framedCrop keeps the
    // framing's choice before the widening.
    m_stats.crop = crop;
    m_stats.framedCrop = framedCrop;
    m_stats.fullCrop = fullCrop;
    m_stats.systemEffect = blend > 0;
    m_stats.figure = false;
    m_stats.quality = CropQuality::of(crop, m_config.output.height);
    m_stats.tracking = m_framer->isTracking;
    m_stats.face = look.face;
    m_stats.faceLuma = m_faceLuma;
    m_stats.frameLuma = m_frameLuma;
    m_stats.lightEV = look.ev;
    m_stats.autoAway = m_autoAway;
    m_stats.background = layer.has_value();
    m_stats.maskMs = m_background.maskMs;
    m_stats.masksPerSecond = static_cast<double>(m_background.maskTimes.size());
    m_stats.maskAgeMs = m_background.maskAgeMs;
    m_stats.maskQuality = layer ? std::string(textValue(m_background.quality)) : std::string();
    m_stats.videoFramesPerSecond = layer && layer->video ? layer->video->framesPerSecond() : 0;
}

void FramePipeline::offerSourcePreview(const base::PixelBuffer& buffer, const cv::Rect2d& crop,
                                       const std::optional<cv::Rect2d>& face, double frameTime) {
    // Spaced by frame time: at 25 frames a second the gap is 0.04 s after one frame and 0.08 s
    // after two, so every second frame is offered.
    if (onSourcePreview && frameTime - m_lastSourcePreview >= sourcePreviewSpacing) {
        m_lastSourcePreview = frameTime;
        onSourcePreview(buffer, crop, face);
    }
    mark("Editor");
}

// If the privacy picture cannot be made, nothing is sent; the live picture never takes its place.
void FramePipeline::handOver(base::PixelBuffer rendered, double frameTime, double arrival) {
    if (m_config.privacy != PrivacyMode::live || m_autoAway) {
        if (auto picture = renderPrivacyFrame(rendered))
            output(std::move(*picture), privacyShowsAI(), frameTime, arrival);
    } else {
        output(std::move(rendered), m_lastLiveAI, frameTime, arrival);
    }
}

// The flag keeps frames from piling up behind a slow detector: those that come meanwhile are not
// looked at. m_lastDetect starts at -1 so that even a first frame at time 0 passes the spacing.
void FramePipeline::scheduleDetection(const base::PixelBuffer& buffer, double frameTime) {
    if (m_detectInFlight || frameTime - m_lastDetect < detectSpacing)
        return;
    m_detectInFlight = true;
    m_lastDetect = frameTime;
    m_detectQueue.post([weak = weak_from_this(), buffer, frameTime] {
        if (auto self = weak.lock())
            self->detectFaces(buffer, frameTime);
    });
}

// The detection runs here, on the detect queue, because the capture is evaluated before the task
// is posted. Only the finished result crosses over, and applyDetection() alone touches the
// pipeline's state.
void FramePipeline::detectFaces(const base::PixelBuffer& buffer, double frameTime) {
    onQueue([detection = FaceDetection::run(*m_detector, m_meter, buffer, frameTime)](
                FramePipeline& pipeline) { pipeline.applyDetection(detection); });
}

void FramePipeline::applyDetection(const FaceDetection& detection) {
    // Must come before the early return below: a result that is discarded would otherwise leave
    // the flag set and no further detection would start.
    m_detectInFlight = false;
    // Boxes of a frame of another size are in that frame's pixels: the framer would snap to a
    // wrong place and then hold it, since the right face lies beyond its match distance.
    if (!m_geometry || !m_framer || m_geometry->sourceSize() != detection.sourceSize)
        return;
    m_framer->update(detection.boxes, detection.frameTime);
    if (m_framer->isTracking && m_framer->trackedFace) {
        const cv::Rect2d tracked = *m_framer->trackedFace;
        m_lastFace = FaceBox{tracked, 1.0f, FaceBox::Kind::face};
        // The time of the frame that was examined, not of the one now being drawn, so a slow
        // detection does not make the face look more recent.
        m_lastFaceSeen = detection.frameTime;
        if (!detection.faceLumas.empty()) {
            // The tracked rectangle need not equal one of the measured boxes, so the luma is taken
            // from the box whose centre lies nearest. With no measurement the earlier value stays.
            const cv::Point2d target = centre(tracked);
            const auto* nearest = &detection.faceLumas.front();
            for (const auto& measured : detection.faceLumas) {
                if (squaredDistance(centre(measured.first), target) <
                    squaredDistance(centre(nearest->first), target))
                    nearest = &measured;
            }
            m_faceLuma = nearest->second;
        }
    } else if (!m_framer->isTracking && detection.boxes.empty()) {
        // Forgotten only when nothing is tracked and the detection found no boxes at all; boxes
        // the framer does not follow leave the last face in place.
        m_lastFace.reset();
    }
    m_frameLuma = detection.frameLuma;
}

// The filter carries copies of its settings, so a later configuration change cannot reach it
// halfway. The mask renderer is a bare pointer to a member, so the filter must not outlive the
// pipeline.
ImageFilter FramePipeline::adjustImage(const std::optional<cv::Rect2d>& face, double ev,
                                       bool backlit, bool masks, int sourceWidth,
                                       int sourceHeight) {
    return [adjustments = m_config.adjustments, face, ev, backlit, masks,
            renderer = &m_maskRenderer, mask = masks ? m_config.mask : CameraMask(), sourceWidth,
            sourceHeight](Image& image) {
        // The light follows the adjustments row by row, inside their last walk over the pixels.
        apply(adjustments, image,
              face && ev > minimumLightEV ? faceLightRows(image, *face, ev, backlit) : RowStep());
        if (masks)
            renderer->applyAreas(image, mask, sourceWidth, sourceHeight);
    };
}

// The cropper is kept while width and height stay the same; a changed rate alone does not rebuild
// it. The returned pointer holds until a call that finds another output size.
FrameCropper* FramePipeline::cropperForOutput() {
    const StreamFormatSpec& output = m_config.output;
    if (m_cropper && m_cropper->output().width == output.width &&
        m_cropper->output().height == output.height)
        return &*m_cropper;
    // Emptied first, so that after a failure the next frame tries again instead of using a cropper
    // of the wrong size.
    m_cropper.reset();
    // The cropper does nothing with the rate; a rate of 0 still sends (at one frame a second).
    auto made = FrameCropper::create(
        {output.width, output.height, std::max<std::int64_t>(output.fps, 1)}, m_allocator);
    if (!made) {
        // Without a cropper no frame goes out; say so once per output, not every frame.
        if (!m_cropperFailureLogged) {
            m_cropperFailureLogged = true;
            pipelineLog.error("Ausschnitt: %{public}s", describe(made.error()));
        }
        return nullptr;
    }
    m_cropper.emplace(std::move(*made));
    const double aspect = outputAspect(output);
    // prepareGeometry() compares only source sizes, so a new aspect has to be caught here. Going
    // from 1280x720 to 1920x1080 keeps the geometry, as both are 1.778; going to 640x480, at
    // 1.333, rebuilds it and resets the framer.
    if (m_geometry && std::abs(m_geometry->aspect() - aspect) > 0.001) {
        if (auto rebuilt = FramingGeometry::make(m_geometry->sourceSize(), aspect)) {
            m_geometry = rebuilt;
            if (m_framer)
                m_framer->reset(*m_geometry);
        }
    }
    return &*m_cropper;
}

base::Expected<base::PixelBuffer, FramingError> FramePipeline::composeBuffer(int width,
                                                                            int height) {
    // While the sink runs the composed frame lands in its slots, as the plain crop does.
    if (m_sink && m_sink->isRunning()) {
        // The sink's pool is used only if its format and size fit this picture. A pool that does
        // not fit, or has no buffer to give, is no error: the pipeline's own pool serves instead.
        if (auto pool = m_sink->framePool(); pool && pool->format() == base::PixelFormat::bgra &&
                                              pool->width() == width && pool->height() == height) {
            if (auto buffer = pool->take())
                return std::move(*buffer);
        }
    }
    if (!m_composePool || m_composePool->width() != width || m_composePool->height() != height) {
        // Dropped before the new one is made, so a failed creation leaves no pool of the old size
        // behind.
        m_composePool.reset();
        auto pool = base::PixelBufferPool::create({
            .format = base::PixelFormat::bgra,
            .width = width,
            .height = height,
            .minimumCount = composePoolCount,
            .allocator = m_allocator,
        });
        if (!pool)
            return base::unexpected(FramingError::pixelBufferPool(base::status(pool.error())));
        m_composePool.emplace(std::move(*pool));
    }
    auto buffer = m_composePool->take();
    if (!buffer)
        return base::unexpected(FramingError::pixelBuffer(base::status(buffer.error())));
    return std::move(*buffer);
}

// The camera picture itself is never sent from here. It is cropped only when the session wants to
// track; submit() is called in either case, without a picture if none was wanted or the crop
// failed.
void FramePipeline::processFigure(const base::PixelBuffer& buffer, double frameTime,
                                  double arrival, const cv::Rect2d& fullCrop) {
    FrameCropper* cropper = cropperForOutput();
    if (cropper == nullptr)
        return;
    std::optional<base::PixelBuffer> trackingFrame;
    if (m_figure->wantsTracking(frameTime)) {
        auto cropped = cropper->crop(buffer, fullCrop);
        if (cropped)
            trackingFrame = std::move(*cropped);
        else
            pipelineLog.error("Bild für die Figur: %{public}s", describe(cropped.error()));
    }
    m_stats.sourceSize = cv::Size2d(buffer.width(), buffer.height());
    m_stats.crop = fullCrop;
    m_stats.framedCrop = fullCrop;
    m_stats.fullCrop = fullCrop;
    m_stats.tracking = false;
    m_stats.face.reset();
    m_stats.lightEV = 0;
    m_stats.autoAway = false;
    m_stats.systemEffect = false;
    m_stats.figure = true;
    // A figure needs no face in view, so auto-away ends, and the privacy picture made for it is
    // discarded.
    if (m_autoAway) {
        m_autoAway = false;
        m_privacyFrame.invalidate();
    }

    // Held weakly, so the callback does not keep its own session alive, and a picture from a
    // session since replaced can be recognised on arrival.
    std::weak_ptr<FigureSession> session = m_figure;
    m_figure->submit(std::move(trackingFrame),
                     [weak = weak_from_this(), session](base::PixelBuffer rendered) {
                         if (auto self = weak.lock()) {
                             // Whatever thread the session calls back on, the picture is handled
                             // on the pipeline queue, which owns the state it changes.
                             self->onQueue([session, rendered = std::move(rendered)](
                                               FramePipeline& pipeline) mutable {
                                 pipeline.figureFrameArrived(session.lock().get(),
                                                             std::move(rendered));
                             });
                         }
                     });

    // Privacy pictures keep the pace of the camera and are made without a live picture. In live
    // mode a ready figure sends nothing here; its output comes from figureFrameArrived().
    if (m_config.privacy != PrivacyMode::live) {
        if (auto picture = renderPrivacyFrame(std::nullopt))
            output(std::move(*picture), privacyShowsAI(), frameTime, arrival);
    } else if (!m_figure->isReady()) {
        // Nothing to show yet; the rate still counts, so the readiness hints see frames.
        const double t = now();
        m_frameTimes.push_back(t);
        countOutput(t);
    }
}

// The session pointer only identifies the sender and is never followed. Null means that session is
// gone, and any other than the current one has been replaced; both pictures are discarded.
void FramePipeline::figureFrameArrived(const FigureSession* session, base::PixelBuffer frame) {
    if (session == nullptr || session != m_figure.get())
        return;
    const StreamFormatSpec& format = m_config.output;
    // A figure of another size is scaled as a whole through the same cropper, so the output stage
    // receives the configured size.
    if (frame.width() != format.width || frame.height() != format.height) {
        FrameCropper* cropper = cropperForOutput();
        if (cropper == nullptr)
            return;
        auto scaled = cropper->crop(frame, cv::Rect2d(0, 0, frame.width(), frame.height()));
        if (!scaled) {
            pipelineLog.error("Figur skalieren: %{public}s", describe(scaled.error()));
            return;
        }
        frame = std::move(*scaled);
    }
    // Stored after scaling and also while privacy holds the picture back. Figure pictures are
    // always marked as AI.
    m_lastLive = frame;
    m_lastLiveAt = now();
    m_lastLiveAI = true;
    if (m_config.privacy == PrivacyMode::live && !m_autoAway) {
        // No camera frame belongs to this picture, so the present moment serves as both frame time
        // and arrival.
        const double t = now();
        output(std::move(frame), true, t, t);
    }
}

}  // namespace tessora
