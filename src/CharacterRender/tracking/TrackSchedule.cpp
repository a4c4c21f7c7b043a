/*
 * Rate-limits two nested kinds of tracking by comparing a frame's time with the last recorded
 * starts; faceDue only asks, and markFace has to record the start.
 */
#include "CharacterRender/tracking/TrackSchedule.h"

namespace tessora {

bool TrackSchedule::faceDue(double now) const {
    return faceInterval <= 0 || now < lastFace || now - lastFace >= faceInterval - tolerance;
}

bool TrackSchedule::markFace(double now) {
    // Forgetting the body time makes the test below pass.
    if (now < lastFace) lastBody = -std::numeric_limits<double>::infinity();
    lastFace = now;
    if (bodyInterval <= 0 || now < lastBody || now - lastBody >= bodyInterval - tolerance) {
        lastBody = now;
        return true;
    }
    return false;
}

void TrackSchedule::reset() {
    lastFace = -std::numeric_limits<double>::infinity();
    lastBody = -std::numeric_limits<double>::infinity();
}

}  // namespace tessora
