#pragma once
// Puts the person of the camera picture in front of the background layer, with a person mask it
// computes beside the pipeline. The frame pipeline owns one, kicks it every frame (process, the
// request step, BackgroundCompositor.cpp) and asks it for the composited picture
// (backgroundImage, the composing step, BackgroundComposition.cpp). Thread: pipeline queue; the
// masker lives on the mask queue "software.ombrelon.tessora.maske".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "CameraFraming/Image.h"
#include "CharacterRender/PersonMasker.h"
#include "CharacterRender/RenderError.h"
#include "NorvKamera/backgrounds/BackgroundLayer.h"
#include "NorvKamera/backgrounds/PersonMaskJob.h"
#include "base/Executor.h"
#include "base/Expected.h"
#include "base/PixelBuffer.h"

namespace tessora::base {
class Clock;
class PixelBufferPool;
class SerialQueue;
class UserDefaults;
}  // namespace tessora::base

namespace tessora {

class BackgroundCompositor final {
public:
    // Replaces the masker when set (tests feed coarse masks through it): a grey8 mask of the
    // picture it is given, at any size.
    using MaskSource = PersonMaskJob::MaskSource;

    struct Options {
        PersonMasker::Quality quality = PersonMasker::Quality::balanced;
        MaskSource maskSource{};
        // Host media time of the mask and wait durations; null: the system's clock. Must outlive
        // the compositor.
        const base::Clock* clock = nullptr;
        // Where the developer tuning keys are read; null reads none. Must outlive it.
        base::UserDefaults* defaults = nullptr;
        // Where the model files lie; empty: the installed models.
        std::filesystem::path modelFolder{};
    };

    // The person in one mask, normalised to the whole camera frame (0…1, origin top left).
    struct MaskShape {
        cv::Point2d center;
        cv::Rect2d box;
        double area = 0;
        bool operator==(const MaskShape&) const = default;
    };

    // Loads the masker on the mask queue and waits for it (a few tens of milliseconds), so
    // showsBackground() is settled before the first frame.
    BackgroundCompositor();
    explicit BackgroundCompositor(Options options);
    ~BackgroundCompositor();
    BackgroundCompositor(const BackgroundCompositor&) = delete;
    BackgroundCompositor& operator=(const BackgroundCompositor&) = delete;

    std::optional<BackgroundLayer> layer;
    PersonMasker::Quality quality = PersonMasker::Quality::balanced;
    double maskMs = 0;
    // Frame times of the masks accepted within the last second.
    std::vector<double> maskTimes;
    double maskAgeMs = 0;
    // Running mean of the composing step's own duration (host clock); the request step spaces
    // masks out when mask and composing together exceed the frame interval.
    double composeMs = 0;

    // Tuning; the composing step re-reads them from the user defaults at most once a second.
    bool predicts = true;
    double edgeInset = 0.8;
    bool edgeColor = true;
    bool syncWhenMoving = true;
    double movingMasksPerSecond = 30;
    bool adaptsQuality = true;

    // Forgets the person mask, motion and region; the generation moves on, so a mask still being
    // computed for the old generation is thrown away when it arrives.
    void reset();
    std::uint64_t generation() const { return m_generation; }

    // The request step: starts a person-mask job when one is due; region is where the output
    // crop lies (camera pixels, origin top left). Results are applied on pipelineQueue, which
    // must outlive the compositor (or be stopped before it goes).
    void process(const base::PixelBuffer& frame, const std::optional<cv::Rect2d>& region,
                 base::Executor& pipelineQueue, double frameTime);

    // The composing step: the person in front of the layer, the shape step, then the badge;
    // output-sized, or none without a layer.
    std::optional<Image> backgroundImage(const Image& camera, int outputWidth, int outputHeight,
                                         const cv::Rect2d& crop, int sourceWidth,
                                         int sourceHeight, double frameTime,
                                         const ImageFilter& shapeStep);

    // False when person masks cannot be had (no model): the frames then show the camera
    // picture, and the pipeline's AI flag follows this.
    bool showsBackground() const;

    // ---- Request step (BackgroundCompositor.cpp) ----

    // The newest accepted mask: grey8 at the size of the picture it was computed on (the
    // cut-out), which covers `region` of the frame (normalised, origin top left).
    struct StoredMask {
        base::PixelBuffer pixels;
        double frameTime = 0;
        std::optional<MaskShape> shape;
        cv::Rect2d region{0, 0, 1, 1};
    };

    const std::optional<StoredMask>& storedMask() const { return m_mask; }
    // Smoothed motion of the mask's centre, frame units per second.
    cv::Point2d velocity() const { return m_velocity; }
    // The frame region of the last request (normalised).
    cv::Rect2d lastRegion() const { return m_lastRegion; }
    // The person counts as moving at this frame time (within the motion window).
    bool isMoving(double frameTime) const;
    bool jobInFlight() const { return m_inFlight; }
    // Waits for a frame's own mask since the last sync report.
    int syncTries() const { return m_syncTries; }
    // Seconds between two requests at this frame time, before the budget rule.
    double requestInterval(double frameTime) const;

    // Where masks are computed for a crop (camera pixels) of a width × height frame: the crop
    // grown by a quarter on each side, or the whole frame when that covers 60 % or more.
    static cv::Rect2d maskRegion(const std::optional<cv::Rect2d>& crop, int width, int height);
    // The region a request uses: the previous one while the crop stays well inside it.
    static cv::Rect2d keptRegion(const cv::Rect2d& previous, const cv::Rect2d& fresh,
                                 const std::optional<cv::Rect2d>& crop, int width, int height);
    // The person in a grey8 mask, normalised to the mask; none for an (almost) empty mask.
    static std::optional<MaskShape> maskShape(const base::PixelBuffer& mask);
    // Share of the confident samples that only one of two equal-sized masks has.
    static double changedShare(const base::PixelBuffer& a, const base::PixelBuffer& b);

    // ---- Composing step (BackgroundComposition.cpp) ----

private:
    std::uint64_t m_generation = 0;

    // ---- Request step (BackgroundCompositor.cpp) ----

    struct Shared;   // what mask jobs share with the compositor, outliving it
    struct Handoff;  // one request's result, offered to the frame waiting for it
    struct Result;   // one finished mask job

    // Mask queue: the job of the given quality replaces the one in use (first: at creation).
    void installJob(PersonMasker::Quality quality, bool first);
    static Result runJob(Shared& shared, const base::Clock& clock, const base::PixelBuffer& frame,
                         cv::Rect2d region, bool continues);
    void applyResult(Result result);
    void acceptMask(Result& result);
    void noteFrame(double frameTime);
    // 1 when mask and composing fit into a frame, else the whole frames they need.
    int framesPerMask() const;

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<base::SerialQueue> m_maskQueue;
    MaskSource m_maskSource;
    std::filesystem::path m_modelFolder;
    const base::Clock* m_clock;
    base::UserDefaults* m_defaults;
    std::optional<StoredMask> m_mask;
    cv::Point2d m_velocity{0, 0};
    // Frame time of the composing step's last tuning read.
    double m_tuningReadAt = -10;
    int m_syncTries = 0;
    int m_syncHits = 0;
    double m_syncWaitMs = 0;
    double m_movingUntil = -1;
    double m_changedShare = 0;
    bool m_inFlight = false;
    double m_lastRequest = -1;
    int m_masksTimed = 0;
    bool m_failureLogged = false;
    cv::Rect2d m_lastRegion{0, 0, 1, 1};
    // The frame interval seen in process (frame times), for the budget rule.
    std::optional<double> m_lastFrameTime;
    double m_frameInterval = 0;  // 0 until two frames were seen
    int m_framesSinceRequest = 1 << 20;
    // The last job's region and frame time: a job continues it (temporal smoothing) when it
    // covers the same region shortly after.
    std::optional<double> m_lastJobTime;
    cv::Rect2d m_lastJobRegion{0, 0, 1, 1};

    // ---- Composing step (BackgroundComposition.cpp) ----

    // The layer's pictures at one output size, baked once; each Mat views its buffer (or its
    // own memory when no buffer could be had).
    struct Prepared {
        base::Uuid layerId;
        int width = 0;
        int height = 0;
        base::PixelBuffer backgroundBuffer;
        cv::Mat background;
        std::optional<base::PixelBuffer> overlayBuffer;
        std::optional<cv::Mat> overlay;
        std::optional<cv::Mat> badge;  // premultiplied, 2·ph × ph
    };
    // The base made from one video frame, kept while the player hands out that frame again.
    struct VideoBase {
        base::Uuid layerId;
        std::uint64_t serial = 0;
        base::PixelBuffer buffer;
        cv::Mat pixels;
    };

    const Prepared& prepare(const BackgroundLayer& layer, int width, int height);
    const cv::Mat& baseOf(const BackgroundLayer& layer, const Prepared& prepared);
    // A W × H BGRA picture from the pool, or of its own memory when the pool has none.
    cv::Mat pooledPicture(int width, int height, base::PixelBuffer& holder);
    void readTuningWhenDue(double frameTime);

    std::optional<Prepared> m_prepared;
    std::optional<VideoBase> m_videoBase;
    struct Scratch;  // the pixel steps' working memory
    std::shared_ptr<Scratch> m_scratch;
    std::shared_ptr<base::PixelBufferPool> m_pool;  // W × H BGRA of the current output size
    // The buffer under the last returned picture: held until the next frame, so the pool does
    // not hand it out while the pipeline still renders from it.
    base::PixelBuffer m_composed;
};

}  // namespace tessora
