// The least sharing layer: the sharing address (a bearer token travels to it, so only https or a
// loopback http relay counts), the listen link's code, and the controller's start values.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "base/Log.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

const std::string builtIn = "https://teilen.tessora.invalid/tessora/teilen";

std::vector<std::string> linesContaining(const base::LogCapture& log, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(TeilenVerbindungTest, WithoutARelayTheBuiltInAddressIsUsedSilently) {
    base::LogCapture log;
    auto defaults = base::UserDefaults::inMemory();
    EXPECT_EQ(eingebauteBasis(), builtIn);
    EXPECT_EQ(standardBasis(defaults), builtIn);
    ASSERT_TRUE(defaults.setText("TeilenRelay", ""));
    EXPECT_EQ(standardBasis(defaults), builtIn);
    EXPECT_TRUE(log.lines().empty());
}

struct RelayCase {
    std::string stored;
    std::optional<std::string> taken;  // none: refused, the built-in address instead
    std::string loggedScheme;
};

class RelayTest : public ::testing::TestWithParam<RelayCase> {};

// Refusing a relay with an insecure scheme guards the session token, which would otherwise
// travel in clear text.
TEST_P(RelayTest, OnlyEncryptedOrLoopbackRelaysAreTaken) {
    const RelayCase& c = GetParam();
    base::LogCapture log;
    auto defaults = base::UserDefaults::inMemory();
    ASSERT_TRUE(defaults.setText("TeilenRelay", c.stored));

    EXPECT_EQ(standardBasis(defaults), c.taken.value_or(builtIn));
    const std::vector<std::string> refused = linesContaining(log, "TeilenRelay");
    if (c.taken) {
        EXPECT_TRUE(refused.empty());
    } else {
        EXPECT_EQ(refused, std::vector<std::string>{"notice teilen TeilenRelay nicht übernommen: " +
                                                    c.loggedScheme});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RelayTest,
    ::testing::Values(RelayCase{"https://relay.example", "https://relay.example", ""},
                      RelayCase{"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
                      RelayCase{"http://example.org", std::nullopt, "http"},
                      RelayCase{"wss://relay.example", std::nullopt, "wss"},
                      RelayCase{"file:/x", std::nullopt, "file"},
                      RelayCase{"https://relay.example/teilen/", "https://relay.example/teilen/", ""},
                      RelayCase{"HTTPS://Relay.Example", "https://relay.example", ""},
                      RelayCase{"http://localhost:9000/r", "http://localhost:9000/r", ""},
                      RelayCase{"http://127.200.3.4", "http://127.200.3.4", ""},
                      RelayCase{"http://[::1]:8080", "http://[::1]:8080", ""},
                      // Near misses of loopback.
                      RelayCase{"http://128.0.0.1", std::nullopt, "http"},
                      RelayCase{"http://localhost.example.org", std::nullopt, "http"},
                      RelayCase{"http://[::2]", std::nullopt, "http"},
                      // No host, no scheme, or not a strict address at all.
                      RelayCase{"https://", std::nullopt, "https"},
                      RelayCase{"https:relay.example", std::nullopt, "https"},
                      RelayCase{"relay.example", std::nullopt, ""},
                      RelayCase{"https://relay example", std::nullopt, "https"}));

TEST(TeilenVerbindungTest, TheRefusalLogsTheSchemeButNoneOfTheRest) {
    base::LogCapture log;
    auto defaults = base::UserDefaults::inMemory();
    ASSERT_TRUE(defaults.setText("TeilenRelay", "http://nutzer:geheim@relay.example/pfad"));
    EXPECT_EQ(standardBasis(defaults), builtIn);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
        EXPECT_EQ(line.find("relay.example"), std::string::npos) << line;
    }
    EXPECT_EQ(linesContaining(log, "TeilenRelay").size(), 1u);
}

TEST(TeilenVerbindungTest, ARelayStoredAsAnotherKindIsRefused) {
    base::LogCapture log;
    auto defaults = base::UserDefaults::inMemory();
    ASSERT_TRUE(defaults.setInteger("TeilenRelay", 8080));
    EXPECT_EQ(standardBasis(defaults), builtIn);
    EXPECT_EQ(linesContaining(log, "TeilenRelay"),
              std::vector<std::string>{"notice teilen TeilenRelay nicht übernommen: "});
}

TEST(TeilenAnbieterTest, AsksItsProviderAtEachUse) {
    auto defaults = base::UserDefaults::inMemory();
    const auto anbieter =
        std::make_shared<TeilenAnbieter>([&defaults] { return standardBasis(defaults); });
    EXPECT_EQ(anbieter->basis(), builtIn);
    ASSERT_TRUE(defaults.setText("TeilenRelay", "https://relay.example"));
    EXPECT_EQ(anbieter->basis(), "https://relay.example");
}

struct LinkCase {
    std::string address;
    std::optional<std::string> code;
};

class TeilenCodeTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TeilenCodeTest, ReadsTheAppLinkWithSixDigits) {
    const LinkCase& c = GetParam();
    const std::optional<TeilenCode> code = TeilenCode::ausLink(c.address);
    ASSERT_EQ(code.has_value(), c.code.has_value());
    if (code) {
        EXPECT_EQ(code->ziffern(), *c.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, TeilenCodeTest,
    ::testing::Values(LinkCase{"tessora://hoeren?code=123456", "123456"},
                      LinkCase{"tessora://hoeren?sprache=de&code=000001", "000001"},
                      LinkCase{"TESSORA://HOEREN?code=654321", "654321"},
                      LinkCase{"tessora://hoeren?code=12345", std::nullopt},
                      LinkCase{"tessora://hoeren?code=1234567", std::nullopt},
                      LinkCase{"tessora://hoeren?code=12345a", std::nullopt},
                      LinkCase{"tessora://hoeren?code=%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96",
                               std::nullopt},
                      LinkCase{"tessora://hoeren?code=123456&code=654321", "123456"},
                      LinkCase{"tessora://hoeren", std::nullopt},
                      LinkCase{"tessora://sprechen?code=123456", std::nullopt},
                      LinkCase{"https://hoeren?code=123456", std::nullopt},
                      LinkCase{"https://relay.example/hoeren#123456", std::nullopt},
                      LinkCase{"", std::nullopt},
                      LinkCase{"tessora://hoeren?code=123 456", std::nullopt}));

struct TextCase {
    std::optional<base::DefaultsValue> stored;
    bool textAn;
};

TEST(TeilenSteuerungTest, StartsSilentWithTheTextFlagFromTheDefaults) {
    test::qtTestApp();
    const std::vector<TextCase> cases{
        {std::nullopt, true},
        {base::DefaultsValue(true), false},
        {base::DefaultsValue(false), true},
        // Of another kind: as if unset.
        {base::DefaultsValue(std::string("ja")), true},
    };
    for (const TextCase& c : cases) {
        auto defaults = base::UserDefaults::inMemory();
        if (c.stored) {
            ASSERT_TRUE(defaults.set("TeilenTextAus", *c.stored));
        }
        auto anbieter = std::make_shared<TeilenAnbieter>([] { return builtIn; });
        TeilenSteuerung steuerung(anbieter, defaults);
        EXPECT_EQ(steuerung.textAn(), c.textAn);
        EXPECT_EQ(steuerung.anbieter(), anbieter);
        EXPECT_EQ(steuerung.mithoeren().phase.art, TeilenEmpfaenger::Stand::Phase::Art::aus);
        EXPECT_FALSE(steuerung.fensterZeigen);
    }
}

}  // namespace
}  // namespace tessora
