/*
 * Turns gestures on the mirror picture into changes of the model's framing, and mirrors the
 * model's state into properties for QML. Gestures arrive in pixels with the mirror's size and are
 * scaled to fractions of it before they reach the geometry or the model. State flows back through
 * AppModel::changed into `refresh`, which updates the cached values that the drag and double-click
 * checks rely on. The model is held by reference and must outlive this object.
 */
#include "NorvKamera/panel/PanelMirror.h"

#include <QPointer>

#include "NorvKamera/camera/CropGestures.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/interpreter-ui/UebersetzenAbzeichen.h"
#include "NorvKamera/panel/HintList.h"

namespace tessora {

std::optional<ManualFrame> PanelMirror::dragged(const FramingGeometry& geometry,
                                                const ManualFrame& frame, double dx, double dy,
                                                double width, double height, bool flipped) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    // A move of 30 on a width of 300 gives 0.1, or -0.1 when flipped.
    const double horizontal = dx / width;
    return geometry.panned(frame, flipped ? -horizontal : horizontal, dy / height);
}

PanelMirror::PanelMirror(AppModel& model, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_hints(new HintList(
          model, [&model](ReadinessHint::Fix fix) { model.handleFramingButton(fix); }, this)),
      m_abzeichen(new UebersetzenAbzeichen(model.zudadavizer(), this)) {
    // Fills the values before anyone can listen, so QML's first read is already right.
    refresh();
    connect(&model, &AppModel::changed, this, &PanelMirror::refresh);
}

PanelMirror::~PanelMirror() = default;

QObject* PanelMirror::app() const { return &m_model; }
QObject* PanelMirror::hintsObject() const { return m_hints; }
QObject* PanelMirror::abzeichenObject() const { return m_abzeichen; }

void PanelMirror::refresh() {
    const Profile profile = m_model.activeProfile();
    const auto kind = profile.framing.kind();
    const bool flipped = m_model.settings().mirrorFlipped;
    const bool interactive = kind != FramingMode::Kind::automatic;
    const bool canDrag = kind == FramingMode::Kind::manual;
    const bool figure = m_model.figureActive();
    const int privacy = static_cast<int>(m_model.privacy());
    const bool setupDone =
        m_model.setupGuide().camera.kind == SetupGuide::CameraNeed::Kind::done;
    // All six values share one signal, so it fires once per real difference and not for every
    // change in the model. A new property needs a place in this comparison, or its changes go
    // unnoticed.
    if (setupDone == m_setupDone && flipped == m_flipped && interactive == m_interactive && canDrag == m_canDrag &&
        figure == m_figureActive && privacy == m_privacy) {
        return;
    }
    m_setupDone = setupDone;
    m_flipped = flipped;
    m_interactive = interactive;
    m_canDrag = canDrag;
    m_figureActive = figure;
    m_privacy = privacy;
    Q_EMIT changed();
}

void PanelMirror::drag(double dx, double dy, double width, double height) {
    if (!m_canDrag) return;
    // Without a geometry there is nothing to pan within, so the drag is dropped.
    const std::optional<FramingGeometry> geometry = m_model.framingSpace();
    if (!geometry) return;
    const auto frame = dragged(*geometry, m_model.effectiveManualFrame(), dx, dy, width, height,
                               m_model.settings().mirrorFlipped);
    if (!frame) return;
    Profile profile = m_model.activeProfile();
    // The frame is stored twice, as the profile's manual frame and inside its framing, and the two
    // must stay equal.
    profile.manualFrame = *frame;
    profile.framing = FramingMode::manual(*frame);
    m_model.setActiveProfile(std::move(profile));
}

void PanelMirror::zoom(double factor, double x, double y, double width, double height) {
    // Guards the divisions below, which turn the pointer into a fraction: 150 of 300 is 0.5, the
    // middle.
    if (!(width > 0) || !(height > 0)) return;
    // Also with framing off: zooming in there switches to a manual frame.
    m_model.moveManualFrame(m_model.settings().mirrorFlipped, factor, x / width, y / height);
}

void PanelMirror::doubleClick() {
    if (m_canDrag) CropGestures::centerOnFace(m_model);
}

void PanelMirror::setzeRuhelage() { m_model.setzeRuhelage(); }

}  // namespace tessora
