/*
 * Builds the update offer as an alert with three buttons and turns the index of the pressed one
 * back into an action. The order of the buttons in offerAlert and the cases in offerAnswer form
 * one contract and must change together.
 */
#include "NorvUpdateKit/AlertUpdatePresenter.h"

#include <utility>

#include "NorvUpdateKit/UpdateTermination.h"
#include "base/UnicodeText.h"
#include "base/KitStrings.h"

namespace tessora::update {

UpdateAlerts::Alert offerAlert(const LatestVersionResponse& response,
                               const std::string& currentVersion,
                               const UpdateAlertStrings& strings) {
    const std::string offered = versionLabel(response.version, std::to_string(response.build));
    const std::string installed = versionLabel(currentVersion, bundleBuild());
    // The title is given only the offered label, the body the installed label first and the
    // offered one second.
    UpdateAlerts::Alert alert{
        .message = base::KitStrings::format(strings.titleFormat, {offered}),
        .informativeText = base::KitStrings::format(strings.bodyFormat, {installed, offered}),
        .buttons = {strings.downloadButton, strings.laterButton, strings.skipVersionButton},
    };
    // Notes that are missing or hold nothing but white space leave the accessory unset.
    if (response.releaseNotes) {
        const std::string notes(base::trimWhiteSpace(*response.releaseNotes));
        if (!notes.empty()) alert.accessory = notesAccessory(notes);
    }
    return alert;
}

UpdateAlerts::Alert::Accessory notesAccessory(const std::string& trimmedNotes) {
    return {.qmlUrl = "qrc:/norv-kit_NorvUpdateKit.views/UpdateNotesAccessory.qml",
            .properties = {{"notes", trimmedNotes},
                           {"accessibleLabel", updateKitStrings().text("update.notes.accessibility",
                                                                       "Release notes")}}};
}

UpdateUserAction offerAnswer(int button) {
    switch (button) {
    case 0:
        return UpdateUserAction::download;
    case 2:
        return UpdateUserAction::skipVersion;
    // Index 1 is the later button. Any unexpected index ends here too, so it neither starts a
    // download nor skips the version.
    default:
        return UpdateUserAction::later;
    }
}

// The parameters are taken by value because the coroutine's frame must own them: references could
// dangle once it is suspended.
QCoro::Task<UpdateUserAction> AlertUpdatePresenter::presentUpdate(LatestVersionResponse response,
                                                                  std::string currentVersion,
                                                                  UpdateAlertStrings strings) {
    const int button = co_await alerts()->show(offerAlert(response, currentVersion, strings));
    co_return offerAnswer(button);
}

}  // namespace tessora::update
