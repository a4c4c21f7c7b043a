// The frame pipeline's output stage: badges, previews, the sink, a running clip, then the frame's
// timing. Every picture the pipeline sends ends here.
#include <utility>

#include <opencv2/core.hpp>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/ImageComposite.h"
#include "NorvKamera/camera/PipelineLog.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "base/PixelBufferViews.h"

namespace tessora {

void FramePipeline::output(base::PixelBuffer picture, bool ai, double frameTime, double arrival) {
    const int w = picture.width();
    const int h = picture.height();
    // The transcript badge moves to the right when the interpreter's sits at the top left.
    const bool rightSide =
        m_zudadavizerBild && m_zudadavizerBild->ecke() == KennzeichenEcke::obenLinks;
    std::optional<Image> transcriptLayer;
    if (m_transkriptSchild)
        transcriptLayer = m_transkriptSchild->bild(w, h, rightSide);

    if (m_zudadavizerBild) {
        const FrameCropper* cropper = cropperForOutput();
        std::optional<base::PixelBuffer> drawn;
        if (cropper != nullptr) {
            std::vector<Image> layers;
            if (transcriptLayer)
                layers.push_back(*transcriptLayer);
            drawn = m_zudadavizerBild->zeichne(picture, *cropper, layers);
        }
        if (!drawn) {
            // A picture without the interpreter's badge would hide that the voice is a machine's.
            if (!m_zudadavizerFehlerGemeldet) {
                m_zudadavizerFehlerGemeldet = true;
                pipelineLog.error("Zudadavizer: Kennzeichen nicht gezeichnet, sende nichts");
            }
            return;
        }
        picture = std::move(*drawn);
        ai = true;
    } else if (transcriptLayer && picture.format() == base::PixelFormat::bgra) {
        const FrameCropper* cropper = cropperForOutput();
        std::optional<base::PixelBuffer> badged;
        if (cropper != nullptr)
            badged = m_transkriptSchild->vorrat.puffer(w, h);
        if (badged) {
            cv::Mat target = base::matView(*badged);
            base::matView(picture).copyTo(target);
            compositeOver(*transcriptLayer, target);
            picture = std::move(*badged);
        }
    }

    const bool sinkRunning = m_sink && m_sink->isRunning();
    bool previewWanted = true;
    if (onPreview && previewActive)
        previewWanted = previewActive();
    mark("Zeichen");
    if (onPreview && previewWanted) {
        if (auto sample = VirtualCameraSink::sampleBuffer(picture, m_config.output.fps, *m_clock))
            onPreview(*sample);
    }
    mark("Spiegel");
    if (sinkRunning) {
        // A sample of its own: the preview may still hold the first one.
        if (auto sample =
                VirtualCameraSink::sampleBuffer(picture, m_config.output.fps, *m_clock)) {
            if (m_sink->enqueue(std::move(*sample)))
                ++m_stats.sentToSink;
            else
                ++m_stats.droppedAtSink;
        }
    }
    mark("Senke");
    if (m_clip)
        m_clip->append(picture, ai, frameTime);
    mark("Clip");

    const double t = now();
    const double milliseconds = (t - arrival) * 1000;
    m_stats.processingMs = 0.9 * m_stats.processingMs + 0.1 * milliseconds;
    if (onFrameTiming)
        onFrameTiming(frameTime, milliseconds);
    m_frameTimes.push_back(t);
    countOutput(t);
}

}  // namespace tessora
