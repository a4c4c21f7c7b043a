#pragma once
// Writes short clips of the outgoing picture with the microphone's sound. The frame pipeline
// appends every sent frame while a recorder is set. Thread: append on the pipeline queue; the
// recorder works on its own queue and handles its failures itself.
// Interface only until the clip recorder arrives: nothing sets one yet.

#include "base/PixelBuffer.h"

namespace tessora {

class ClipRecorder {
public:
    virtual ~ClipRecorder() = default;

    // ai: the picture shows AI-generated content; frameTime in seconds of the frames' clock.
    virtual void append(const base::PixelBuffer& buffer, bool ai, double frameTime) = 0;
};

}  // namespace tessora
