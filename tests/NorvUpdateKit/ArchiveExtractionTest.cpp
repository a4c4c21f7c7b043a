// Unpacking an update archive: a tree's files, folders, links and modes arrive; hostile
// entries are refused with "archive: …" and nothing lands outside the folder.

#include "NorvUpdateKit/ArchiveExtraction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UpdateTestTrees.h"
#include "base/UniqueFd.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;

using test::Entry;
using Type = Entry::Type;

class ArchiveExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(into);
        // A real folder a hostile link could lead a write into.
        fs::create_directories(root / "outside");
    }

    // Packs the entries into `file`, opens it and unpacks it into `into`, returning
    // extractArchive's result unchanged so that each test can judge success or error.
    base::Expected<void, std::string> extract(const std::vector<Entry>& entries) {
        test::writeArchive(file, entries);
        const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // Read past the start first, as the image check does: the unpacking must rewind.
        char skip[16];
        EXPECT_GT(::read(fd.get(), skip, sizeof skip), 0);
        return extractArchive(fd.get(), into);
    }

    test::TempFolder temp{"tessora-extract"};
    // The members below build on one another in this order. The archive lies beside `into`, not in
    // it, so "mnt" holds nothing but what was unpacked.
    fs::path root = temp.path();
    fs::path file = root / "a.tar.xz";
    fs::path into = root / "mnt";
};

TEST_F(ArchiveExtractionTest, FilesFoldersLinksAndModesArrive) {
    // The folder bin is read-only (0555) and comes before the file inside it. Giving it that mode
    // at once would stop an ordinary user from creating bin/Tessora, so the final mode has to wait
    // until the contents are there.
    const auto done = extract({
        {"Tessora", Type::dir, {}, 0755},
        {"Tessora/bin", Type::dir, {}, 0555},
        {"Tessora/bin/Tessora", Type::file, "#!/bin/sh\n", 0750},
        {"Tessora/share", Type::dir, {}, 0755},
        {"Tessora/share/readme", Type::file, "hallo", 0600},
        {"Tessora/share/link", Type::link, {}, 0777, "readme"},
    });
    ASSERT_TRUE(done) << done.error();
    const fs::path top = into / "Tessora";
    EXPECT_EQ(test::readText(top / "share" / "readme"), "hallo");
    // Reads the link's own text, which must still be the relative "readme" and not a resolved
    // path.
    EXPECT_EQ(fs::read_symlink(top / "share" / "link"), "readme");
    struct stat status {};
    ASSERT_EQ(::stat((top / "bin" / "Tessora").c_str(), &status), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray
    // special bit would fail the comparison too.
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat((top / "bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0555u);
}

// One archive that must be refused. The label becomes part of the test's name, so it has to be
// unique and made of letters, digits or underscores.
struct RefusedCase {
    const char* label;
    std::vector<Entry> entries;
    const char* outside;  // a path that must not exist afterwards, relative to the temp root
};

class ArchiveRefusalTest : public ArchiveExtractionTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ArchiveRefusalTest, IsRefusedAndWritesNothingOutside) {
    // The parameter is const, so the names are filled in on a copy.
    std::vector<Entry> entries = GetParam().entries;
    // "/ROOT" is five characters long, so "/ROOT/evil" becomes the temp root followed by "/evil".
    // The root's real path is known only at run time, when the parameters already exist.
    for (Entry& entry : entries) {
        // Absolute names point into this test's own folder.
        if (entry.name.starts_with("/ROOT")) entry.name = root.string() + entry.name.substr(5);
        if (entry.target.starts_with("/ROOT")) entry.target = root.string() + entry.target.substr(5);
    }
    const auto done = extract(entries);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("archive: ")) << done.error();
    EXPECT_LE(done.error().size(), 300u);
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link left behind counts as
    // existing. With the error code, a missing parent folder gives false instead of an exception.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / GetParam().outside, ignored)));
}

// "T/../../evil" climbs from mnt/T past mnt and would land at evil in the temp root. A hard link
// is refused even when its target is a file of the same archive. In "throughLink" the first
// entries plant a link to the real folder "outside", and the last one tries to write through it.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ArchiveRefusalTest,
    ::testing::Values(
        RefusedCase{"absolute", {{"/ROOT/evil", Type::file, "x"}}, "evil"},
        RefusedCase{"dotdot", {{"T", Type::dir}, {"T/../../evil", Type::file, "x"}}, "evil"},
        RefusedCase{"dotdotOnly", {{"..", Type::dir}}, "evil"},
        RefusedCase{"hardlink", {{"T", Type::dir}, {"T/a", Type::file, "x"}, {"T/b", Type::hardlink, {}, 0644, "T/a"}}, "mnt/T/b"},
        RefusedCase{"hardlinkOutside", {{"T", Type::dir}, {"T/b", Type::hardlink, {}, 0644, "/ROOT/a.tar.xz"}}, "mnt/T/b"},
        RefusedCase{"fifo", {{"T", Type::dir}, {"T/pipe", Type::fifo}}, "mnt/T/pipe"},
        RefusedCase{"device", {{"T", Type::dir}, {"T/null", Type::device}}, "mnt/T/null"},
        RefusedCase{"throughLink",
                    {{"T", Type::dir}, {"T/out", Type::link, {}, 0777, "/ROOT/outside"}, {"T/out/evil", Type::file, "x"}},
                    "outside/evil"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ArchiveExtractionTest, AnUncompressedTarIsRefused) {
    // No compression filter is added, so libarchive writes a plain tar. The one entry is an
    // ordinary folder, which leaves the missing xz layer as the only reason to refuse.
    const std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(out.get());
    archive_write_open_filename(out.get(), file.c_str());
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
    archive_entry_set_pathname(entry.get(), "Tessora");
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    archive_write_header(out.get(), entry.get());
    // Closing writes the end of the archive and the buffered data to the file, so it has to come
    // before the file is opened for reading.
    archive_write_close(out.get());

    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto done = extractArchive(fd.get(), into);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "archive: not xz-compressed");
    // The refusal must come before the first entry is unpacked.
    EXPECT_FALSE(fs::exists(into / "Tessora"));
}

TEST_F(ArchiveExtractionTest, SomethingThatIsNoArchiveIsRefused) {
    test::writeText(root / "junk", "no archive at all");
    const base::UniqueFd fd(::open((root / "junk").c_str(), O_RDONLY | O_CLOEXEC));
    const auto done = extractArchive(fd.get(), root);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("archive: ")) << done.error();
}

}  // namespace
}  // namespace tessora::update
