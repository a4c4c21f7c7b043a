#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "NorvFeedbackKit/FeedbackKeychain.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"

namespace tessora::feedback {
namespace {

TEST(InMemoryFeedbackTokenStoreTest, KeepsOneTokenPerTicket) {
    InMemoryFeedbackTokenStore store;
    EXPECT_EQ(store.token(1), std::nullopt);
    ASSERT_TRUE(store.saveToken("tok_a", 1));
    ASSERT_TRUE(store.saveToken("tok_b", 1));
    ASSERT_TRUE(store.saveToken("", 2));
    EXPECT_EQ(store.token(1), "tok_b");
    EXPECT_EQ(store.token(2), "") << "an empty token is a token";
    EXPECT_EQ(store.count(), 2u);
    EXPECT_TRUE(store.deleteToken(3)) << "deleting what is not there succeeds";
    EXPECT_TRUE(store.deleteToken(1));
    EXPECT_EQ(store.count(), 1u);
    EXPECT_TRUE(store.deleteAll());
    EXPECT_EQ(store.count(), 0u);
    EXPECT_TRUE(store.deleteAll());
}

TEST(FeedbackKeychainTest, NamesItsServiceAndAccountsAfterTheProduct) {
    EXPECT_EQ(FeedbackKeychain("tessora").service(), "software.ombrelon.tessora.feedback");
    EXPECT_EQ(FeedbackKeychain::account(42), "ticket-42");
}

// A session bus that is not there, for the test's life.
class NoSessionBus {
public:
    NoSessionBus() {
        if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_saved = value;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessora-no-bus", 1);
    }
    ~NoSessionBus() {
        if (m_saved) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", m_saved->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

private:
    std::optional<std::string> m_saved;
};

// No Secret Service on the bus: saving fails, reading is none; there is no fallback.
TEST(FeedbackKeychainTest, WithoutASecretServiceEverySaveFails) {
    const NoSessionBus noBus;
    FeedbackKeychain keychain("tessora-test");
    const auto saved = keychain.saveToken("tok_1", 1);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, FeedbackKeychainError::Kind::osStatus);
    EXPECT_TRUE(saved.error().message.starts_with("Secret Service: "));
    EXPECT_EQ(keychain.token(1), std::nullopt);
    EXPECT_FALSE(keychain.deleteAll());
}

TEST(FeedbackKeychainTest, ATokenThatIsNotUtf8IsRefusedBeforeTheService) {
    const NoSessionBus noBus;
    FeedbackKeychain keychain("tessora-test");
    for (const std::string token : {std::string("\xff\xfe"), std::string("a\0b", 3)}) {
        const auto saved = keychain.saveToken(token, 1);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), FeedbackKeychainError::encoding());
    }
}

}  // namespace
}  // namespace tessora::feedback
