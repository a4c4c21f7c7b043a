/*
 * Keeps a list of camera rows in step with the model and hands it to QML as maps. refresh rebuilds
 * the rows from the model, and choose passes a selection back to it without touching the rows.
 */
#include "NorvKamera/panel/CameraCard.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"

namespace tessora {

CameraCard::CameraCard(AppModel& model, QObject* parent) : QObject(parent), m_model(model) {
    connect(&m_model, &AppModel::changed, this, &CameraCard::refresh);
    refresh();
}

QString CameraCard::emptyText() const {
    return QCoreApplication::translate("CameraCard", "Keine Kamera gefunden");
}

void CameraCard::refresh() {
    const auto selected = m_model.selectedCamera();
    std::vector<Row> rows;
    for (const CameraInfo& camera : m_model.cameras())
        rows.push_back({camera.id, QString::fromStdString(camera.name),
                        selected && selected->id == camera.id});
    // Compares ids, names, check marks and order, so a model change that concerns no camera leaves
    // the view's rows alone.
    if (rows == m_rows) return;
    m_rows = std::move(rows);
    Q_EMIT changed();
}

QVariantList CameraCard::rowEntries() const {
    QVariantList entries;
    for (const Row& row : m_rows)
        entries.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(row.id)},
                                   {QStringLiteral("name"), row.name},
                                   {QStringLiteral("checked"), row.checked}});
    return entries;
}

void CameraCard::choose(const QString& id) {
    const std::string wanted = id.toStdString();
    // Looks the id up in the model's present list rather than in m_rows, and compares ids because
    // names may repeat.
    for (const CameraInfo& camera : m_model.cameras()) {
        if (camera.id == wanted) {
            m_model.selectCamera(camera.id);
            return;
        }
    }
}

}  // namespace tessora
