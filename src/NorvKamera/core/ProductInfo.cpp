#include "NorvKamera/core/ProductInfo.h"

#include <QCoreApplication>

#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/NorvLegalLinks.h"
#include "NorvEndpoints/UrlText.h"

namespace tessora {

std::string ProductInfo::pageURL(std::string_view storeURL, std::string_view slug,
                                 std::string_view content) {
    std::string link = appendingPathComponent(appendingPathComponent(storeURL, "apps"), slug);
    // Values are encoded, so a slug or version holding "&", "=" or "#" cannot add query items
    // or cut the link.
    link += "?mtm_source=app&mtm_medium=inapp&mtm_campaign=";
    link += percentEncodedQueryValue(std::string(slug) + "-inapp");
    if (!content.empty()) {
        link += "&mtm_content=";
        link += percentEncodedQueryValue(content);
    }
    return link;
}

std::string ProductInfo::pageURL(std::string_view slug, std::string_view content) {
    return pageURL(NorvHosts::storeURL(), slug, content);
}

std::string ProductInfo::supportMailURL(std::string_view address) {
    return "mailto:" + std::string(address);
}

const std::string& ProductInfo::supportMailURL() {
    static const std::string link = supportMailURL(NorvLegalLinks::supportEmail());
    return link;
}

std::string ProductInfo::appVersionString() {
    // Empty until main sets it (Qt finds no version of its own on Linux).
    return QCoreApplication::applicationVersion().toStdString();
}

}  // namespace tessora
