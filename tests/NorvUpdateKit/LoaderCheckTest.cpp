// The loader check: our own interpreter lists a program whose libraries exist and refuses
// needs-missing with the loader's words; the output is trimmed and cut to 300 characters.

#include "NorvUpdateKit/LoaderCheck.h"

#include <gtest/gtest.h>

#include "UpdateTestTrees.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;

class LoaderCheckTest : public ::testing::Test {
protected:

    test::TempFolder temp{"tessora-loader"};
    fs::path root = temp.path();
};

TEST_F(LoaderCheckTest, OurInterpreterIsTheSystemLoader) {
    const auto loader = ownLoader();
    ASSERT_TRUE(loader);
    EXPECT_TRUE(loader->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*loader));
}

TEST_F(LoaderCheckTest, AResolvableTreePassesAndScriptsAreNotAsked) {
    test::makeTree(root, "412");
    fs::copy_file("/bin/true", root / "libexec" / "tessora" / "helper");
    EXPECT_TRUE(checkLoaderResolves(root));
}

TEST_F(LoaderCheckTest, AMissingLibraryIsRefusedWithTheLoadersWords) {
    test::makeTree(root, "412");
    fs::copy_file(TESSORA_NEEDS_MISSING, root / "libexec" / "tessora" / "needs-missing");
    const auto checked = checkLoaderResolves(root);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find("cannot open shared object file"), std::string::npos)
        << checked.error();
    EXPECT_LE(checked.error().size(), 300u * 4);
}

TEST(ToolMessageTest, TrimsAndCutsToThreeHundredCharacters) {
    EXPECT_EQ(toolMessage("\n  libx.so: not found \r\n\t"), "libx.so: not found");
    EXPECT_EQ(toolMessage(std::string(400, 'a')), std::string(300, 'a'));
    // Counted in characters, never cut inside one.
    std::string umlauts;
    for (int i = 0; i < 301; ++i) umlauts += "ä";
    EXPECT_EQ(toolMessage(umlauts), umlauts.substr(0, 600));
    // Bytes of another encoding are replaced, so the loader's reason still reads.
    EXPECT_EQ(toolMessage("ok \xff\xfe"), "ok \uFFFD\uFFFD");
}

}  // namespace
}  // namespace tessora::update
