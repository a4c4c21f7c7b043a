/*
 * Checks how the facts about product, system and channel are gathered into a feedback context,
 * shown as text and carried as JSON. Most tests build a context from fixed values, either through
 * current(), which picks the name and versions out of the bundle values, or through make(), which
 * takes them directly. Labels come from string tables with a pinned locale, so the results do not
 * depend on the machine's language. The last test is the exception and asks the running system for
 * its version.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackContext.h"
#include "base/KitStrings.h"

namespace tessora::feedback {
namespace {

// Built on the first call and then shared; the static keeps the returned reference valid between
// tests.
const base::KitStrings& english() {
    static const base::KitStrings strings({.kitName = "NorvFeedbackKit", .locale = "en_US"});
    return strings;
}

// Fixes everything but the bundle and the product name, so a differing result can come from those
// two alone.
FeedbackContext contextOf(const FeedbackBundleValues& bundle,
                          std::optional<std::string> productName = std::nullopt) {
    return FeedbackContext::current("tessora", productName, "direct", "linux", bundle,
                                    "Debian GNU/Linux 12 (bookworm), Kernel 6.1.0", "de_DE");
}

TEST(FeedbackContextTest, NamesTheProductFromTheFirstValueThatIsThere) {
    struct Case {
        const char* name;
        FeedbackBundleValues bundle;
        std::optional<std::string> given;
        std::string productName;
    };
    // The order is the given name, then displayName, then name, and at last the product ID
    // "tessora". Each row drops one more source to show which one comes next.
    const std::vector<Case> cases{
        {"given wins", {.displayName = "Shown", .name = "Named"}, "Given", "Given"},
        {"display name", {.displayName = "Shown", .name = "Named"}, std::nullopt, "Shown"},
        {"name only", {.name = "Named"}, std::nullopt, "Named"},
        {"empty counts as absent", {.displayName = "", .name = ""}, std::nullopt, "tessora"},
        {"nothing", {}, std::nullopt, "tessora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contextOf(c.bundle, c.given).productName, c.productName);
    }
}

TEST(FeedbackContextTest, MissingVersionsReadAsQuestionMarks) {
    // An empty bundle has neither version nor build, and both become "?" instead of failing or
    // staying blank.
    const FeedbackContext bare = contextOf({});
    EXPECT_EQ(bare.appVersion, "?");
    EXPECT_EQ(bare.build, "?");
    const FeedbackContext full = contextOf({.name = "Tessora", .version = "1.2", .build = "45"});
    EXPECT_EQ(full.productLine(), "Tessora 1.2 (45)");
    EXPECT_EQ(full.productID, "tessora");
    EXPECT_EQ(full.platform, "linux");
    EXPECT_EQ(full.channel, "direct");
    EXPECT_EQ(full.language, "de_DE");
    EXPECT_EQ(full.osVersion, "Debian GNU/Linux 12 (bookworm), Kernel 6.1.0");
}

TEST(FeedbackContextTest, SystemLineAndLabels) {
    struct Case {
        std::string platform;
        std::string osVersion;
        std::string systemLine;
    };
    // For macOS the leading word "Version " is dropped, so "Version 14.5 (Build 23F79)" gives
    // "macOS 14.5 (Build 23F79)". The match depends on case: "version 14" keeps its word. A
    // platform without a label of its own, such as "haiku", is printed as it was given.
    const std::vector<Case> cases{
        {"linux", "Debian 12, Kernel 6.1", "Linux Debian 12, Kernel 6.1"},
        {"macos", "Version 14.5 (Build 23F79)", "macOS 14.5 (Build 23F79)"},
        {"macos", "version 14", "macOS version 14"},
        {"ios", "17.0", "iOS 17.0"},
        {"visionos", "1.0", "visionOS 1.0"},
        {"Linux", "x", "Linux x"},
        {"haiku", "R1", "haiku R1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform + " " + c.osVersion);
        const FeedbackContext context =
            FeedbackContext::make("p", std::nullopt, "1", "2", c.platform, c.osVersion, "direct", "en");
        EXPECT_EQ(context.systemLine(), c.systemLine);
    }
}

TEST(FeedbackContextTest, ChannelLabelsAndDisplayLines) {
    struct Case {
        std::string channel;
        std::string label;
    };
    // A channel without a label, here "beta", shows its raw value, so a new channel still reads
    // sensibly.
    const std::vector<Case> cases{
        {"direct", "Direct"}, {"appstore", "App Store"}, {"setapp", "Setapp"},
        {"Direct", "Direct"}, {"beta", "beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const FeedbackContext context =
            FeedbackContext::make("p", "P", "1", "2", "linux", "Debian", c.channel, "en");
        EXPECT_EQ(context.channelLabel(english()), c.label);
    }
    const FeedbackContext context =
        FeedbackContext::make("tessora", std::nullopt, "1.2", "45", "linux", "Debian 12", "direct", "en");
    // make() got no product name, so the product ID stands in for it, here and in the first
    // display line.
    EXPECT_EQ(context.productName, "tessora");
    EXPECT_EQ(context.displayLines(english()),
              (std::vector<std::string>{"tessora 1.2 (45)", "Linux Debian 12", "Channel: Direct"}));
    // The same context is asked again with another table: the language of the labels follows the
    // argument and is not stored in the context.
    const base::KitStrings german({.kitName = "NorvFeedbackKit", .locale = "de_DE"});
    EXPECT_EQ(context.displayLines(german).back(), "Kanal: Direkt");
}

TEST(FeedbackContextTest, JsonKeepsEveryFieldAndNeedsEach) {
    const FeedbackContext context =
        FeedbackContext::make("tessora", "Tessora", "1.2", "45", "linux", "Debian", "direct", "de_DE");
    const nlohmann::json json = context.toJson();
    EXPECT_EQ(FeedbackContext::fromJson(json).value(), context);
    // These keys are required one by one. Every round damages a fresh copy, first by removing the
    // key and then by putting a number where text belongs, so a refusal can be traced to that
    // single field.
    for (const char* key : {"productID", "productName", "appVersion", "build", "platform",
                            "osVersion", "channel", "language"}) {
        SCOPED_TRACE(key);
        nlohmann::json without = json;
        without.erase(key);
        EXPECT_FALSE(FeedbackContext::fromJson(without));
        nlohmann::json wrong = json;
        wrong[key] = 5;
        EXPECT_FALSE(FeedbackContext::fromJson(wrong));
    }
}

TEST(FeedbackContextTest, SystemVersionNamesTheKernel) {
    const std::string text = FeedbackContext::systemVersionText();
    // The rest of the text differs from machine to machine, so the test looks for the kernel part
    // and prints the whole text on failure.
    EXPECT_NE(text.find(", Kernel "), std::string::npos) << text;
}

}  // namespace
}  // namespace tessora::feedback
