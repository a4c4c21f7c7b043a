// The model's framing operations: the crop geometry of the camera picture, the crop and the
// manual frame in effect, framing a face by hand, zooming around a point, the zoom reading and
// its label, setting and stepping the zoom, the fixes of the readiness hints and the hints
// themselves. Every change goes into the active profile, which stores and applies it.
// Thread: main (applyCropRect may be called from any thread and hops there).

#include <algorithm>
#include <utility>

#include <QLocale>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/MirrorZoomBar.h"
#include "NorvKamera/settings-ui/FramingSummary.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

// The geometry of a source size for the output's aspect: a smallest crop of a tenth of the full
// crop (at most the usual smallest crop), so a manual zoom reaches 10 on a 1080p camera. None
// for a size or format that gives no sound geometry (a 0 × 0 output, a source without height).
std::optional<FramingGeometry> geometryFor(cv::Size2d source, const StreamFormatSpec& output) {
    const double aspect = static_cast<double>(output.width) / static_cast<double>(output.height);
    const double fullHeight = FramingGeometry::fullCrop(source, aspect).height;
    const double usual = std::min(std::max(source.height / 3, 360.0), source.height);
    return FramingGeometry::make(source, aspect, std::min(fullHeight / 10, usual),
                                 FramingGeometry::defaultFaceCenterFromTop,
                                 FramingGeometry::defaultMaxExtraZoom);
}

// Stores `frame` as the profile's manual frame and framing.
void setManual(Profile& profile, const ManualFrame& frame) {
    profile.manualFrame = frame;
    profile.framing = FramingMode::manual(frame);
}

}  // namespace

std::optional<FramingGeometry> AppModel::framingSpace() const {
    if (!(m_stats.sourceSize.width > 0)) return std::nullopt;
    return geometryFor(m_stats.sourceSize, m_outputFormat);
}

cv::Rect2d AppModel::cropRect(const cv::Rect2d& fallback) const {
    const std::optional<FramingGeometry> geometry = framingSpace();
    if (!geometry) return fallback;
    const FramingMode framing = activeProfile().framing;
    switch (framing.kind()) {
    case FramingMode::Kind::manual: return geometry->crop(*framing.manualFrame());
    case FramingMode::Kind::off: return geometry->fullCrop();
    case FramingMode::Kind::automatic: break;
    }
    return fallback;
}

ManualFrame AppModel::effectiveManualFrame() const {
    const Profile profile = activeProfile();
    switch (profile.framing.kind()) {
    case FramingMode::Kind::manual: return *profile.framing.manualFrame();
    case FramingMode::Kind::off: return ManualFrame::centered;
    case FramingMode::Kind::automatic: break;
    }
    const std::optional<FramingGeometry> geometry = framingSpace();
    if (geometry && m_stats.framedCrop.width > 0)
        return geometry->manualFrameForRect(m_stats.framedCrop);
    return profile.manualFrame;
}

void AppModel::applyCropRect(QPointer<AppModel> model, std::optional<cv::Rect2d> face,
                             ZoomLevel level, double sourceWidth, double sourceHeight) {
    onMain(std::move(model), [=](AppModel& self) {
        if (!face || !(sourceWidth > 0)) return;
        const std::optional<FramingGeometry> geometry =
            geometryFor({sourceWidth, sourceHeight}, self.m_outputFormat);
        if (!geometry) return;
        Profile profile = self.activeProfile();
        setManual(profile, geometry->manualFrameForFace(level, *face));
        self.setActiveProfile(std::move(profile));
    });
}

void AppModel::moveManualFrame(bool mirrored, double factor, double anchorX, double anchorY) {
    const std::optional<FramingGeometry> geometry = framingSpace();
    if (!geometry) return;
    Profile profile = activeProfile();
    if (profile.framing.kind() == FramingMode::Kind::off && !(factor > 1)) return;
    const cv::Point2d anchor{mirrored ? 1 - anchorX : anchorX, anchorY};
    setManual(profile, geometry->zoomed(effectiveManualFrame(), factor, anchor));
    setActiveProfile(std::move(profile));
}

std::variant<ZoomLevel, double> AppModel::currentZoom() const {
    const FramingMode framing = activeProfile().framing;
    switch (framing.kind()) {
    case FramingMode::Kind::automatic: return *framing.zoomLevel();
    case FramingMode::Kind::off: return 1.0;
    case FramingMode::Kind::manual: break;
    }
    const ManualFrame frame = *framing.manualFrame();
    if (const std::optional<FramingGeometry> geometry = framingSpace())
        return geometry->normalized(frame).zoom;
    return std::max(frame.zoom, 1.0);
}

QString AppModel::zoomLabel() const {
    const FramingMode framing = activeProfile().framing;
    if (framing.kind() != FramingMode::Kind::manual) return framingSummary(framing);
    return manualZoomText(std::get<double>(currentZoom()), QLocale::system());
}

void AppModel::setZoom(double factor) {
    Profile profile = activeProfile();
    const std::optional<FramingMode> framing =
        MirrorZoomBar::manualFrame(profile.framing, framingSpace(), factor);
    if (!framing) return;
    setManual(profile, *framing->manualFrame());
    setActiveProfile(std::move(profile));
}

void AppModel::setAutoFraming(ZoomLevel level) {
    Profile profile = activeProfile();
    const std::optional<ZoomLevel> current = profile.framing.zoomLevel();
    if (!current || *current == level) return;
    profile.autoZoom = level;
    profile.framing = FramingMode::automatic(level);
    setActiveProfile(std::move(profile));
}

void AppModel::zoomStep(int steps) {
    const std::variant<ZoomLevel, double> zoom = currentZoom();
    if (const ZoomLevel* level = std::get_if<ZoomLevel>(&zoom)) {
        setAutoFraming(zoomLevelForSlider(static_cast<double>(sliderPosition(*level)) + steps));
        return;
    }
    setZoom(MirrorZoomBar::zoomStep(steps, std::get<double>(zoom)));
}

void AppModel::handleFramingButton(ReadinessHint::Fix fix) {
    Profile profile = activeProfile();
    switch (fix) {
    case ReadinessHint::Fix::enableLight:
        profile.light.enabled = true;
        setActiveProfile(std::move(profile));
        return;
    case ReadinessHint::Fix::zoomOut:
        if (const std::optional<ZoomLevel> level = profile.framing.zoomLevel()) {
            if (*level == ZoomLevel::wide) return;
            const ZoomLevel wider = *level == ZoomLevel::tight ? ZoomLevel::normal : ZoomLevel::wide;
            profile.autoZoom = wider;
            profile.framing = FramingMode::automatic(wider);
            setActiveProfile(std::move(profile));
        } else if (const std::optional<ManualFrame> frame = profile.framing.manualFrame()) {
            const std::optional<FramingGeometry> geometry = framingSpace();
            if (!geometry) return;
            setManual(profile, geometry->zoomed(*frame, 0.5, {0.5, 0.5}));
            setActiveProfile(std::move(profile));
        }
        return;
    case ReadinessHint::Fix::videoEffects:
        // The desktop has no panel for the camera's system effects; no hint offers this fix
        // here, since the gesture reactions stay off.
        if (!std::exchange(m_videoEffectsLogged, true))
            log.info("Video-Effekte: keine Systemeinstellung auf diesem System");
        return;
    }
}

std::vector<ReadinessHint> AppModel::readinessHint() const {
    const Profile profile = activeProfile();
    return ReadinessHint::list(m_stats, profile.framing, profile.light.enabled,
                               m_gestureReactions);
}

}  // namespace tessora
