#pragma once
// A presenter on the kit's informational alerts: the offer with download, later and skip (and
// the release notes in a scrolling view below the text), and the default notices. Stateless.
// Thread: main.

#include <optional>
#include <string>

#include "NorvUpdateKit/UpdateAlerts.h"
#include "NorvUpdateKit/UpdatePresenter.h"

namespace tessora::update {

class AlertUpdatePresenter final : public UpdatePresenter {
public:
    // `alerts` outlives the presenter.
    explicit AlertUpdatePresenter(UpdateAlerts& alerts) : UpdatePresenter(&alerts) {}

    QCoro::Task<UpdateUserAction> presentUpdate(LatestVersionResponse response,
                                                std::string currentVersion,
                                                UpdateAlertStrings strings) override;
};

// The alert presenter's offer as it is shown.
UpdateAlerts::Alert offerAlert(const LatestVersionResponse& response,
                               const std::string& currentVersion,
                               const UpdateAlertStrings& strings);

// The read-only release-notes view (the kit's UpdateNotesAccessory.qml) showing these notes.
UpdateAlerts::Alert::Accessory notesAccessory(const std::string& trimmedNotes);

// The answer to an offer from the alert's button index: 0 download, 2 skip, anything else later.
UpdateUserAction offerAnswer(int button);

}  // namespace tessora::update
