// Reading a tree's Info.json: its three values, −1 for a build that does not read, nothing for
// a file that is missing, malformed or reached through a link.

#include "NorvUpdateKit/BundleInfo.h"

#include <gtest/gtest.h>

#include "UpdateTestTrees.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;

// A text and the number it must give; nullopt means that the text is refused.
struct BuildCase {
    const char* text;
    std::optional<std::int64_t> build;
};

class BuildNumberTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildNumberTest, ReadsOnlyPlainDecimals) {
    EXPECT_EQ(parseBuildNumber(GetParam().text), GetParam().build);
}

// The two 64-bit limits are accepted, and one above the maximum is refused instead of being
// clamped or wrapped. A sign needs digits after it, and the whole text has to be used up, so
// "412b" and " 4" fail. A digit outside ASCII does not count.
INSTANTIATE_TEST_SUITE_P(
    Texts, BuildNumberTest,
    ::testing::Values(BuildCase{"412", 412}, BuildCase{"+7", 7}, BuildCase{"-3", -3},
                      BuildCase{"0", 0}, BuildCase{"9223372036854775807", INT64_MAX},
                      BuildCase{"-9223372036854775808", INT64_MIN},
                      BuildCase{"9223372036854775808", std::nullopt}, BuildCase{"412b", std::nullopt},
                      BuildCase{"", std::nullopt}, BuildCase{"+", std::nullopt},
                      BuildCase{"4.1", std::nullopt}, BuildCase{" 4", std::nullopt},
                      BuildCase{"٤", std::nullopt}));

class BundleInfoTest : public ::testing::Test {
protected:
    void writeInfo(std::string_view text) { test::writeText(infoFilePath(root), text); }

    test::TempFolder temp{"tessora-info"};
    fs::path root = temp.path();
};

TEST_F(BundleInfoTest, ReadsIdentifierVersionAndBuild) {
    writeInfo(test::infoJson("412"));
    EXPECT_EQ(readBundleInfo(root), (BundleInfo{test::bundleID, "1.0.412", 412}));
    EXPECT_EQ(readBundleBuild(root), 412);
}

// The build is text with a trailing letter, then a JSON number where a string is expected, then
// absent. None of these discards the rest: the identifier is still read.
TEST_F(BundleInfoTest, ABuildThatDoesNotReadIsMinusOne) {
    for (const char* text : {R"({"CFBundleIdentifier":"x","CFBundleVersion":"412b"})",
                             R"({"CFBundleIdentifier":"x","CFBundleVersion":412})",
                             R"({"CFBundleIdentifier":"x"})"}) {
        writeInfo(text);
        const auto info = readBundleInfo(root);
        ASSERT_TRUE(info) << text;
        EXPECT_EQ(info->bundleID, "x");
        EXPECT_EQ(info->build, -1) << text;
    }
}

TEST_F(BundleInfoTest, MissingMalformedOrLinkedFilesReadAsNothing) {
    EXPECT_EQ(readBundleInfo(root), std::nullopt);
    // Here −1 stands for a missing file, while above it stood for a bad build. Only readBundleInfo
    // tells the two apart.
    EXPECT_EQ(readBundleBuild(root), -1);
    // Valid JSON, but an array instead of an object.
    writeInfo("[1, 2]");
    EXPECT_EQ(readBundleInfo(root), std::nullopt);
    writeInfo("{not json");
    EXPECT_EQ(readBundleInfo(root), std::nullopt);

    // A tree whose Info.json (or a folder on the way) is a link to a file elsewhere.
    test::writeText(root / "elsewhere" / "Info.json", test::infoJson("999"));
    // create_symlink throws if the name is taken, so the malformed file goes first. The link's
    // target is a valid file, which leaves the link itself as the reason for reading nothing.
    fs::remove(infoFilePath(root));
    fs::create_symlink(root / "elsewhere" / "Info.json", infoFilePath(root));
    EXPECT_EQ(readBundleInfo(root), std::nullopt);
    // Now Info.json is a regular file and the folder share/tessora is the link, so a check of the
    // last path component alone would miss it.
    fs::remove_all(root / "share");
    fs::create_directories(root / "share");
    fs::create_symlink(root / "elsewhere", root / "share" / "tessora");
    EXPECT_EQ(readBundleInfo(root), std::nullopt);
}

}  // namespace
}  // namespace tessora::update
