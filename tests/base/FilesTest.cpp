#include "base/Files.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

namespace fs = std::filesystem;

fs::path makeTempFolder(const fs::path& parent) {
    std::string pattern = (parent / "tessora-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// "DeletionDate=YYYY-MM-DDThh:mm:ss"
bool isDeletionDate(std::string_view line) {
    constexpr std::string_view key = "DeletionDate=";
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (!line.starts_with(key) || line.size() != key.size() + shape.size()) return false;
    line.remove_prefix(key.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = makeTempFolder(fs::temp_directory_path());
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override {
        // A test may have left a folder read-only.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder, ignored))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, ignored);
        fs::remove_all(m_folder, ignored);
    }

    fs::path m_folder;
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndLeavesOnlyTheTarget) {
    const fs::path target = m_folder / "defaults.json";
    ASSERT_TRUE(writeFileAtomically(target, std::string_view("old content")));
    ASSERT_TRUE(writeFileAtomically(target, std::string_view("new")));

    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(namesIn(m_folder), std::set<std::string>{"defaults.json"});
}

TEST_F(FilesTest, FinalModeIsExactWhateverTheUmask) {
    struct Case {
        mode_t mode;
        mode_t umask;
    };
    const Case cases[] = {{0600, 022}, {0644, 077}, {0640, 027}, {0755, 0777}, {0400, 0}};
    for (const Case& c : cases) {
        const fs::path target = m_folder / ("mode-" + std::to_string(c.mode));
        const mode_t previous = ::umask(c.umask);
        const auto written = writeFileAtomically(target, std::string_view("x"), c.mode);
        ::umask(previous);
        ASSERT_TRUE(written) << std::oct << c.mode;
        EXPECT_EQ(modeOf(target), c.mode) << std::oct << c.mode << " umask " << c.umask;
    }
    // Replacing a read-only file works, since the rename replaces it rather than writing into it.
    const fs::path readOnly = m_folder / "read-only";
    ASSERT_TRUE(writeFileAtomically(readOnly, std::string_view("a"), 0400));
    ASSERT_TRUE(writeFileAtomically(readOnly, std::string_view("b"), 0400));
    EXPECT_EQ(contentOf(readOnly), "b");
}

TEST_F(FilesTest, FailedWriteLeavesOldContentAndNoTemporaryFile) {
    EXPECT_EQ(writeFileAtomically(m_folder / "missing" / "a.json", std::string_view("x")).error(),
              FileError::notFound);
    EXPECT_FALSE(fs::exists(m_folder / "missing"));

    // The rename fails only after the temporary file was written and synced.
    fs::create_directory(m_folder / "taken");
    fs::create_directory(m_folder / "taken" / "inside");
    EXPECT_FALSE(writeFileAtomically(m_folder / "taken", std::string_view("x")));
    EXPECT_TRUE(fs::is_directory(m_folder / "taken" / "inside"));
    EXPECT_EQ(namesIn(m_folder), std::set<std::string>{"taken"});

    for (const char* name : {"", ".", ".."}) {
        EXPECT_EQ(writeFileAtomically(m_folder / name, std::string_view("x")).error(),
                  FileError::invalidName)
            << '"' << name << '"';
    }
}

TEST_F(FilesTest, ReadOnlyFolderKeepsOldContent) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const fs::path locked = m_folder / "locked";
    fs::create_directory(locked);
    ASSERT_TRUE(writeFileAtomically(locked / "a.json", std::string_view("old")));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(writeFileAtomically(locked / "a.json", std::string_view("new")).error(),
              FileError::accessDenied);
    EXPECT_EQ(contentOf(locked / "a.json"), "old");
    EXPECT_EQ(namesIn(locked), std::set<std::string>{"a.json"});
}

TEST_F(FilesTest, ReadFileReturnsExactBytes) {
    Bytes blob(300000);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(writeFileAtomically(m_folder / "blob", ByteView(blob)));
    const auto read = readFile(m_folder / "blob");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, blob);

    ASSERT_TRUE(writeFileAtomically(m_folder / "empty", std::string_view()));
    EXPECT_TRUE(readFile(m_folder / "empty")->empty());
    EXPECT_EQ(readFile(m_folder / "absent").error(), FileError::notFound);
    EXPECT_FALSE(readFile(m_folder));
}

TEST(FileNames, SafeNamesAreSinglePathComponents) {
    struct Case {
        std::string_view name;
        bool safe;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", false},          {".", false},          {"..", false},
        {"a/b", false},       {"/", false},          {"name/", false},
        {"a\0b"sv, false},    {"\0"sv, false},       {"...", true},
        {".hidden", true},    {"..name", true},      {"Bild 1.png", true},
        {"Grüße.txt", true},  {"a\\b", true},        {"-rf", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafeFileName(c.name), c.safe) << '"' << std::string(c.name) << '"';
}

class TrashTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_oldDataHome = old;
        m_dataHome = m_folder / "data";
        ::setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
        m_trash = m_dataHome / "Trash";
    }
    void TearDown() override {
        if (m_oldDataHome) ::setenv("XDG_DATA_HOME", m_oldDataHome->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        FilesTest::TearDown();
    }

    fs::path makeFile(const fs::path& relative, std::string_view content = "x") {
        const fs::path path = m_folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path;
    }

    std::optional<std::string> m_oldDataHome;
    fs::path m_dataHome;
    fs::path m_trash;
};

TEST_F(TrashTest, MovesFileAndWritesItsInfoFirst) {
    const fs::path source = makeFile("work/a b%ü.txt", "hello");

    const auto trashed = moveToTrash(source);
    ASSERT_TRUE(trashed) << describe(trashed.error());
    EXPECT_EQ(*trashed, m_trash / "files" / "a b%ü.txt");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(contentOf(*trashed), "hello");

    std::istringstream info(contentOf(m_trash / "info" / "a b%ü.txt.trashinfo"));
    std::string header, pathLine, dateLine;
    std::getline(info, header);
    std::getline(info, pathLine);
    std::getline(info, dateLine);
    EXPECT_EQ(header, "[Trash Info]");
    EXPECT_EQ(pathLine, "Path=" + (m_folder / "work").string() + "/a%20b%25%C3%BC.txt");
    EXPECT_TRUE(isDeletionDate(dateLine)) << dateLine;

    for (const fs::path& folder : {m_dataHome, m_trash, m_trash / "files", m_trash / "info"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
}

TEST_F(TrashTest, CollidingNamesGetACounterBeforeTheExtension) {
    struct Case {
        std::string name;
        bool folder;
        std::vector<std::string> trashNames;
    };
    const Case cases[] = {
        {"report.pdf", false, {"report.pdf", "report.2.pdf", "report.3.pdf"}},
        {"notes", false, {"notes", "notes.2"}},
        {".profile", false, {".profile", ".profile.2"}},
        {"photos.2024", true, {"photos.2024", "photos.2024.2"}},
    };
    int origin = 0;
    for (const Case& c : cases) {
        for (const std::string& expected : c.trashNames) {
            const fs::path source = m_folder / ("origin" + std::to_string(++origin)) / c.name;
            if (c.folder) {
                fs::create_directories(source / "inside");
            } else {
                makeFile(source.lexically_relative(m_folder));
            }
            const auto trashed = moveToTrash(source);
            ASSERT_TRUE(trashed) << c.name;
            EXPECT_EQ(trashed->filename(), expected);
            EXPECT_TRUE(fs::exists(m_trash / "info" / (expected + ".trashinfo"))) << expected;
            EXPECT_EQ(fs::is_directory(*trashed / "inside"), c.folder);
        }
    }
}

TEST_F(TrashTest, ItemWithoutInfoKeepsItsName) {
    // A file left in files/ without its info (another program crashed) is not overwritten.
    makeFile("data/Trash/files/report.pdf", "orphan");
    fs::create_directories(m_trash / "info");
    const auto trashed = moveToTrash(makeFile("work/report.pdf", "mine"));
    ASSERT_TRUE(trashed);
    EXPECT_EQ(trashed->filename(), "report.2.pdf");
    EXPECT_EQ(contentOf(m_trash / "files" / "report.pdf"), "orphan");
    EXPECT_EQ(namesIn(m_trash / "info"), std::set<std::string>{"report.2.pdf.trashinfo"});
}

TEST_F(TrashTest, FailuresLeaveNoInfoBehind) {
    EXPECT_EQ(moveToTrash(m_folder / "absent").error(), FileError::notFound);
    EXPECT_EQ(moveToTrash("/").error(), FileError::invalidName);
    EXPECT_FALSE(fs::exists(m_trash / "info") && !fs::is_empty(m_trash / "info"));
}

TEST_F(TrashTest, OtherFileSystemIsRefusedNotCopied) {
    const fs::path shm = makeTempFolder("/dev/shm");
    if (shm.empty()) GTEST_SKIP() << "no /dev/shm";
    struct stat here {}, there {};
    ::stat(m_folder.c_str(), &here);
    ::stat(shm.c_str(), &there);
    if (here.st_dev == there.st_dev) {
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    const fs::path source = shm / "far.txt";
    std::ofstream(source) << "far";

    EXPECT_EQ(moveToTrash(source).error(), FileError::otherFileSystem);
    EXPECT_EQ(contentOf(source), "far");
    EXPECT_TRUE(fs::is_empty(m_trash / "info"));
    EXPECT_TRUE(fs::is_empty(m_trash / "files"));
    fs::remove_all(shm);
}

}  // namespace
}  // namespace tessora::base
