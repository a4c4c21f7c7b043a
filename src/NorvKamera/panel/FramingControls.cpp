/*
 * Mirrors the active profile's framing for the pickers and writes choices back to it. chooseKind
 * and chooseZoom edit a copy of the profile and assign it to the model; they leave m_kind and
 * m_zoom alone, which only refresh sets, from the model.
 */
#include "NorvKamera/panel/FramingControls.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>

#include "NorvKamera/camera/CropGestures.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/settings-ui/FramingSummary.h"

namespace tessora {

namespace {

QVariantMap segment(int value, const QString& text) {
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

}  // namespace

FramingControls::FramingControls(AppModel& model, QString manualHint, QObject* parent)
    : QObject(parent), m_model(model), m_manualHint(std::move(manualHint)) {
    connect(&m_model, &AppModel::changed, this, &FramingControls::refresh);
    // Replaces the default kind and zoom with the profile's; nothing can be connected to `changed`
    // yet.
    refresh();
}

FramingControls::Kind FramingControls::kindOf(const FramingMode& mode) {
    switch (mode.kind()) {
    case FramingMode::Kind::off: return Kind::off;
    case FramingMode::Kind::automatic: return Kind::automatic;
    case FramingMode::Kind::manual: return Kind::manual;
    }
    return Kind::off;
}

// Where the framing carries no zoom level, the last one stays, so the segments keep their choice
// while hidden.
void FramingControls::refresh() {
    const FramingMode framing = m_model.activeProfile().framing;
    const Kind kind = kindOf(framing);
    // The zoom segments show the level the framing carries.
    const ZoomLevel zoom = framing.zoomLevel().value_or(m_zoom);
    if (kind == m_kind && zoom == m_zoom) return;
    m_kind = kind;
    m_zoom = zoom;
    Q_EMIT changed();
}

QVariantList FramingControls::kindSegments() const {
    return {segment(static_cast<int>(Kind::off), tr("Ganzes Bild")),
            segment(static_cast<int>(Kind::automatic), tr("Automatik")),
            segment(static_cast<int>(Kind::manual), tr("Von Hand"))};
}

QVariantList FramingControls::zoomSegments() const {
    QVariantList segments;
    for (ZoomLevel level : allZoomLevels) segments.append(segment(static_cast<int>(level), title(level)));
    return segments;
}

QString FramingControls::kindTitle() const { return tr("Ausschnitt"); }

QString FramingControls::zoomTitle() const { return tr("Wie nah"); }

// A number outside Kind, such as 3, returns before the model is touched. autoZoom and manualFrame
// sit in the profile beside the framing, so switching to off and back finds the earlier zoom or
// frame again.
void FramingControls::chooseKind(int kind) {
    Profile profile = m_model.activeProfile();
    switch (static_cast<Kind>(kind)) {
    case Kind::off: profile.framing = FramingMode::off(); break;
    case Kind::automatic: profile.framing = FramingMode::automatic(profile.autoZoom); break;
    case Kind::manual: profile.framing = FramingMode::manual(profile.manualFrame); break;
    default: return;
    }
    m_model.setActiveProfile(std::move(profile));
}

void FramingControls::chooseZoom(int level) {
    // The segments' values are the enum's own, so this bound holds only while ZoomLevel counts
    // from 0 without gaps; with three levels, 0 to 2 pass.
    if (level < 0 || level >= static_cast<int>(allZoomLevels.size())) return;
    Profile profile = m_model.activeProfile();
    profile.autoZoom = static_cast<ZoomLevel>(level);
    profile.framing = FramingMode::automatic(profile.autoZoom);
    m_model.setActiveProfile(std::move(profile));
}

void FramingControls::centerOnFace() { CropGestures::centerOnFace(m_model); }

}  // namespace tessora
