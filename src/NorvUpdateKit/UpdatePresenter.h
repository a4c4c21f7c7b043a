#pragma once
// What shows an update check's result to the user: an offer (answered with download, later or
// skip), "no update", "needs a newer system" and "the check failed". The update window and the
// alert presenter implement it; the checker awaits it. The notices have default forms on the
// kit's alerts.
// Thread: main; every call returns once the user has answered.

#include <string>

#include <QCoroTask>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/UpdateAlertStrings.h"

namespace tessora::update {

class UpdateAlerts;

enum class UpdateUserAction { download, later, skipVersion };

class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;

    virtual QCoro::Task<UpdateUserAction> presentUpdate(LatestVersionResponse response,
                                                        std::string currentVersion,
                                                        UpdateAlertStrings strings) = 0;
    // Default: an informational alert with the "no update" texts and one OK button.
    virtual QCoro::Task<> presentNoUpdate(std::string currentVersion, UpdateAlertStrings strings);
    // Default: an informational alert with the "incompatible" texts and one OK button.
    virtual QCoro::Task<> presentIncompatibleUpdate(LatestVersionResponse response,
                                                    std::string systemVersion,
                                                    UpdateAlertStrings strings);
    // Default: an informational alert with the failure's texts and one OK button.
    virtual QCoro::Task<> presentCheckFailed(UpdateAlertStrings strings);

protected:
    // The alerts the default notices show on (they outlive the presenter); none: the defaults
    // show nothing.
    explicit UpdatePresenter(UpdateAlerts* alerts = nullptr) : m_alerts(alerts) {}
    UpdateAlerts* alerts() const { return m_alerts; }

private:
    UpdateAlerts* m_alerts;
};

}  // namespace tessora::update
