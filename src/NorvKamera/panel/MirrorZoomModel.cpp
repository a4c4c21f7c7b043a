/*
 * Shows an AppModel's zoom to QML and turns slider moves and steps into its zoom operations. No
 * zoom value is cached: the getters ask the model on each call, and `changed` tells QML to ask
 * again. The model is held weakly and may be missing, so each getter has a fallback and each
 * action then does nothing.
 */
#include "NorvKamera/panel/MirrorZoomModel.h"

#include <QCursor>
#include <QLocale>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/MirrorZoomBar.h"
#include "NorvKamera/settings-ui/FramingSummary.h"

namespace tessora {
namespace {

// The accessible slider moves only for a value beyond this from the current one.
constexpr double accessibleTolerance = 0.000000001;

}  // namespace

MirrorZoomModel::MirrorZoomModel(QObject* parent) : QObject(parent) {}

QObject* MirrorZoomModel::modelObject() const { return m_model; }
// An object that is not an AppModel casts to null and so clears the model.
void MirrorZoomModel::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void MirrorZoomModel::setModel(AppModel* model) {
    if (model == m_model) return;
    // Without this, a replaced model would go on firing `changed` here.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        // The framing lives in the settings, the zoom factor's geometry in the camera size.
        connect(m_model, &AppModel::settingsChanged, this, &MirrorZoomModel::changed);
        connect(m_model, &AppModel::statsChanged, this, &MirrorZoomModel::changed);
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

bool MirrorZoomModel::canZoomIn() const {
    return m_model && MirrorZoomBar::canZoom(m_model->currentZoom(), +1);
}

bool MirrorZoomModel::canZoomOut() const {
    return m_model && MirrorZoomBar::canZoom(m_model->currentZoom(), -1);
}

qreal MirrorZoomModel::sliderMaximum() const {
    // Without a model the slider still has a range, 0 to 1, with its value at 0.
    return m_model ? MirrorZoomBar::sliderMaximum(m_model->currentZoom()) : 1;
}

qreal MirrorZoomModel::sliderValue() const {
    return m_model ? MirrorZoomBar::sliderValue(m_model->currentZoom()) : 0;
}

QString MirrorZoomModel::zoomText() const {
    if (!m_model) return {};
    const std::variant<ZoomLevel, double> zoom = m_model->currentZoom();
    if (const ZoomLevel* level = std::get_if<ZoomLevel>(&zoom)) return title(*level);
    return formatDecimal(std::get<double>(zoom), 1, false, QLocale()) + QStringLiteral("×");
}

QString MirrorZoomModel::zoomLabel() const { return m_model ? m_model->zoomLabel() : QString(); }

void MirrorZoomModel::step(int n) {
    if (m_model) m_model->zoomStep(n);
}

void MirrorZoomModel::slide(qreal v) {
    if (!m_model) return;
    // The same `v` means different things per framing: 0.5 is the normal level with automatic
    // framing, but 10^0.5 ≈ 3.16, so a factor of 3.15, otherwise.
    if (std::holds_alternative<ZoomLevel>(m_model->currentZoom())) {
        m_model->setAutoFraming(zoomLevelForSlider(v));
    } else {
        m_model->setZoom(MirrorZoomBar::factorForSlider(v));
    }
}

void MirrorZoomModel::accessibleSet(qreal v) {
    if (!m_model) return;
    // Only the direction of `v` counts, not the distance: at factor 2 the value is about 0.301,
    // and a request for 0.9 still goes one step in.
    const double current = sliderValue();
    if (v > current + accessibleTolerance) {
        m_model->zoomStep(+1);
    } else if (v < current - accessibleTolerance) {
        m_model->zoomStep(-1);
    }
}

}  // namespace tessora

namespace tessora {

bool MirrorZoomModel::containsCursor(QQuickItem* item) const {
    if (!item || !item->window()) return false;
    return item->contains(item->mapFromGlobal(QCursor::pos()));
}

}  // namespace tessora
