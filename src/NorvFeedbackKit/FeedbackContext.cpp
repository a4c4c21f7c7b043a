/*
 * Gathers the description of the running program and turns it into display texts and JSON. The
 * short current() reads the application values, the system version and the locale and hands them
 * to the long one, which fills the gaps and does no lookups of its own. The text methods work from
 * the stored fields alone, so a context read back with fromJson() shows the same lines as the one
 * it was written from.
 */
#include "NorvFeedbackKit/FeedbackContext.h"

#include <sys/utsname.h>

#include <QLocale>

#include <nlohmann/json.hpp>

#include "base/ApplicationValues.h"
#include "base/KitStrings.h"
#include "base/OsRelease.h"
#include "base/Utf8.h"

namespace tessora::feedback {
namespace {

// Turns an empty text into none, so that the fallbacks in current() need to test for absence only.
std::optional<std::string> present(const std::optional<std::string>& value) {
    if (value && !value->empty()) return value;
    return std::nullopt;
}

}  // namespace

FeedbackBundleValues FeedbackBundleValues::ofApplication() {
    base::ApplicationValues values = base::ApplicationValues::current();
    return {std::move(values.displayName), std::move(values.name), std::move(values.version),
            std::move(values.build), std::move(values.desktopFileName)};
}

FeedbackContext FeedbackContext::make(std::string productID, std::optional<std::string> productName,
                                      std::string appVersion, std::string build,
                                      std::string platform, std::string osVersion,
                                      std::string channel, std::string language) {
    // The name is taken before productID is moved into the result below; in the other order the
    // fallback would read a moved-from string.
    std::string name = productName ? std::move(*productName) : productID;
    return {std::move(productID), std::move(name),     std::move(appVersion),
            std::move(build),     std::move(platform), std::move(osVersion),
            std::move(channel),   std::move(language)};
}

FeedbackContext FeedbackContext::current(const std::string& productID,
                                         const std::optional<std::string>& productName,
                                         const std::string& channel, const std::string& platform,
                                         const FeedbackBundleValues& bundle, std::string osVersion,
                                         std::string language) {
    // The first present name wins: with no product name, an empty display name and the name
    // "tessora", the result is "tessora". A given product name is used even when it is empty,
    // since only the bundle's values go through present().
    std::string name = productName              ? *productName
                       : present(bundle.displayName) ? *bundle.displayName
                       : present(bundle.name)        ? *bundle.name
                                                     : productID;
    return {productID,
            std::move(name),
            present(bundle.version).value_or("?"),
            present(bundle.build).value_or("?"),
            platform,
            std::move(osVersion),
            channel,
            std::move(language)};
}

FeedbackContext FeedbackContext::current(const std::string& productID,
                                         const std::optional<std::string>& productName,
                                         const std::string& channel, const std::string& platform) {
    return current(productID, productName, channel, platform, FeedbackBundleValues::ofApplication(),
                   systemVersionText(), QLocale().name().toStdString());
}

std::string FeedbackContext::systemVersionText() {
    std::string text = base::osReleasePrettyName().value_or("Linux");
    utsname system{};
    // When uname fails the text is just the distribution's name, without a kernel part.
    if (::uname(&system) == 0) text += ", Kernel " + base::alsUtf8(system.release);
    return text;
}

std::string FeedbackContext::productLine() const {
    return productName + " " + appVersion + " (" + build + ")";
}

std::string FeedbackContext::platformLabel() const {
    if (platform == "linux") return "Linux";
    if (platform == "macos") return "macOS";
    if (platform == "ios") return "iOS";
    if (platform == "visionos") return "visionOS";
    // An unknown platform word is shown as it is, so a stored context with a newer word still
    // gives a label.
    return platform;
}

std::string FeedbackContext::systemLine() const {
    constexpr std::string_view prefix = "Version ";
    std::string_view version = osVersion;
    // "Version 14.5" on "macos" gives "macOS 14.5"; a text without the prefix stays whole. The
    // view points into osVersion and is copied before the return.
    if (version.starts_with(prefix)) version.remove_prefix(prefix.size());
    return platformLabel() + " " + std::string(version);
}

std::string FeedbackContext::channelLabel(const base::KitStrings& strings) const {
    // Only this label goes through the translated strings; the store names are the same in every
    // language, and an unknown channel is shown as stored.
    if (channel == "direct") return strings.text("channel.direct", "Direct");
    if (channel == "appstore") return "App Store";
    if (channel == "setapp") return "Setapp";
    return channel;
}

std::vector<std::string> FeedbackContext::displayLines(const base::KitStrings& strings) const {
    return {productLine(), systemLine(),
            strings.format("Channel: %@", "Channel: %@", {channelLabel(strings)})};
}

nlohmann::ordered_json FeedbackContext::toJson() const {
    return {{"productID", productID}, {"productName", productName}, {"appVersion", appVersion},
            {"build", build},         {"platform", platform},       {"osVersion", osVersion},
            {"channel", channel},     {"language", language}};
}

base::Expected<FeedbackContext, base::JsonReadError> FeedbackContext::fromJson(
    const nlohmann::json& json) {
    FeedbackContext context;
    // Each key is paired with the member it fills, so the loop can write straight into the local
    // context. A new field has to be added both here and in toJson(), or it is lost on reading
    // back.
    const std::pair<const char*, std::string*> fields[] = {
        {"productID", &context.productID}, {"productName", &context.productName},
        {"appVersion", &context.appVersion}, {"build", &context.build},
        {"platform", &context.platform},   {"osVersion", &context.osVersion},
        {"channel", &context.channel},     {"language", &context.language}};
    for (const auto& [key, field] : fields) {
        auto value = base::getString(json, key);
        // The first field that can't be read, in the table's order, ends the reading with its
        // error; the half-filled context is dropped.
        if (!value) return base::unexpected(value.error());
        *field = std::move(*value);
    }
    return context;
}

}  // namespace tessora::feedback
