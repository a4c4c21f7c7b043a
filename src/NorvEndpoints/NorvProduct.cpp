/*
 * Describes products through a constant table and derives their store, manual and download URLs
 * from it. A NorvProduct holds just a row index, so its getters are table lookups and the parsers
 * return one of the listed cases. JSON and product identifiers both end in fromRawValue(), and the
 * URL methods without an argument pass the store base on to those that take one.
 */
#include "NorvEndpoints/NorvProduct.h"

#include <array>

#include <nlohmann/json.hpp>

#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/UrlText.h"

namespace tessora {

namespace {

// An empty download slug or file name means that the product has no direct download.
struct Row {
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view storeSlug;
    std::optional<std::string_view> downloadSlug;
    std::optional<std::string_view> downloadFileName;
    bool isApp;
};

// In the order of allCases; a row's index is its NorvProduct.
constexpr std::array<Row, 1> rows{{
    {"tessora", "Tessora", "tessora", "tessora", "Tessora.tar.xz", true},
}};

// A product's index is used on rows without a range check, so a new case needs its row at the same
// position.
constexpr std::array<NorvProduct, 1> cases{NorvProduct::tessora};

}  // namespace

std::span<const NorvProduct> NorvProduct::allCases() { return cases; }

std::optional<NorvProduct> NorvProduct::fromRawValue(std::string_view text) {
    for (const NorvProduct product : cases) {
        if (product.rawValue() == text) return product;
    }
    return std::nullopt;
}

// Folds ASCII letters only: "Tessora" finds "tessora". A raw value in the table must itself be
// lower case to be found this way.
std::optional<NorvProduct> NorvProduct::fromProductID(std::string_view productID) {
    std::string lower(productID);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return fromRawValue(lower);
}

std::optional<NorvProduct> NorvProduct::fromJson(const nlohmann::json& value) {
    // Tested first because get_ref throws when the value holds another type.
    if (!value.is_string()) return std::nullopt;
    return fromRawValue(value.get_ref<const std::string&>());
}

nlohmann::json NorvProduct::toJson() const { return std::string(rawValue()); }

std::string_view NorvProduct::rawValue() const { return rows[m_row].rawValue; }

std::string_view NorvProduct::displayName() const { return rows[m_row].displayName; }

std::string_view NorvProduct::storeSlug() const { return rows[m_row].storeSlug; }

std::optional<std::string_view> NorvProduct::downloadSlug() const {
    return rows[m_row].downloadSlug;
}

std::optional<std::string_view> NorvProduct::downloadFileName() const {
    return rows[m_row].downloadFileName;
}

bool NorvProduct::isApp() const { return rows[m_row].isApp; }

std::string NorvProduct::storePageURL(std::string_view storeURL) const {
    return appendingPathComponent(appendingPathComponent(storeURL, "apps"), storeSlug());
}

std::string NorvProduct::storePageURL() const { return storePageURL(NorvHosts::storeURL()); }

std::optional<std::string> NorvProduct::manualURL(std::string_view storeURL) const {
    return appendingPathComponent(storePageURL(storeURL), "manual");
}

std::optional<std::string> NorvProduct::manualURL() const {
    return manualURL(NorvHosts::storeURL());
}

std::optional<std::string> NorvProduct::directDownloadURL(std::string_view storeURL) const {
    const auto slug = downloadSlug();
    const auto fileName = downloadFileName();
    if (!slug || !fileName) return std::nullopt;
    return appendingPathComponent(
        appendingPathComponent(appendingPathComponent(storeURL, "dl"), *slug), *fileName);
}

std::optional<std::string> NorvProduct::directDownloadURL() const {
    return directDownloadURL(NorvHosts::storeURL());
}

}  // namespace tessora
