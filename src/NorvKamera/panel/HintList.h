#pragma once
// The readiness hints laid over a live picture (HintList.qml): at most the first three of the
// model's hints, each with its symbol, colour and, when the owner takes fixes, the fix's button.
// The panel mirror passes the model's framing button as `onFix`; the mirror window passes none.
// Thread: main. Follows the model; `changed` fires only when the rows change.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "NorvKamera/camera/ReadinessHint.h"

namespace tessora {

class AppModel;

class HintList final : public QObject {
    Q_OBJECT
    // [{id, text, symbol, color, fixLabel}]; fixLabel is empty where no button shows.
    Q_PROPERTY(QVariantList rows READ rowEntries NOTIFY changed)

public:
    static constexpr std::size_t shownHints = 3;

    struct Row {
        std::string id;
        QString text;
        QString symbol;
        QColor color;
        std::optional<ReadinessHint::Fix> fix;  // none: no button
        bool operator==(const Row&) const = default;
    };

    // The rows for these hints; a fix gets a button only when `fixable`.
    static std::vector<Row> rowsFor(const std::vector<ReadinessHint>& hints, bool fixable);

    HintList(AppModel& model, std::function<void(ReadinessHint::Fix)> onFix = {},
             QObject* parent = nullptr);

    HintList(const HintList&) = delete;
    HintList& operator=(const HintList&) = delete;

    const std::vector<Row>& rows() const { return m_rows; }
    QVariantList rowEntries() const;

    // The row's fix button; a row without one does nothing.
    Q_INVOKABLE void fix(int row);

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    const std::function<void(ReadinessHint::Fix)> m_onFix;
    std::vector<Row> m_rows;
};

}  // namespace tessora
