/*
 * Supplies the default addresses and brings a filled-in configuration into the form its users work
 * with. Both base addresses go through one slash rule, so that a path can be appended to either
 * without a separator, and the interval is raised to its minimum.
 */
#include "NorvFeedbackKit/FeedbackConfiguration.h"

#include <QUrl>

#include "NorvEndpoints/NorvAPI.h"
#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/NorvLegalLinks.h"

namespace tessora::feedback {

std::string FeedbackConfiguration::defaultBaseURL() {
    // The two parts are joined as they are, so the host's URL has to end in "/" itself.
    return NorvHosts::url(NorvHosts::update()) + "api/desktop-licenses/";
}

std::string FeedbackConfiguration::defaultSupportBaseURL() { return NorvAPI::support(); }

std::string FeedbackConfiguration::defaultSupportEmail() {
    return std::string(NorvLegalLinks::supportEmail());
}

std::string FeedbackConfiguration::normalizedBaseURL(const std::string& address) {
    if (address.ends_with('/')) return address;
    const QUrl parsed(QString::fromStdString(address + "/"), QUrl::StrictMode);
    if (!parsed.isValid()) return address;
    return parsed.toString(QUrl::FullyEncoded).toStdString();
}

FeedbackConfiguration FeedbackConfiguration::normalized() && {
    baseURL = normalizedBaseURL(baseURL);
    supportBaseURL = normalizedBaseURL(supportBaseURL);
    // A NaN interval would slip past std::max and poll without pause.
    if (!(replyCheckInterval >= shortestReplyCheckInterval)) {
        replyCheckInterval = shortestReplyCheckInterval;
    }
    return std::move(*this);
}

FeedbackConfiguration FeedbackConfiguration::normalized() const& {
    // The copy is a temporary, so this picks the && overload; calling normalized() on a named copy
    // would go through the const& overload again and never end.
    return FeedbackConfiguration(*this).normalized();
}

}  // namespace tessora::feedback
