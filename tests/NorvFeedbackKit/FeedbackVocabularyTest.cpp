#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackCategory.h"
#include "NorvFeedbackKit/FeedbackError.h"
#include "NorvFeedbackKit/FeedbackTicketStatus.h"
#include "base/KitStrings.h"

namespace tessora::feedback {
namespace {

// English from the kit's own tables, whatever the test machine's locale.
const base::KitStrings& english() {
    static const base::KitStrings strings({.kitName = "NorvFeedbackKit", .locale = "en_US"});
    return strings;
}

TEST(FeedbackCategoryTest, WireValuesMapExactlyAndBack) {
    struct Case {
        std::string wire;
        std::optional<FeedbackCategory> category;
        std::string symbol;
    };
    const std::vector<Case> cases{
        {"bug", FeedbackCategory::bug, "ladybug"},
        {"feature_request", FeedbackCategory::featureRequest, "lightbulb"},
        {"technical", FeedbackCategory::technical, "questionmark.circle"},
        {"billing", FeedbackCategory::billing, "creditcard"},
        {"other", FeedbackCategory::other, "bubble.left"},
        {"Feature_Request", std::nullopt, "bubble.left"},
        {" bug", std::nullopt, "bubble.left"},
        {"", std::nullopt, "bubble.left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(categoryFromBackendValue(c.wire), c.category);
        EXPECT_EQ(symbolForBackendValue(c.wire), c.symbol);
        if (c.category) {
            EXPECT_EQ(backendValue(*c.category), c.wire);
        }
    }
    EXPECT_EQ(allFeedbackCategories.front(), FeedbackCategory::bug);
    EXPECT_EQ(allFeedbackCategories.back(), FeedbackCategory::other);
}

TEST(FeedbackCategoryTest, TitlesComeFromTheTable) {
    EXPECT_EQ(title(FeedbackCategory::technical, english()), "Question");
    EXPECT_EQ(title(FeedbackCategory::featureRequest, english()), "Feature request");
    const base::KitStrings german({.kitName = "NorvFeedbackKit", .locale = "de_AT"});
    EXPECT_EQ(title(FeedbackCategory::bug, german), "Fehler");
}

TEST(FeedbackTicketStatusTest, UnknownTextIsItsOwnTitle) {
    EXPECT_EQ(ticketStatusTitle("waiting_user", english()), "Awaiting your reply");
    EXPECT_EQ(ticketStatusTitle("escalated", english()), "escalated");
    EXPECT_EQ(ticketStatusFromRaw("in_progress"), FeedbackTicketStatus::inProgress);
    EXPECT_EQ(ticketStatusFromRaw("Open"), std::nullopt);
    for (FeedbackTicketStatus status : allFeedbackTicketStatuses) {
        EXPECT_EQ(ticketStatusFromRaw(rawValue(status)), status);
    }
}

TEST(FeedbackErrorTest, DescriptionsAppendMessageOrStatus) {
    const std::string unknownText = "Sending failed. Your message is saved and can be sent later.";
    struct Case {
        const char* name;
        FeedbackError error;
        std::string text;
    };
    const std::vector<Case> cases{
        {"unknown 500", FeedbackError::unknown(500), unknownText + " (HTTP 500)"},
        {"unknown empty message", FeedbackError::unknown(500, ""), unknownText + " (HTTP 500)"},
        {"unknown message", FeedbackError::unknown(500, "boom"), unknownText + " boom"},
        {"unknown bare", FeedbackError::unknown(), unknownText},
        {"invalid empty", FeedbackError::invalid(422, ""), "The server rejected the message."},
        {"invalid message", FeedbackError::invalid(422, "a b"),
         "The server rejected the message. a b"},
        {"offline", FeedbackError::offline(),
         "No connection. Your message is saved on this device and can be sent later."},
        {"rate limited", FeedbackError::rateLimited(100),
         "Too many messages in a short time. Please try again in a minute."},
        {"unavailable", FeedbackError::serverUnavailable(503),
         "The service is currently unavailable. Your message is saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.errorDescription(english()), c.text);
    }
}

TEST(FeedbackErrorTest, StatusRetryAndRecoveries) {
    EXPECT_EQ(FeedbackError::offline().httpStatus(), std::nullopt);
    EXPECT_EQ(FeedbackError::rateLimited(5).httpStatus(), 429);
    EXPECT_EQ(FeedbackError::serverUnavailable(503).httpStatus(), 503);
    EXPECT_EQ(FeedbackError::unknown().httpStatus(), std::nullopt);
    EXPECT_EQ(FeedbackError::rateLimited(5).retryAt(), 5.0);
    EXPECT_EQ(FeedbackError::invalid(400).retryAt(), std::nullopt);
    EXPECT_FALSE(FeedbackError::invalid(400).isRetryable());
    EXPECT_TRUE(FeedbackError::offline().isRetryable());

    using R = FeedbackRecovery;
    EXPECT_EQ(FeedbackError::invalid(400).recoveryOptions(),
              (std::array{R::mail(), R::dismiss()}));
    EXPECT_EQ(FeedbackError::rateLimited(1234.5).recoveryOptions(),
              (std::array{R::mail(), R::retry(1234.5)}));
    EXPECT_NE(FeedbackError::rateLimited(1234.5).recoveryOptions()[1], R::retry(1234));
    EXPECT_EQ(FeedbackError::offline().recoveryOptions(), (std::array{R::mail(), R::resend()}));
}

TEST(FeedbackErrorTest, EqualityComparesTheCaseAndItsPayloads) {
    EXPECT_EQ(FeedbackError::unknown(500, "x"), FeedbackError::unknown(500, "x"));
    EXPECT_NE(FeedbackError::unknown(500, "x"), FeedbackError::unknown(500));
    EXPECT_NE(FeedbackError::unknown(500), FeedbackError::unknown());
    EXPECT_NE(FeedbackError::invalid(422), FeedbackError::unknown(422));
    EXPECT_NE(FeedbackError::rateLimited(1), FeedbackError::rateLimited(2));
    EXPECT_EQ(FeedbackError::offline(), FeedbackError::offline());
}

}  // namespace
}  // namespace tessora::feedback
