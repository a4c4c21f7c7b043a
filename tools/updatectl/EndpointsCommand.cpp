// endpoints: every address the program derives from its build settings, one "name address" line
// each, so that a build with other hosts can be looked over before it ships.

#include <cstdio>
#include <string>
#include <string_view>


#include "Commands.h"
#include "NorvEndpoints/NorvAPI.h"
#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/NorvLegalLinks.h"
#include "NorvEndpoints/NorvProduct.h"
#include "NorvKamera/core/ProductInfo.h"

namespace tessora::tools::updatectl {

namespace {

// A string_view need not end in a NUL, so the length goes along as the %.*s precision, which
// printf takes as an int.
void line(std::string_view name, std::string_view address) {
    std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                static_cast<int>(address.size()), address.data());
}

// Used once per language, so both sets come out under the same six suffixes: the prefix "legal.de"
// gives "legal.de.privacy", "legal.de.imprint" and so on.
void legalLines(std::string_view prefix, const NorvLegalLinks& links) {
    const std::string p(prefix);
    line(p + ".privacy", links.privacy);
    line(p + ".imprint", links.imprint);
    line(p + ".terms", links.terms);
    line(p + ".termsOfUse", links.termsOfUse);
    line(p + ".accessibility", links.accessibility);
    line(p + ".website", links.website);
}

}  // namespace

// Takes no arguments at all; even one ends in the usage error before anything is printed.
int endpoints(const Arguments& arguments) {
    if (!arguments.empty()) return badArguments("endpoints: keine Argumente erwartet");
    line("hosts.main", NorvHosts::mainURL());
    line("hosts.store", NorvHosts::storeURL());
    line("hosts.account", NorvHosts::accountURL());
    line("hosts.debug", NorvHosts::debugURL());
    line("hosts.update", NorvHosts::url(NorvHosts::update()));
    line("api.support", NorvAPI::support());
    line("api.debugTelemetry", NorvAPI::debugTelemetry());
    legalLines("legal.de", NorvLegalLinks::german());
    legalLines("legal.en", NorvLegalLinks::english());
    line("legal.standardEULA", NorvLegalLinks::standardEULA());
    line("legal.supportMail", ProductInfo::supportMailURL());
    for (const NorvProduct product : NorvProduct::allCases()) {
        // The line's name is built from rawValue, while the version address below is asked for by
        // productID.
        const std::string p = "product." + std::string(product.rawValue());
        line(p + ".latestVersion", NorvAPI::latestVersionURL(product.productID()));
        line(p + ".storePage", product.storePageURL());
        // The manual and the direct download are optional: a product without one gets no line
        // rather than an empty address, so the number of lines can differ between products.
        if (const auto manual = product.manualURL()) line(p + ".manual", *manual);
        if (const auto download = product.directDownloadURL()) line(p + ".directDownload", *download);
        // This address is built from the program's version string as well as the product's slug.
        line(p + ".trackedPage",
             ProductInfo::pageURL(product.storeSlug(), ProductInfo::appVersionString()));
    }
    return 0;
}

}  // namespace tessora::tools::updatectl
