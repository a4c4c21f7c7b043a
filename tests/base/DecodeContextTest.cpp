/*
 * Checks how a DecodeContext names the place of a decoding error and how its lenient readers skip
 * bad entries. enter() adds a member name or an index to the path, and messages start with that
 * path.
 */
#include "base/DecodeContext.h"

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

TEST(DecodeContextTest, PathsNameMembersAndEntries) {
    DecodeContext context;
    EXPECT_EQ(context.failure("fehlt", "profiles").text(), "profiles: fehlt");
    // The scopes stay in named locals so that all three are still entered when the path is
    // checked.
    auto profiles = context.enter("profiles");
    auto first = context.enter(std::size_t{0});
    auto mask = context.enter("mask");
    EXPECT_EQ(context.path(), "profiles[0].mask");
    // The kind comes from the JSON type: "30" is text even though it looks like a number.
    EXPECT_EQ(context.wrongKind(nlohmann::json("30"), "Zahl", "feather").text(),
              "profiles[0].mask.feather: Text statt Zahl");
}

TEST(DecodeContextTest, LenientListKeepsGoodEntriesAndNotesTheDroppedOnes) {
    DecodeContext context;
    auto scope = context.enter("knownApps");
    const auto array = nlohmann::json::parse(R"(["a", 3, "b", null])");
    const auto read = [&](const nlohmann::json& value) -> Decoded<std::string> {
        if (!value.is_string()) return unexpected(context.wrongKind(value, "Text"));
        return value.get<std::string>();
    };
    EXPECT_EQ(context.lenientList<std::string>(array, read), (std::vector<std::string>{"a", "b"}));
    // The notes give positions in the source array, 1 and 3, not positions among the kept entries.
    ASSERT_EQ(context.droppedEntries().size(), 2u);
    EXPECT_EQ(context.droppedEntries()[0].text(), "knownApps[1]: Zahl statt Text");
    EXPECT_EQ(context.droppedEntries()[1].text(), "knownApps[3]: null statt Text");

    const auto map = nlohmann::json::parse(R"({"x": "1", "y": false})");
    const auto kept = context.lenientMap<std::string>(map, read);
    EXPECT_EQ(kept.size(), 1u);
    // Notes pile up across calls, so the newest is at the back.
    EXPECT_EQ(context.droppedEntries().back().text(), "knownApps.y: Wahrheitswert statt Text");
    EXPECT_TRUE(context.lenientList<std::string>(nlohmann::json::object(), read).empty());
}

}  // namespace
}  // namespace tessora::base
