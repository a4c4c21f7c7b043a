#pragma once
// The camera card under the profile tiles (CameraCard.qml): one row per camera, the selected one
// checked (by identifier, so two cameras of one name stay apart), or "Keine Kamera gefunden".
// Thread: main. Follows the model; `changed` fires only when the rows change.

#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

namespace tessora {

class AppModel;

class CameraCard final : public QObject {
    Q_OBJECT
    // [{id, name, checked}]
    Q_PROPERTY(QVariantList rows READ rowEntries NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)

public:
    struct Row {
        std::string id;
        QString name;
        bool checked = false;
        bool operator==(const Row&) const = default;
    };

    explicit CameraCard(AppModel& model, QObject* parent = nullptr);

    CameraCard(const CameraCard&) = delete;
    CameraCard& operator=(const CameraCard&) = delete;

    const std::vector<Row>& rows() const { return m_rows; }
    QVariantList rowEntries() const;
    QString emptyText() const;

    // Makes that camera the active profile's; an unknown id does nothing.
    Q_INVOKABLE void choose(const QString& id);

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    std::vector<Row> m_rows;
};

}  // namespace tessora
