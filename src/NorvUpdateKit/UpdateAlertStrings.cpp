/*
 * Builds the wording of the update dialogs from a string table and fills in the versions shown in
 * them. packageDefault looks up the standard texts and hands them to make, which also completes
 * whatever a caller left out. The stored formats keep their %@ slots until noUpdateMessage or
 * incompatibleMessage fills them, both by way of versionLabel, so a build is written the same way
 * in either message. Nothing is cached here: each call reads the table it is given.
 */
#include "NorvUpdateKit/UpdateAlertStrings.h"

#include <utility>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "base/UnicodeText.h"
#include "base/ApplicationValues.h"
#include "base/KitStrings.h"

namespace tessora::update {
namespace {

// Kept as a string rather than a char because in UTF-8 this character takes two bytes.
constexpr std::string_view noBreakSpace = "\u00A0";

std::string incompatibleTitleText(const base::KitStrings& table) {
    return table.text("update.incompatible.title", "Update needs a newer system");
}

// The three slots are filled by position in incompatibleMessage: offered version, minimum system,
// running system. A reworded text has to keep that order.
std::string incompatibleBodyText(const base::KitStrings& table) {
    return table.text("update.incompatible.body %@ %@ %@",
                      "Tessora %@ needs system version %@ or later. This computer runs %@.");
}

}  // namespace

// The parameters are neighbouring strings of one type, so two swapped arguments compile without
// complaint and show up just as wrong wording.
UpdateAlertStrings UpdateAlertStrings::make(
    std::string titleFormat, std::string bodyFormat, std::string downloadButton,
    std::string laterButton, std::string skipVersionButton, std::string noUpdateTitle,
    std::string noUpdateBody, std::string okButton, std::optional<std::string> incompatibleTitle,
    std::optional<std::string> incompatibleBodyFormat, const base::KitStrings& table) {
    // Designated initializers must follow the order in which the struct declares its members. For
    // the two optional texts, only nullopt falls back to the table; an empty string that was
    // passed in is kept as it is.
    return UpdateAlertStrings{
        .titleFormat = std::move(titleFormat),
        .bodyFormat = std::move(bodyFormat),
        .downloadButton = std::move(downloadButton),
        .laterButton = std::move(laterButton),
        .skipVersionButton = std::move(skipVersionButton),
        .noUpdateTitle = std::move(noUpdateTitle),
        .noUpdateBody = std::move(noUpdateBody),
        .okButton = std::move(okButton),
        .incompatibleTitle = incompatibleTitle ? std::move(*incompatibleTitle)
                                               : incompatibleTitleText(table),
        .incompatibleBodyFormat = incompatibleBodyFormat ? std::move(*incompatibleBodyFormat)
                                                         : incompatibleBodyText(table),
        .checkFailedTitle = table.text("update.failed.title", "Could not check for updates"),
        .checkFailedBody = table.text("update.failed.body",
                                      "The update service could not be reached or gave no usable "
                                      "answer. Try again later."),
    };
}

// The two nullopt arguments leave the incompatible texts to make, so their keys are written down
// in one place.
UpdateAlertStrings UpdateAlertStrings::packageDefault(const base::KitStrings& table) {
    return make(table.text("update.title %@", "Tessora %@ is available"),
                table.text("update.body %@ %@",
                           "You are using Tessora %@. Tessora %@ can be downloaded now."),
                table.text("update.button.download", "Download"),
                table.text("update.button.later", "Later"),
                table.text("update.button.skip", "Skip This Version"),
                table.text("update.noUpdate.title", "Tessora is up to date"),
                table.text("update.noUpdate.body %@", "Tessora %@ is the newest version."),
                table.text("update.button.ok", "OK"), std::nullopt, std::nullopt, table);
}

std::string UpdateAlertStrings::noUpdateMessage(const std::string& version,
                                                const std::optional<std::string>& build,
                                                const base::KitStrings& table) const {
    return base::KitStrings::format(noUpdateBody, {versionLabel(version, build, table)});
}

// The build arrives as a number and is turned into text for versionLabel. A response without a
// minimum still fills its slot, with "?", so the running system's version stays in the third one.
std::string UpdateAlertStrings::incompatibleMessage(const LatestVersionResponse& response,
                                                    const std::string& systemVersion,
                                                    const base::KitStrings& table) const {
    return base::KitStrings::format(
        incompatibleBodyFormat,
        {versionLabel(response.version, std::to_string(response.build), table),
         response.minOsVersion.value_or("?"), systemVersion});
}

std::string versionLabel(const std::string& version, const std::optional<std::string>& build,
                         const base::KitStrings& table) {
    if (!build) return version;
    // Trimmed before the test, so a build of blanks counts as absent and gives no empty brackets.
    const std::string trimmedBuild(base::trimWhiteSpace(*build));
    if (trimmedBuild.empty()) return version;
    std::string format = table.text("update.version.build %@ %@", "%@ (build %@)");
    // No-break spaces, so that a label never wraps inside.
    std::string spaced;
    // The format is changed before it is filled, so spaces inside the version or build themselves
    // stay ordinary. Going byte by byte is fine in UTF-8, where the byte of a space never occurs
    // inside a longer character. With "%@ (build %@)", version 2.1 and build 345 give "2.1 (build
    // 345)", with both gaps unbreakable.
    for (const char c : format) {
        if (c == ' ') {
            spaced += noBreakSpace;
        } else {
            spaced += c;
        }
    }
    return base::KitStrings::format(spaced, {version, trimmedBuild});
}

// Read afresh on each call, so a call made before main has set the property yields none.
std::optional<std::string> bundleBuild() { return base::ApplicationValues::current().build; }

std::optional<std::string> bundleShortVersion() {
    return base::ApplicationValues::current().version;
}

}  // namespace tessora::update
