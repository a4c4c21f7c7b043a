#pragma once
// The update kit's alerts shown as the model's own questions (core/Alerts): message, text,
// buttons and the kit's accessory view. A question closed otherwise answers -1001, the kit's
// aborted modal. Thread: main.

#include <memory>

#include "NorvUpdateKit/UpdateAlerts.h"

namespace tessora {

class Alerts;

class UpdateAlertsAdapter final : public update::UpdateAlerts {
public:
    // Null: every alert answers -1001 at once.
    explicit UpdateAlertsAdapter(std::shared_ptr<Alerts> alerts);

    QCoro::Task<int> show(Alert alert) override;

private:
    std::shared_ptr<Alerts> m_alerts;
};

}  // namespace tessora
