#pragma once
// The description of the running program that travels with every feedback and is stored with
// every history entry, and the texts that show it to a person. Thread: any; plain value
// (current() and FeedbackBundleValues::ofApplication() read the application object: main).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvFeedbackKit/FeedbackStrings.h"
#include "base/Expected.h"
#include "base/JsonReading.h"

namespace tessora::feedback {

// The application's own names and numbers; empty texts count as absent.
struct FeedbackBundleValues {
    std::optional<std::string> displayName{};
    std::optional<std::string> name{};
    std::optional<std::string> version{};
    std::optional<std::string> build{};
    // The desktop file name, "software.ombrelon.tessora"; it names the kit's local stores.
    std::optional<std::string> identifier{};

    // applicationDisplayName (when set), applicationName, applicationVersion, the property
    // "tessoraBuild" and desktopFileName of the running application.
    static FeedbackBundleValues ofApplication();
};

struct FeedbackContext {
    std::string productID;
    std::string productName;
    std::string appVersion;
    std::string build;
    // The service's platform word, "linux".
    std::string platform;
    std::string osVersion;
    std::string channel;
    std::string language;

    bool operator==(const FeedbackContext&) const = default;

    // Without a product name the product ID names the product.
    static FeedbackContext make(std::string productID, std::optional<std::string> productName,
                                std::string appVersion, std::string build, std::string platform,
                                std::string osVersion, std::string channel, std::string language);

    // The running program: name given, else display name, else name, else the product ID;
    // version and build, else "?".
    static FeedbackContext current(const std::string& productID,
                                   const std::optional<std::string>& productName,
                                   const std::string& channel, const std::string& platform,
                                   const FeedbackBundleValues& bundle, std::string osVersion,
                                   std::string language);
    // The same for this process: its application values, systemVersionText() and
    // QLocale().name().
    static FeedbackContext current(const std::string& productID,
                                   const std::optional<std::string>& productName,
                                   const std::string& channel = "direct",
                                   const std::string& platform = "linux");

    // "Debian GNU/Linux 12 (bookworm), Kernel 6.1.0-27-amd64": os-release's PRETTY_NAME (else
    // "Linux") and the kernel release.
    static std::string systemVersionText();

    // "Tessora 1.2 (45)".
    std::string productLine() const;
    std::string platformLabel() const;
    // The platform label and the OS version without a leading "Version ".
    std::string systemLine() const;
    std::string channelLabel(const base::KitStrings& strings = feedbackStrings()) const;
    // productLine, systemLine and "Channel: <label>".
    std::vector<std::string> displayLines(const base::KitStrings& strings = feedbackStrings()) const;

    // Keyed by the field names, every field required.
    nlohmann::ordered_json toJson() const;
    static base::Expected<FeedbackContext, base::JsonReadError> fromJson(const nlohmann::json& json);
};

}  // namespace tessora::feedback
