#pragma once
// Every captured camera frame passes through here: face detection, framing or cropping, light,
// adjustments and masks, rendering at the output size, the source preview, the privacy picture,
// then the output stage (badges, previews, the virtual camera's sink, a running clip).
// Thread: queue "software.ombrelon.tessora.pipeline" owns all state; detection runs on
// "software.ombrelon.tessora.detect". Setters may be called from any thread and hop there.
// Nothing throws: a frame that cannot be rendered is logged and not sent. Made once by the app
// core as a shared_ptr; queue tasks, completions and the ticker hold it weakly.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "CameraFraming/AutoFramer.h"
#include "CameraFraming/FaceBox.h"
#include "CameraFraming/FaceBoxDetector.h"
#include "CameraFraming/FrameCropper.h"
#include "CameraFraming/FramingGeometry.h"
#include "NorvKamera/backgrounds/BackgroundCompositor.h"
#include "NorvKamera/backgrounds/BackgroundLayer.h"
#include "NorvKamera/camera/ClipRecorder.h"
#include "NorvKamera/camera/EffectWidening.h"
#include "NorvKamera/camera/FaceDetection.h"
#include "NorvKamera/camera/FigureSession.h"
#include "NorvKamera/camera/FrameDelivery.h"
#include "NorvKamera/camera/InputGapWatch.h"
#include "NorvKamera/camera/LightController.h"
#include "NorvKamera/camera/LumaMeter.h"
#include "NorvKamera/camera/PipelineConfig.h"
#include "NorvKamera/camera/PipelineStats.h"
#include "NorvKamera/camera/PrivacyFrame.h"
#include "NorvKamera/camera/PrivacyTicker.h"
#include "NorvKamera/camera/FrameSink.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "NorvKamera/interpreter/ZudadavizerBildZiel.h"
#include "NorvKamera/masks/MaskRenderer.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "base/HostClock.h"
#include "base/PixelBuffer.h"
#include "base/PixelBufferPool.h"
#include "base/SerialQueue.h"

namespace tessora {

class FramePipeline final : public CaptureFrameReceiver,
                            public ZudadavizerBildZiel,
                            public std::enable_shared_from_this<FramePipeline> {
public:
    struct Options {
        // Host media time and dates; null: the system's clocks. Must outlive the pipeline.
        const base::Clock* clock = nullptr;
        // Null: the program's detector (face model, Haar cascade for upper bodies).
        std::unique_ptr<FaceBoxDetector> detector;
        // Where the output, compose and privacy buffers come from; empty: the heap.
        base::PixelAllocator allocator;
        // Where the background compositor reads its developer tuning keys; null reads none.
        // Must outlive the pipeline.
        base::UserDefaults* defaults = nullptr;
    };

    using FaceCallback =
        std::function<void(const std::optional<cv::Rect2d>& face, cv::Size2d sourceSize)>;

    static std::shared_ptr<FramePipeline> create(Options options);
    static std::shared_ptr<FramePipeline> create() { return create(Options()); }
    ~FramePipeline() override;

    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Where the capture delivers frames.
    base::SerialQueue& queue() { return m_queue; }
    base::SerialQueue& detectQueue() { return m_detectQueue; }

    // What the capture delivers, on queue().
    void frameArrived(CapturedFrame frame) override;
    // A frame the capture dropped, on queue(); an empty reason counts as "ohne Grund".
    void frameDropped(const std::string& reason) override;

    // A frame, on queue(). presentationTime in seconds of the monotonic clock, NaN when unknown;
    // formatText is the camera's own format ("YUYV 1280x720 SRGB/SRGB/601"), empty to describe
    // the buffer instead. An empty buffer is ignored.
    void frameArrived(const base::PixelBuffer& buffer, double presentationTime,
                      std::string_view formatText = {});

    // Any thread; each performs its change on queue(), in call order.
    void setConfig(PipelineConfig config);
    void setBackground(std::optional<BackgroundLayer> layer);
    void setSink(std::shared_ptr<FrameSink> sink);
    void setClip(std::shared_ptr<ClipRecorder> clip);
    void setTranskriptSchild(std::shared_ptr<TranskriptSchild> schild);
    void setZudadavizerBild(std::shared_ptr<ZudadavizerBild> bild) override;
    // A camera effect of the system began (true) or all have ended (false).
    void setSystemEffect(bool running);
    void setTicking(bool ticking);
    void setFigure(std::shared_ptr<FigureSession> figure);
    // Calls back on queue() with the face estimated from the tracked face and the source size
    // (zero before the first frame).
    void requestLastFace(FaceCallback callback);

    // Set once before frames flow; called on queue(), so they move work elsewhere themselves.
    std::function<void(const SampleBuffer& sample)> onPreview;
    std::function<bool()> previewActive;
    std::function<void(const base::PixelBuffer& source, const cv::Rect2d& crop,
                       const std::optional<cv::Rect2d>& face)>
        onSourcePreview;
    std::function<void(const PipelineStats& stats)> onStats;
    std::function<void(double frameTime, double milliseconds)> onFrameTiming;

    // What the pipeline holds now, for diagnostics and tests; read on queue() only.
    const PipelineConfig& config() const { return m_config; }
    const PipelineStats& stats() const { return m_stats; }
    const std::optional<FramingGeometry>& geometry() const { return m_geometry; }
    const std::optional<AutoFramer>& framer() const { return m_framer; }
    const LightController& light() const { return m_light; }
    const MaskRenderer& maskRenderer() const { return m_maskRenderer; }
    const BackgroundCompositor& background() const { return m_background; }
    const std::optional<base::PixelBuffer>& lastLive() const { return m_lastLive; }
    bool hasPrivacyFrame() const { return m_privacyFrame.isCached(); }
    bool isAutoAway() const { return m_autoAway; }
    bool isTicking() const { return m_ticker.isRunning(); }

    // "NV12 1920x1080 –/–/–": what the input format text says of a buffer alone.
    static std::string inputFormatText(const base::PixelBuffer& buffer);

private:
    // Stage marks of one frame; more are ignored.
    static constexpr std::size_t maxStageMarks = 16;

    explicit FramePipeline(Options options);

    double now() const { return m_clock->monotonicSeconds(); }
    // Posts work on queue() that runs only while the pipeline lives.
    void onQueue(std::function<void(FramePipeline&)> work);

    // What a frame is drawn with: light, face, whether the mask shapes it, and the filter, on the
    // source part the crop reads (with masks, whose areas lie in camera pixels) or else on the
    // output picture.
    struct FrameLook {
        double ev = 0;
        std::optional<cv::Rect2d> face;
        bool shape = false;
        ImageFilter filter;
        ImageFilter outputFilter;
    };

    // Per frame; process runs the steps below in this order.
    void process(const base::PixelBuffer& buffer, double frameTime, double arrival);
    // False when the output format allows no geometry: the frame ends there.
    bool prepareGeometry(cv::Size2d sourceSize);
    void noteTimeGap(double frameTime);
    // Detection and the person mask, started before this frame is drawn.
    void startSideWork(const base::PixelBuffer& buffer, double frameTime);
    cv::Rect2d cropByFraming(const cv::Rect2d& fullCrop, double frameTime);
    void updateAutoAway(double frameTime);
    FrameLook lookOf(int sourceWidth, int sourceHeight, const cv::Rect2d& crop, double frameTime);
    // None when the frame is not to be sent (logged, except a compositor without an image).
    std::optional<base::PixelBuffer> render(FrameCropper& cropper, const base::PixelBuffer& buffer,
                                            const cv::Rect2d& crop, const FrameLook& look,
                                            double frameTime);
    void keepLive(const base::PixelBuffer& rendered);
    void fillStats(cv::Size2d sourceSize, const cv::Rect2d& crop, const cv::Rect2d& framedCrop,
                   const cv::Rect2d& fullCrop, double blend, const FrameLook& look);
    void offerSourcePreview(const base::PixelBuffer& buffer, const cv::Rect2d& crop,
                            const std::optional<cv::Rect2d>& face, double frameTime);
    // To the privacy frame or straight to the output stage.
    void handOver(base::PixelBuffer rendered, double frameTime, double arrival);

    void buildGeometry(cv::Size2d sourceSize);
    void scheduleDetection(const base::PixelBuffer& buffer, double frameTime);
    void detectFaces(const base::PixelBuffer& buffer, double frameTime);
    void applyDetection(const FaceDetection& detection);
    // A face rectangle of the camera frame in the pixels of the output that crop fills.
    cv::Rect2d faceInOutput(const cv::Rect2d& face, const cv::Rect2d& crop, int sourceWidth,
                            int sourceHeight) const;
    ImageFilter adjustImage(const std::optional<cv::Rect2d>& face, double ev, bool backlit,
                            bool masks, int sourceWidth, int sourceHeight);
    FrameCropper* cropperForOutput();
    base::Expected<base::PixelBuffer, FramingError> composeBuffer(int width, int height);
    void processFigure(const base::PixelBuffer& buffer, double frameTime, double arrival,
                       const cv::Rect2d& fullCrop);
    void figureFrameArrived(const FigureSession* session, base::PixelBuffer frame);

    // Privacy.
    std::optional<base::PixelBuffer> renderPrivacyFrame(
        const std::optional<base::PixelBuffer>& picture);
    bool privacyShowsAI() const;
    void tick();

    // Configuration and statistics.
    void applyConfig(PipelineConfig config);
    void applyBackground(std::optional<BackgroundLayer> layer);
    void mark(const char* name);
    void countOutput(double t);

    // Output stage.
    void output(base::PixelBuffer picture, bool ai, double frameTime, double arrival);

    // The queues come first, so that they are joined after everything else is gone.
    base::SerialQueue m_queue;
    base::SerialQueue m_detectQueue;
    const base::Clock* m_clock;
    base::PixelAllocator m_allocator;

    // Detect queue only (the detector keeps scratch pictures between calls).
    std::unique_ptr<FaceBoxDetector> m_detector;
    LumaMeter m_meter;

    // Pipeline queue only, from here on.
    PipelineConfig m_config;
    std::optional<FramingGeometry> m_geometry;
    EffectWidening m_widening;
    std::optional<AutoFramer> m_framer;
    std::optional<FrameCropper> m_cropper;
    // "Ausschnitt: …" was logged for the cropper of the current output.
    bool m_cropperFailureLogged = false;
    LightController m_light;
    MaskRenderer m_maskRenderer;
    std::optional<FaceBox> m_lastFace;
    double m_lastFaceSeen = 0;
    std::optional<double> m_lastFrameTime;
    std::optional<double> m_faceLuma;
    std::optional<double> m_frameLuma;
    bool m_detectInFlight = false;
    double m_lastDetect = -1;
    std::optional<base::PixelBuffer> m_lastLive;
    double m_lastLiveAt = 0;
    bool m_lastLiveAI = false;
    PrivacyFrame m_privacyFrame;
    double m_autoAwaySince;
    bool m_autoAway = false;
    PipelineStats m_stats;
    double m_lastStatsPush = 0;
    InputGapWatch m_gaps;
    std::vector<StageMark> m_stageMarks;
    double m_frameStart = 0;
    std::deque<double> m_frameTimes;
    PrivacyTicker m_ticker;
    std::shared_ptr<FigureSession> m_figure;
    BackgroundCompositor m_background;
    std::optional<base::PixelBufferPool> m_composePool;
    std::shared_ptr<ZudadavizerBild> m_zudadavizerBild;
    std::shared_ptr<TranskriptSchild> m_transkriptSchild;
    bool m_zudadavizerFehlerGemeldet = false;
    std::shared_ptr<FrameSink> m_sink;
    std::shared_ptr<ClipRecorder> m_clip;
    double m_lastSourcePreview = 0;
};

}  // namespace tessora
