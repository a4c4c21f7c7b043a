/*
 * Checks how service URLs are put together from a host and a path. NorvHosts turns a host into a
 * base URL with a closing slash, and NorvAPI builds on such a base in two ways: folders are
 * appended to it, while the latest-version URL replaces whatever path the base has. Each kind is
 * tested with example hosts first and then with the built-in ones, which are compared with the
 * general function instead of a literal host.
 */
#include "NorvEndpoints/NorvAPI.h"
#include "NorvEndpoints/NorvHosts.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tessora {
namespace {

// The host goes in unchanged, so a port or the brackets of an IPv6 address must already be part of
// it.
TEST(NorvHostsTest, UrlIsHttpsHostAndSlash) {
    EXPECT_EQ(NorvHosts::url("example.org"), "https://example.org/");
    EXPECT_EQ(NorvHosts::url("example.org:8443"), "https://example.org:8443/");
    EXPECT_EQ(NorvHosts::url("[2001:db8::1]:8443"), "https://[2001:db8::1]:8443/");
}

// Comparing with url() of the same host keeps the test valid when a built-in host changes.
TEST(NorvHostsTest, BuiltInUrlsAreUrlOfTheirHosts) {
    EXPECT_EQ(NorvHosts::mainURL(), NorvHosts::url(NorvHosts::main()));
    EXPECT_EQ(NorvHosts::storeURL(), NorvHosts::url(NorvHosts::store()));
    EXPECT_EQ(NorvHosts::accountURL(), NorvHosts::url(NorvHosts::account()));
    EXPECT_EQ(NorvHosts::debugURL(), NorvHosts::url(NorvHosts::debug()));
    // the same object each time: built once
    EXPECT_EQ(&NorvHosts::mainURL(), &NorvHosts::mainURL());
}

// The folder is added straight behind the base, which brings the separating slash itself, as the
// results of NorvHosts::url do. The result ends in a slash too, so further names can be appended
// the same way.
TEST(NorvAPITest, SupportIsAFolderUnderApi) {
    EXPECT_EQ(NorvAPI::support("https://help.example.net/"), "https://help.example.net/api/support/");
    EXPECT_EQ(NorvAPI::support(), NorvAPI::support(NorvHosts::accountURL()));
    EXPECT_TRUE(NorvAPI::support().ends_with("/"));
}

TEST(NorvAPITest, DebugTelemetryEndsInV1Folder) {
    EXPECT_EQ(NorvAPI::debugTelemetry("https://trace.example.net/"), "https://trace.example.net/v1/");
    // Without an argument the base is the debug host, where support() above takes the account
    // host.
    EXPECT_EQ(NorvAPI::debugTelemetry(), NorvAPI::debugTelemetry(NorvHosts::debugURL()));
    EXPECT_TRUE(NorvAPI::debugTelemetry().ends_with("/v1/"));
}

TEST(NorvAPITest, ClientHeaderName) { EXPECT_EQ(NorvAPI::clientHeaderField, "X-Norv-Client"); }

struct LatestVersionCase {
    const char* base;
    const char* productID;
    // Empty when no URL can be built from the base: the rows for this are an empty string, a text
    // with a space and no scheme, and a scheme without a host.
    std::optional<std::string> expected;
};

class LatestVersionURLTest : public ::testing::TestWithParam<LatestVersionCase> {};

// Since the path is replaced and not extended, a base with and without a closing slash gives the
// same URL, with no doubled slash.
TEST_P(LatestVersionURLTest, ReplacesTheBasePath) {
    const LatestVersionCase& c = GetParam();
    EXPECT_EQ(NorvAPI::latestVersionURL(c.base, c.productID), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, LatestVersionURLTest,
    ::testing::Values(
        LatestVersionCase{"https://up.example.net", "tessora",
                          "https://up.example.net/api/desktop-licenses/products/tessora/latest-version"},
        LatestVersionCase{"https://up.example.net/", "tessora",
                          "https://up.example.net/api/desktop-licenses/products/tessora/latest-version"},
        // a path is replaced, the query kept, the fragment dropped
        LatestVersionCase{"http://127.0.0.1:8080/old/path?x=1#part", "tessora",
                          "http://127.0.0.1:8080/api/desktop-licenses/products/tessora/latest-version?x=1"},
        LatestVersionCase{"https://[::1]:8443", "tessora",
                          "https://[::1]:8443/api/desktop-licenses/products/tessora/latest-version"},
        // the identifier stays one segment (curl writes the escapes in lower case)
        LatestVersionCase{"https://up.example.net", "a/b?c",
                          "https://up.example.net/api/desktop-licenses/products/a%2fb%3fc/latest-version"},
        LatestVersionCase{"", "tessora", std::nullopt},
        LatestVersionCase{"kein url", "tessora", std::nullopt},
        LatestVersionCase{"https://", "tessora", std::nullopt}));

TEST(NorvAPITest, BuiltInLatestVersionURLIsOnTheUpdateHost) {
    EXPECT_EQ(NorvAPI::latestVersionPath("tessora"),
              "/api/desktop-licenses/products/tessora/latest-version");
    // The overload with one argument takes only the product identifier and uses the update host as
    // its base.
    EXPECT_EQ(NorvAPI::latestVersionURL("tessora"),
              "https://" + std::string(NorvHosts::update()) +
                  "/api/desktop-licenses/products/tessora/latest-version");
    // The base from url() ends in a slash and must still lead to the same result as the built-in
    // form.
    EXPECT_EQ(NorvAPI::latestVersionURL("tessora"),
              NorvAPI::latestVersionURL(NorvHosts::url(NorvHosts::update()), "tessora"));
}

}  // namespace
}  // namespace tessora
