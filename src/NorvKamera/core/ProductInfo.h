#pragma once
// Tracked links to the product's store page, the support mail link and the program's version
// text. The pure forms take the store URL and the address (tests pass other hosts); the others
// apply them to the built-in hosts. Thread: any (the application's version is set by main
// before other threads start).

#include <string>
#include <string_view>

namespace tessora {

struct ProductInfo {
    ProductInfo() = delete;

    // storeURL + "apps/<slug>" with the query mtm_source=app&mtm_medium=inapp&
    // mtm_campaign=<slug>-inapp and, when content is not empty, &mtm_content=<content>, the
    // values percent-encoded.
    static std::string pageURL(std::string_view storeURL, std::string_view slug,
                               std::string_view content);
    // The same on NorvHosts::storeURL().
    static std::string pageURL(std::string_view slug, std::string_view content);

    // "mailto:" + address.
    static std::string supportMailURL(std::string_view address);
    // "mailto:" + the support address, built once.
    static const std::string& supportMailURL();

    // QCoreApplication::applicationVersion(), or "" without an application or a version.
    static std::string appVersionString();
};

}  // namespace tessora
