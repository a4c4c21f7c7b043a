/*
 * Checks which folders count as the program's own install prefix, how that prefix is derived from
 * an executable's path, and the one spelling a tree's path is reduced to. The prefix rule runs as
 * a table, one test per row, while the other two functions get plain tests with a handful of paths
 * each.
 */
#include "base/InstallPlace.h"

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

struct PrefixCase {
    const char* prefix;
    bool own;
};

class IsOwnPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(IsOwnPrefixTest, OnlyAFolderNamedAfterTheProgramIsOurOwn) {
    EXPECT_EQ(InstallPlace::isOwnPrefix(GetParam().prefix), GetParam().own) << GetParam().prefix;
}

// The last component decides, after dots and a trailing slash are resolved: /opt/Tessora/bin/..
// comes down to Tessora and passes, /opt/Tessora/.. comes down to opt and fails. Two spellings of
// the name pass, but not all capitals, nor the name with a suffix.
INSTANTIATE_TEST_SUITE_P(InstallPlace, IsOwnPrefixTest,
                         ::testing::Values(PrefixCase{"/home/a/.local/opt/Tessora", true},
                                           PrefixCase{"/opt/tessora", true},
                                           PrefixCase{"/opt/Tessora/", true},
                                           PrefixCase{"/opt/Tessora/.", true},
                                           PrefixCase{"/opt/Tessora/bin/..", true},
                                           PrefixCase{"Tessora", true},
                                           PrefixCase{"/usr", false},
                                           PrefixCase{"/usr/local", false},
                                           PrefixCase{"/home/a/.local", false},
                                           PrefixCase{"/opt", false},
                                           PrefixCase{"/opt/TESSORA", false},
                                           PrefixCase{"/opt/Tessora-2", false},
                                           PrefixCase{"/opt/Tessora/..", false},
                                           PrefixCase{"/", false},
                                           PrefixCase{"", false}));

TEST(InstallPlaceTest, OwnPrefixOfAnExecutableIsTheParentOfItsBinFolder) {
    EXPECT_EQ(InstallPlace::ownPrefixOf("/home/a/.local/opt/Tessora/bin/tessora-updatectl"),
              std::filesystem::path("/home/a/.local/opt/Tessora"));
    EXPECT_EQ(InstallPlace::ownPrefixOf("/opt/tessora/bin/../bin/Tessora"),
              std::filesystem::path("/opt/tessora"));
    EXPECT_EQ(InstallPlace::ownPrefixOf("/usr/bin/Tessora"), std::nullopt);
    // The executable must sit in a bin folder; lying directly in the prefix is not enough.
    EXPECT_EQ(InstallPlace::ownPrefixOf("/opt/Tessora/Tessora"), std::nullopt);
    // A relative path gives nothing, even though its folder layout fits.
    EXPECT_EQ(InstallPlace::ownPrefixOf("Tessora/bin/Tessora"), std::nullopt);
    // The trailing slash leaves no file name after bin.
    EXPECT_EQ(InstallPlace::ownPrefixOf("/opt/Tessora/bin/"), std::nullopt);
}

TEST(InstallPlaceTest, ATreeHasOneNameWithoutATrailingSlash) {
    using std::filesystem::path;
    EXPECT_EQ(InstallPlace::treePath("/a/Tessora/"), path("/a/Tessora"));
    EXPECT_EQ(InstallPlace::treePath("/a/./b/../Tessora"), path("/a/Tessora"));
    EXPECT_EQ(InstallPlace::treePath("/"), path("/"));
    EXPECT_EQ(InstallPlace::treePath("Tessora"), std::filesystem::current_path() / "Tessora");
}

}  // namespace
}  // namespace tessora::base
