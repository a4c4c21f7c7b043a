/*
 * Hands each frame to two outputs in turn, then reduces their results to one.
 */
#include "camera-extension/MirroredOutput.h"

namespace tessora::camera {

bool MirroredOutput::streaming() const {
    return m_primary.streaming() || (m_mirror != nullptr && m_mirror->streaming());
}

SendOutcome MirroredOutput::send(const BgraFrame& frame, const StreamFormatSpec& active,
                                 std::uint64_t ptsNs, bool discontinuity) {
    SendOutcome outcome = m_primary.send(frame, active, ptsNs, discontinuity);
    if (m_mirror != nullptr) {
        const SendOutcome mirrored = m_mirror->send(frame, active, ptsNs, discontinuity);
        if (outcome == SendOutcome::notStreaming) {
            // The loopback mirror writes even without readers, so its result counts only while it
            // has one; otherwise the frame is reported as not streamed.
            outcome = m_mirror->streaming() ? mirrored : SendOutcome::notStreaming;
        }
    }
    return outcome;
}

}  // namespace tessora::camera
