/*
 * Learns which head pose counts as straight ahead and removes it from measured rotations.
 * observe() gathers pitches in a time window and sets autoPitch once a window is steady;
 * captureNeutral() sets a full pose at once. restPose() chooses between the two, and relative()
 * applies the choice.
 */
#include "CharacterRender/tracking/HeadRest.h"

#include <algorithm>
#include <cmath>

#include "CharacterRender/tracking/HeadAnchor.h"

namespace tessora::figure {

std::optional<float> HeadRest::median(std::span<const float> values) {
    // a NaN would break the sort's ordering
    std::vector<float> sorted;
    sorted.reserve(values.size());
    for (float v : values)
        if (std::isfinite(v)) sorted.push_back(v);
    if (sorted.empty()) return std::nullopt;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return sorted[sorted.size() / 2];
}

void HeadRest::observe(const HeadPose& pose, double time) {
    const float pitch = pose.pitch;
    // Once a pitch is learned, further samples are ignored until resetLearning().
    if (autoPitch || !std::isfinite(pitch)) return;
    // A clock that jumps back starts a new window, as the old start would lie in the future.
    if (!windowStart || *windowStart > time) {
        windowStart = time;
        samples.assign(1, pitch);
        return;
    }
    if (time - *windowStart < learnSeconds) {
        samples.push_back(pitch);
        return;
    }
    std::vector<float> sorted = samples;  // finite: non-finite pitches never enter
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    if (n >= 5) {
        // Comparing near the ends instead of at them lets a few outliers pass: 60 samples compare
        // sorted[54] with sorted[6].
        const float hi = sorted[9 * n / 10];
        const float lo = sorted[n / 10];
        if (hi - lo <= maxSpreadDegrees * radiansPerDegree) {
            const float limit = maxPitchDegrees * radiansPerDegree;
            // A steady pitch of 20 degrees is stored as 15 with the default limit.
            autoPitch = std::clamp(*median(samples), -limit, limit);
            return;
        }
    }
    // A window that was unsteady or had under five samples is dropped, and the current pitch opens
    // the next.
    windowStart = time;
    samples.assign(1, pitch);
}

void HeadRest::captureNeutral(std::span<const HeadPose> poses) {
    std::vector<float> roll, yaw, pitch;
    for (const auto& p : poses) {
        roll.push_back(p.roll);
        yaw.push_back(p.yaw);
        pitch.push_back(p.pitch);
    }
    const auto r = median(roll), y = median(yaw), p = median(pitch);
    // All three medians or nothing: a failed capture also erases an earlier neutral pose.
    if (r && y && p) neutral = HeadPose{*r, *y, *p};
    else neutral.reset();
}

// A captured neutral pose survives this and still takes precedence in restPose().
void HeadRest::resetLearning() {
    windowStart.reset();
    samples.clear();
    autoPitch.reset();
}

HeadPose HeadRest::restPose() const {
    if (neutral) return *neutral;
    return {0, 0, autoPitch.value_or(0)};
}

Quatf HeadRest::relative(Quatf rotation) const {
    const Quatf rest = figureRotation(restPose());
    // A rotation equal to the rest pose gives the identity.
    return normalizedOrIdentity(multiply(inverse(rest), rotation));
}

}  // namespace tessora::figure
