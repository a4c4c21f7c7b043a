#pragma once
// A figure stage that replaces the camera picture: it tracks the face in frames it is given and
// renders a figure, handing the rendered frames back. The frame pipeline sends those instead of
// the live picture while a session is set. Thread: called on the pipeline queue; the completion
// may come on any queue. Interface only: no part of the app sets a session.

#include <functional>
#include <optional>

#include "base/PixelBuffer.h"

namespace tessora {

class FigureSession {
public:
    virtual ~FigureSession() = default;

    virtual bool isReady() const = 0;
    // The session is ready, no tracking runs and its tracking interval has passed.
    virtual bool wantsTracking(double time) = 0;
    // Forgets the tracking history, so the next frame is tracked afresh.
    virtual void resetTracking() = 0;
    // Tracks the frame when one is given and renders the figure into a buffer for completion.
    virtual void submit(std::optional<base::PixelBuffer> trackingFrame,
                        std::function<void(base::PixelBuffer rendered)> completion) = 0;
};

}  // namespace tessora
