#pragma once
// The ten texts of the update dialogs, in this order, the two of a check that failed, and the
// version texts every presenter shows. Thread: any.

#include <optional>
#include <string>

#include "NorvUpdateKit/UpdateKitStrings.h"

namespace tessora::base {
class KitStrings;
}

namespace tessora::update {

struct LatestVersionResponse;

struct UpdateAlertStrings {
    std::string titleFormat{};
    std::string bodyFormat{};
    std::string downloadButton{};
    std::string laterButton{};
    std::string skipVersionButton{};
    std::string noUpdateTitle{};
    std::string noUpdateBody{};
    std::string okButton{};
    std::string incompatibleTitle{};
    std::string incompatibleBodyFormat{};
    // A check the user asked for that found no answer; always the kit's "update.failed.*".
    std::string checkFailedTitle{};
    std::string checkFailedBody{};

    bool operator==(const UpdateAlertStrings&) const = default;

    // The ten texts in order; none for the last two takes the kit's "update.incompatible.*". The
    // failure's texts come from the table.
    static UpdateAlertStrings make(std::string titleFormat, std::string bodyFormat,
                                   std::string downloadButton, std::string laterButton,
                                   std::string skipVersionButton, std::string noUpdateTitle,
                                   std::string noUpdateBody, std::string okButton,
                                   std::optional<std::string> incompatibleTitle = std::nullopt,
                                   std::optional<std::string> incompatibleBodyFormat = std::nullopt,
                                   const base::KitStrings& table = updateKitStrings());

    // All ten from the kit's table.
    static UpdateAlertStrings packageDefault(const base::KitStrings& table = updateKitStrings());

    // noUpdateBody filled with the version label of the installed version and build.
    std::string noUpdateMessage(const std::string& version, const std::optional<std::string>& build,
                                const base::KitStrings& table = updateKitStrings()) const;
    // incompatibleBodyFormat filled with the offered label, the minimum system (or "?") and
    // the running system's version.
    std::string incompatibleMessage(const LatestVersionResponse& response,
                                    const std::string& systemVersion,
                                    const base::KitStrings& table = updateKitStrings()) const;
};

// "2.1 (345)" from the table's "update.version.build %@ %@" with no-break spaces; the bare
// version when the build is absent or only white space.
std::string versionLabel(const std::string& version, const std::optional<std::string>& build,
                         const base::KitStrings& table = updateKitStrings());

// The running program's build text, as main set it on the application object (its
// "tessoraBuild" property); none when it is not set.
std::optional<std::string> bundleBuild();
// The running program's short version (applicationVersion); none when it is not set.
std::optional<std::string> bundleShortVersion();

}  // namespace tessora::update
