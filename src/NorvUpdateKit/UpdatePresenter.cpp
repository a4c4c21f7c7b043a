/*
 * Builds the plain notices of an update check as alerts with a single button and waits until the
 * alert is done. Titles and texts come from the strings passed in, and the finished alert goes to
 * m_alerts; when that is null, the coroutine ends without waiting.
 */
#include "NorvUpdateKit/UpdatePresenter.h"

#include <utility>

#include "NorvUpdateKit/UpdateAlerts.h"

namespace tessora::update {

// Arguments are taken by value so that they live in the coroutine's frame; references could dangle
// once the caller's temporaries are gone.
QCoro::Task<> UpdatePresenter::presentNoUpdate(std::string currentVersion,
                                               UpdateAlertStrings strings) {
    UpdateAlerts::Alert alert{
        .message = strings.noUpdateTitle,
        .informativeText = strings.noUpdateMessage(currentVersion, bundleBuild()),
        .buttons = {strings.okButton},
    };
    if (m_alerts) co_await m_alerts->show(std::move(alert));
}

QCoro::Task<> UpdatePresenter::presentIncompatibleUpdate(LatestVersionResponse response,
                                                         std::string systemVersion,
                                                         UpdateAlertStrings strings) {
    UpdateAlerts::Alert alert{
        .message = strings.incompatibleTitle,
        .informativeText = strings.incompatibleMessage(response, systemVersion),
        .buttons = {strings.okButton},
    };
    if (m_alerts) co_await m_alerts->show(std::move(alert));
}

QCoro::Task<> UpdatePresenter::presentCheckFailed(UpdateAlertStrings strings) {
    UpdateAlerts::Alert alert{
        .message = strings.checkFailedTitle,
        .informativeText = strings.checkFailedBody,
        .buttons = {strings.okButton},
    };
    if (m_alerts) co_await m_alerts->show(std::move(alert));
}

}  // namespace tessora::update
