/*
 * Checks the product page link, the support mail link and the version text. The page cases use the
 * pageURL overload that takes the base address, so the expected links do not depend on the
 * built-in host. Separate tests then tie the shorter overloads to NorvHosts and NorvLegalLinks.
 * The version test changes state shared by the whole process and restores it.
 */
#include "NorvKamera/core/ProductInfo.h"

#include <string>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/NorvLegalLinks.h"

namespace tessora {
namespace {

struct PageCase {
    // Used twice: in the path, and with "-inapp" appended as mtm_campaign. "a b" therefore has to
    // come out as a%20b in both places.
    const char* slug;
    const char* content;
    const char* expected;
};

class ProductInfoPageURLTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ProductInfoPageURLTest, TracksTheLinkInTheQuery) {
    const PageCase& c = GetParam();
    EXPECT_EQ(ProductInfo::pageURL("https://shop.example.net/", c.slug, c.content), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ProductInfoPageURLTest,
    ::testing::Values(
        PageCase{"tessora", "2.4",
                 "https://shop.example.net/apps/tessora?mtm_source=app&mtm_medium=inapp"
                 "&mtm_campaign=tessora-inapp&mtm_content=2.4"},
        // no content, no mtm_content
        PageCase{"tessora", "",
                 "https://shop.example.net/apps/tessora?mtm_source=app&mtm_medium=inapp"
                 "&mtm_campaign=tessora-inapp"},
        // a value cannot add items or end the link
        PageCase{"tessora", "1.0&mtm_source=x#top",
                 "https://shop.example.net/apps/tessora?mtm_source=app&mtm_medium=inapp"
                 "&mtm_campaign=tessora-inapp&mtm_content=1.0%26mtm_source%3Dx%23top"},
        PageCase{"a b", "1 2",
                 "https://shop.example.net/apps/a%20b?mtm_source=app&mtm_medium=inapp"
                 "&mtm_campaign=a%20b-inapp&mtm_content=1%202"}));

TEST(ProductInfoTest, BuiltInPageIsOnTheStoreHost) {
    // Compares two overloads instead of naming the host, so a new store address needs no change
    // here.
    EXPECT_EQ(ProductInfo::pageURL("tessora", "0.1.0"),
              ProductInfo::pageURL(NorvHosts::storeURL(), "tessora", "0.1.0"));
}

TEST(ProductInfoTest, SupportMailIsMailtoTheAddress) {
    EXPECT_EQ(ProductInfo::supportMailURL("help@example.net"), "mailto:help@example.net");
    EXPECT_EQ(ProductInfo::supportMailURL(),
              "mailto:" + std::string(NorvLegalLinks::supportEmail()));
}

TEST(ProductInfoTest, AppVersionStringIsTheApplicationsVersionOrEmpty) {
    // The version is global to the process. The checks below are EXPECTs, so a failing one still
    // reaches the line that puts the old version back.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(ProductInfo::appVersionString(), "");
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    EXPECT_EQ(ProductInfo::appVersionString(), "2.4.1");
    QCoreApplication::setApplicationVersion(before);
}

}  // namespace
}  // namespace tessora
