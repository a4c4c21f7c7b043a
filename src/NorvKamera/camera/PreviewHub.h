#pragma once
// Shows the application's output picture on screen while the pipeline runs on its own queue:
// output frames go through a SpiegelPost to every registered, visible PreviewLayer; while source
// viewers are counted, source frames are scaled to at most 960 px wide into `source()`.
// Thread: publish, hasVisibleLayers and offerSource on the pipeline queue; delivery on
// "software.ombrelon.tessora.spiegel", renders on "software.ombrelon.tessora.source-preview";
// everything else on the main thread. Nothing fails: a frame that cannot be shown is skipped.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <opencv2/core/types.hpp>

#include "NorvKamera/camera/PreviewLayer.h"
#include "NorvKamera/camera/SourcePreview.h"
#include "NorvKamera/camera/SpiegelPost.h"
#include "NorvKamera/camera/FrameSink.h"
#include "base/Executor.h"
#include "base/HostClock.h"
#include "base/PixelBuffer.h"
#include "base/SerialQueue.h"

namespace tessora {

class PreviewHub final {
public:
    static constexpr int maxSourceWidth = 960;
    // A mirror that comes on screen later than this after the last frame starts black.
    static constexpr double staleSeconds = 0.5;

    // `mainQueue` and `clock` must outlive the hub; the post and source queues are its own.
    PreviewHub(base::Executor& mainQueue, const base::Clock& clock);
    // Tests pump the post and source queues by hand; they must run no task of the hub after it
    // is gone.
    PreviewHub(base::Executor& mainQueue, const base::Clock& clock, base::Executor& postQueue,
               base::Executor& sourceQueue);
    ~PreviewHub();

    PreviewHub(const PreviewHub&) = delete;
    PreviewHub& operator=(const PreviewHub&) = delete;

    SourcePreview& source() { return m_source; }

    // Pipeline queue.
    void publish(const SampleBuffer& sample);
    bool hasVisibleLayers() const;
    void offerSource(const base::PixelBuffer& source, const cv::Rect2d& crop,
                     const std::optional<cv::Rect2d>& face);

    // Main thread.
    void addSourceViewer();
    void removeSourceViewer();
    void addLayer(const std::shared_ptr<PreviewLayer>& layer);
    void removeLayer(const std::shared_ptr<PreviewLayer>& layer);
    void pause(const std::shared_ptr<PreviewLayer>& layer);
    void resume(const std::shared_ptr<PreviewLayer>& layer);
    void flushIfStale();

private:
    using LayerSet = std::set<std::weak_ptr<PreviewLayer>, std::owner_less<>>;

    PreviewHub(base::Executor& mainQueue, const base::Clock& clock, base::Executor* postQueue,
               base::Executor* sourceQueue);

    void deliver(SampleBuffer sample);
    void renderSource(base::PixelBuffer source, cv::Rect2d crop, std::optional<cv::Rect2d> face);
    // Main thread.
    void applySource(QImage picture, QSizeF size, cv::Rect2d crop, std::optional<cv::Rect2d> face);
    // Under sperre: the live layers that are not paused, expired ones dropped from both sets.
    std::vector<std::shared_ptr<PreviewLayer>> visibleLayersLocked();

    // Main thread.
    base::Executor& m_main;
    const base::Clock& m_clock;
    SourcePreview m_source;
    // Tells tasks posted to the main queue whether the hub still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    mutable std::mutex sperre;
    LayerSet m_layers;  // guarded by sperre
    LayerSet m_paused;  // guarded by sperre; a subset of m_layers
    int m_sourceViewers = 0;  // guarded by sperre
    bool m_sourceBusy = false;  // guarded by sperre
    double m_lastEnqueue = 0;  // guarded by sperre

    // Last, so their threads are joined before the fields above go.
    std::unique_ptr<base::SerialQueue> m_ownSourceQueue;
    base::Executor* m_sourceQueue;
    SpiegelPost<SampleBuffer> m_mirrorPost;
};

}  // namespace tessora
