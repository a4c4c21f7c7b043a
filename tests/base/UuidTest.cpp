/*
 * Checks how identifiers are parsed, printed, generated, compared, hashed and stored in JSON. Most
 * tests start from one upper-case sample and reach the same sixteen bytes by another route, so
 * letter case must never influence equality, hash or output. Text is accepted in either case but
 * written in upper case, and a JSON read tells a value of the wrong kind from one that is not
 * there.
 */
#include "base/Uuid.h"

#include <set>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "base/JsonWriter.h"

namespace tessora::base {
namespace {

using nlohmann::json;

constexpr const char* sample = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    for (const char* text : {sample, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                             "e621E1F8-c36C-495a-93Fc-0C247a3e6E5f"}) {
        const auto uuid = Uuid::parse(text);
        // Stops the test before the lines below dereference an empty result.
        ASSERT_TRUE(uuid) << text;
        EXPECT_EQ(uuid->text(), sample);
        EXPECT_EQ(uuid->bytes()[0], 0xE6);
        EXPECT_EQ(uuid->bytes()[15], 0x5F);
    }
    EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(Uuid().isNil());
}

TEST(Uuid, RefusesEverythingButTheHyphenatedForm) {
    // The elements are std::string because the last one ends in a NUL byte: built with an explicit
    // length of 36 it has the right size and fails on content, while a plain C string would end at
    // 35.
    const std::string bad[] = {
        "",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",      // 35 characters
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",    // 37 characters
        "E621E1F8C36C495A93FC0C247A3E6E5F",         // no hyphens
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",   // braces
        "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // leading space, still 36 long
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",     // not hex
        "E621E1F8C-36C-495A-93FC-0C247A3E6E5F",     // hyphen moved
        "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",     // other separator
        "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",     // sign where a digit belongs
        std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36),
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIsVersionFourAndRoundTrips) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        // The high half of byte 6 holds the version, and the top two bits of byte 8 must be binary
        // 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        const std::string text = uuid.text();
        // Six bytes give 12 digits, and two hyphens precede the seventh byte, so the version digit
        // is at index 14.
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, EqualityOrderAndHashFollowTheBytes) {
    const auto upper = *Uuid::parse(sample);
    const auto lower = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const auto other = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E60");
    EXPECT_EQ(upper, lower);
    EXPECT_NE(upper, other);
    // Only the last byte differs, 0x5F against 0x60, so the order has to look at all sixteen.
    EXPECT_LT(upper, other);
    EXPECT_EQ(std::hash<Uuid>{}(upper), std::hash<Uuid>{}(lower));
    const std::unordered_set<Uuid> set = {upper, lower, other};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Uuid, WritesAndReadsJson) {
    const auto uuid = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    nlohmann::ordered_json record;
    record["id"] = uuid;
    EXPECT_EQ(*encodeStored(record), R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");

    const json doc = {{"id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
                      {"number", 5},
                      {"text", "keine-uuid"},
                      {"none", nullptr}};
    EXPECT_EQ(*getUuid(doc, "id"), uuid);
    // A JSON null reads as missing, just like an absent key, while a string that does not parse
    // counts as the wrong kind, like a number.
    for (const auto& [key, error] : {std::pair{"number", JsonReadError::wrongKind},
                                     std::pair{"text", JsonReadError::wrongKind},
                                     std::pair{"none", JsonReadError::missing},
                                     std::pair{"absent", JsonReadError::missing}}) {
        const auto read = getUuid(doc, key);
        ASSERT_FALSE(read) << key;
        EXPECT_EQ(read.error(), error) << key;
    }
}

}  // namespace
}  // namespace tessora::base
