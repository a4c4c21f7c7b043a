#pragma once
// Where the interpreter hands its picture layer: the frame pipeline, which draws the badge and
// subtitles over every outgoing frame while one is set. The interpreter sets it first thing at
// start and clears it last at stop.
// Thread: any; the pipeline performs the change on its own queue. Cannot fail.

#include <memory>

namespace tessora {

class ZudadavizerBild;

class ZudadavizerBildZiel {
public:
    virtual ~ZudadavizerBildZiel() = default;

    // None clears the picture.
    virtual void setZudadavizerBild(std::shared_ptr<ZudadavizerBild> bild) = 0;
};

}  // namespace tessora
