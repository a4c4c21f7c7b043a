/*
 * Pins the one product's identifiers, the links built from them, and its lookup, JSON and hash
 * behaviour. The raw value "tessora" is the thread through it all: it is what JSON stores and what
 * the hash is taken from. Link tests pass an explicit store address to see the full text, then
 * compare the overloads without an argument against the configured store host.
 */
#include "NorvEndpoints/NorvProduct.h"

#include <optional>
#include <string>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "NorvEndpoints/NorvHosts.h"

namespace tessora {
namespace {

TEST(NorvProductTest, TessoraRow) {
    const NorvProduct product = NorvProduct::tessora;
    EXPECT_EQ(product.rawValue(), "tessora");
    EXPECT_EQ(product.productID(), "tessora");
    EXPECT_EQ(product.displayName(), "Tessora");
    EXPECT_EQ(product.storeSlug(), "tessora");
    EXPECT_EQ(product.downloadSlug(), "tessora");
    EXPECT_EQ(product.downloadFileName(), "Tessora.tar.xz");
    EXPECT_TRUE(product.isApp());
    // The list must hold this product and nothing else, so adding a product means changing this
    // expectation as well.
    EXPECT_THAT(NorvProduct::allCases(), ::testing::ElementsAre(NorvProduct::tessora));
}

TEST(NorvProductTest, LinksUnderAnotherStore) {
    const NorvProduct product = NorvProduct::tessora;
    EXPECT_EQ(product.storePageURL("https://shop.example.net/"), "https://shop.example.net/apps/tessora");
    EXPECT_EQ(product.manualURL("https://shop.example.net/"),
              "https://shop.example.net/apps/tessora/manual");
    // The download link joins the slug as a folder with the file name, and the port of the store
    // address is kept.
    EXPECT_EQ(product.directDownloadURL("https://shop.example.net:8443/"),
              "https://shop.example.net:8443/dl/tessora/Tessora.tar.xz");
}

TEST(NorvProductTest, BuiltInLinksAreOnTheStoreHost) {
    const NorvProduct product = NorvProduct::tessora;
    EXPECT_EQ(product.storePageURL(), product.storePageURL(NorvHosts::storeURL()));
    EXPECT_EQ(product.manualURL(), product.manualURL(NorvHosts::storeURL()));
    EXPECT_EQ(product.directDownloadURL(), product.directDownloadURL(NorvHosts::storeURL()));
}

// The same text goes through both lookups, and nullopt stands for no match.
struct LookupCase {
    const char* text;
    std::optional<NorvProduct> byRawValue;
    std::optional<NorvProduct> byProductID;
};

class NorvProductLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(NorvProductLookupTest, RawValueIsExactProductIDIgnoresCase) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(NorvProduct::fromRawValue(c.text), c.byRawValue);
    EXPECT_EQ(NorvProduct::fromProductID(c.text), c.byProductID);
}

// "TESSORA" is found as a product ID but not as a raw value, which shows the difference between
// the two lookups. Neither trims: the trailing blank in "tessora " defeats both.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, NorvProductLookupTest,
    ::testing::Values(LookupCase{"tessora", NorvProduct::tessora, NorvProduct::tessora},
                      LookupCase{"TESSORA", std::nullopt, NorvProduct::tessora},
                      LookupCase{"Tessora", std::nullopt, NorvProduct::tessora},
                      LookupCase{"tessora ", std::nullopt, std::nullopt},
                      LookupCase{"other", std::nullopt, std::nullopt},
                      LookupCase{"", std::nullopt, std::nullopt}));

TEST(NorvProductTest, CodedAsItsRawValue) {
    EXPECT_EQ(NorvProduct::tessora.toJson(), nlohmann::json("tessora"));
    EXPECT_EQ(NorvProduct::fromJson(nlohmann::json("tessora")), NorvProduct::tessora);
    // Values that are not strings must yield no product instead of throwing, and an array holding
    // the right string is not unwrapped. The upper-case string fails because decoding follows the
    // exact raw value lookup.
    for (const nlohmann::json& other : {nlohmann::json("TESSORA"), nlohmann::json(nullptr),
                                        nlohmann::json(0), nlohmann::json::array({"tessora"}),
                                        nlohmann::json::object()}) {
        EXPECT_EQ(NorvProduct::fromJson(other), std::nullopt) << other.dump();
    }
}

TEST(NorvProductTest, HashedByRawValue) {
    // Inserting the same product twice needs hash and equality to agree for the set to treat them
    // as one.
    const std::unordered_set<NorvProduct> products{NorvProduct::tessora, NorvProduct::tessora};
    EXPECT_TRUE(products.contains(NorvProduct::tessora));
    EXPECT_EQ(std::hash<NorvProduct>{}(NorvProduct::tessora),
              std::hash<std::string_view>{}("tessora"));
}

}  // namespace
}  // namespace tessora
