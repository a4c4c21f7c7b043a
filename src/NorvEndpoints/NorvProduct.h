#pragma once
// The maker's product table. This program uses its one row, tessora. A product is coded as its
// raw value (a JSON string) and hashed by it. Each URL has a pure form that takes the store URL
// (tests pass other hosts) and one on NorvHosts::storeURL(). Thread: any; immutable.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tessora {

class NorvProduct {
public:
    static const NorvProduct tessora;

    static std::span<const NorvProduct> allCases();
    // Exactly a row's raw value; none for anything else.
    static std::optional<NorvProduct> fromRawValue(std::string_view text);
    // The identifier lower-cased, then as fromRawValue.
    static std::optional<NorvProduct> fromProductID(std::string_view productID);
    // A JSON string holding a raw value; none for anything else.
    static std::optional<NorvProduct> fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    std::string_view rawValue() const;
    std::string_view productID() const { return rawValue(); }
    std::string_view displayName() const;
    std::string_view storeSlug() const;
    std::optional<std::string_view> downloadSlug() const;
    std::optional<std::string_view> downloadFileName() const;
    bool isApp() const;

    // storeURL + "apps/<storeSlug>".
    std::string storePageURL(std::string_view storeURL) const;
    std::string storePageURL() const;
    // storeURL + "apps/<storeSlug>/manual".
    std::optional<std::string> manualURL(std::string_view storeURL) const;
    std::optional<std::string> manualURL() const;
    // storeURL + "dl/<downloadSlug>/<downloadFileName>"; none when either is absent.
    std::optional<std::string> directDownloadURL(std::string_view storeURL) const;
    std::optional<std::string> directDownloadURL() const;

    bool operator==(const NorvProduct&) const = default;

private:
    explicit constexpr NorvProduct(int row) : m_row(row) {}
    int m_row;
};

inline constexpr NorvProduct NorvProduct::tessora{0};

}  // namespace tessora

template <>
struct std::hash<tessora::NorvProduct> {
    std::size_t operator()(const tessora::NorvProduct& product) const noexcept {
        return std::hash<std::string_view>{}(product.rawValue());
    }
};
