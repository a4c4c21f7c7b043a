// Staging's copy: contents, links as links, modes (read-only folders too), nothing followed,
// and an existing target refused.

#include "NorvUpdateKit/TreeCopy.h"

#include "NorvUpdateKit/StagedCopy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "UpdateTestTrees.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link is measured itself and not what it points to. The mask keeps the
// permission bits together with set-user, set-group and sticky bits, and drops the file type.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class TreeCopyTest : public ::testing::Test {
protected:
    // Must stay declared before root, since members are initialised in order and root is read from
    // it.
    test::TempFolder temp{"tessora-copy"};
    fs::path root = temp.path();
};

TEST_F(TreeCopyTest, CopiesContentsLinksAndModes) {
    const fs::path from = root / "from";
    test::writeText(from / "bin" / "Tessora", "#!/bin/sh\necho 412\n", 0755);
    test::writeText(from / "share" / "secret", "nur ich", 0600);
    // Three mebibytes with one odd byte near the front, so a copy that stops early or misplaces a
    // part does not compare equal.
    std::string big(3 << 20, 'x');
    big[12345] = 'y';
    test::writeText(from / "share" / "big", big, 0444);
    fs::create_symlink("../share/secret", from / "bin" / "relative");
    fs::create_symlink("/etc/hostname", from / "bin" / "absolute");
    fs::create_directories(from / "empty");
    // Has to come after the files and links in bin are made, because an ordinary user cannot add
    // entries to a folder without write permission. A copy that set this mode before filling its
    // own bin would hit the same obstacle.
    ASSERT_EQ(::chmod((from / "bin").c_str(), 0555), 0);

    const fs::path to = root / "to";
    // The result is an error code, so false means success.
    ASSERT_FALSE(copyTree(from, to));
    EXPECT_EQ(test::readText(to / "bin" / "Tessora"), "#!/bin/sh\necho 412\n");
    EXPECT_EQ(test::readText(to / "share" / "big"), big);
    // Compares the stored link text. A rewritten or resolved target would fail, and the absolute
    // one need not exist.
    EXPECT_EQ(fs::read_symlink(to / "bin" / "relative"), "../share/secret");
    EXPECT_EQ(fs::read_symlink(to / "bin" / "absolute"), "/etc/hostname");
    EXPECT_TRUE(fs::is_directory(to / "empty"));
    EXPECT_EQ(modeOf(to / "bin" / "Tessora"), 0755u);
    EXPECT_EQ(modeOf(to / "share" / "secret"), 0600u);
    EXPECT_EQ(modeOf(to / "share" / "big"), 0444u);
    EXPECT_EQ(modeOf(to / "bin"), 0555u);
    // The root's mode depends on the process's umask, so it is compared with the source and not
    // with a fixed number.
    EXPECT_EQ(modeOf(to), modeOf(from));
}

TEST_F(TreeCopyTest, ALinkedFolderIsCopiedAsTheLinkNotItsContents) {
    const fs::path from = root / "from";
    test::writeText(root / "outside" / "private", "fremd");
    fs::create_directories(from);
    fs::create_symlink(root / "outside", from / "door");
    ASSERT_FALSE(copyTree(from, root / "to"));
    // Looks at the entry without following it. Had the copy followed the link, door would be a
    // real folder holding the outside file.
    EXPECT_TRUE(fs::is_symlink(root / "to" / "door"));
    EXPECT_EQ(fs::read_symlink(root / "to" / "door"), root / "outside");
}

TEST_F(TreeCopyTest, RefusesAnExistingTargetAndOtherKindsOfFile) {
    const fs::path from = root / "from";
    fs::create_directories(from);
    fs::create_directories(root / "to");
    // Even an empty folder at the target is refused, so nothing is merged into what is there.
    EXPECT_EQ(copyTree(from, root / "to"), std::errc::file_exists);

    ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
    // Uses a fresh target so that the refusal can come only from the pipe. Opening a pipe to read
    // its contents could block while no writer has it open.
    EXPECT_EQ(copyTree(from, root / "again"), std::errc::not_supported);
}

// A staged copy that fails is gone at once: it must not wait beside DEST to be swapped in.
TEST_F(TreeCopyTest, AStagedCopyThatFailsItsCheckOrItsCopyIsRemovedAtOnce) {
    const fs::path from = root / "from";
    test::makeTree(from, "412");
    const fs::path staged = root / ".Tessora-update-412";
    int checks = 0;
    // Plays a check that finds a changed file. It also proves the order: the copy must be complete
    // at the staged path before the check is called.
    const auto refuse = [&](const fs::path& copy) -> base::Expected<void, std::string> {
        ++checks;
        EXPECT_EQ(copy, staged);
        EXPECT_TRUE(fs::exists(copy / "bin" / "Tessora"));
        return base::unexpected(std::string("modified: bin/Tessora"));
    };
    auto result = stageCheckedCopy(from, staged, refuse);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SelfUpdateError::codeSignatureInvalid("modified: bin/Tessora"));
    EXPECT_EQ(checks, 1);
    // Asks for the entry itself, so even a dangling link left at this path would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));

    const auto accept = [](const fs::path&) -> base::Expected<void, std::string> { return {}; };
    // The check now accepts, so the failure must come from copying. It is reported as an install
    // error, whereas a refused check gives a signature error.
    ASSERT_EQ(::mkfifo((from / "share" / "pipe").c_str(), 0600), 0);
    result = stageCheckedCopy(from, staged, accept);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SelfUpdateError::install("copy: Operation not supported"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));

    fs::remove(from / "share" / "pipe");
    // The same staged path works on the third try, which it could not if either failure had left
    // something behind, since an existing target is refused.
    EXPECT_TRUE(stageCheckedCopy(from, staged, accept));
    EXPECT_EQ(test::readText(staged / "bin" / "Tessora"), "#!/bin/sh\necho 412\n");
}

TEST_F(TreeCopyTest, SomethingAlreadyAtTheStagedPlaceIsLeftAlone) {
    test::makeTree(root / "from", "412");
    test::writeText(root / "staged" / "keep", "fremd");
    const auto accept = [](const fs::path&) -> base::Expected<void, std::string> { return {}; };
    const auto result = stageCheckedCopy(root / "from", root / "staged", accept);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SelfUpdateError::install("copy: File exists"));
    // Clean-up after a failure must cover only what the call itself created. This folder was there
    // before, so its file has to survive.
    EXPECT_EQ(test::readText(root / "staged" / "keep"), "fremd");
}

}  // namespace
}  // namespace tessora::update
