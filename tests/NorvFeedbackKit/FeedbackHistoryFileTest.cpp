/*
 * Checks how the feedback history, its entries and an optional draft, is stored as one JSON file
 * and read again. The tests work on real files below a scratch folder and look at the bytes, the
 * permissions and the log lines as well as the loaded state. Reading is expected to save what it
 * can: a bad record costs that record, and a file that is no history at all gives an empty state
 * but stays on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackHistoryFile.h"
#include "NorvKamera/app/ScratchFolder.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so comparisons see the exact bytes. A file that cannot be opened gives an
// empty string.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The time is a whole second, so an entry equals itself after a round trip; the random ID keeps
// two entries apart.
FeedbackHistoryEntry entry(const std::string& body) {
    FeedbackHistoryEntry made;
    made.id = base::Uuid::random();
    made.sentAt = 1714557600;
    made.category = "bug";
    made.body = body;
    return made;
}

// Matches whole lines, with level and category in front, so a changed wording counts as zero.
int count(const base::LogCapture& log, const std::string& line) {
    int n = 0;
    for (const std::string& entry : log.lines()) n += entry == line ? 1 : 0;
    return n;
}

class FeedbackHistoryFileTest : public testing::Test {
protected:
    test::ScratchFolder m_folder;
    // Initialized from m_folder, which therefore has to be declared first. The "app" folder is not
    // created here: write() has to make it, and tests that write the file themselves create it
    // first.
    fs::path m_path = m_folder.path() / "app" / "feedback-history.json";
};

TEST_F(FeedbackHistoryFileTest, WritesAPrivateSortedPrettyFileAndReadsItBack) {
    // With a mask of 0 the system takes no permission bits away, so the 0600 found below must come
    // from write() itself.
    const mode_t old = ::umask(0);
    FeedbackHistoryState state{{entry("Kamera/Bild friert ein"), entry("zwei")}, std::nullopt};
    ASSERT_TRUE(FeedbackHistoryFile::write(m_path, state));
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // 07777 cuts off the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string text = contentOf(m_path);
    // Slashes are written as \/, which JSON permits and a parser reads back as a plain slash. A
    // missing draft leaves no key behind.
    EXPECT_NE(text.find("Kamera\\/Bild"), std::string::npos);
    EXPECT_EQ(text.find("\"draft\""), std::string::npos);
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["version"], 2);
    // keys sorted at every level, two blanks a level
    EXPECT_EQ(text.rfind("{\n  \"entries\": [\n    {\n      \"appVersion\"", 0), 0u);

    const auto loaded = FeedbackHistoryFile::read(m_path);
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_EQ(loaded.skipped, 0u);
    EXPECT_EQ(loaded.state.entries, state.entries);
    EXPECT_EQ(loaded.state.draft, std::nullopt);
}

// One damaged or newer record used to empty the whole history.
TEST_F(FeedbackHistoryFileTest, UnreadableRecordsAreSkippedOneByOne) {
    nlohmann::json good = entry("bleibt").toJson();
    nlohmann::json newer = entry("neuer").toJson();
    newer["delivery"] = "later";
    nlohmann::json noSentAt = entry("alt").toJson();
    noSentAt.erase("sentAt");
    // Version 3 is higher than the 2 that write() stores and is still read. Of the three entries
    // one is intact, one has an unknown delivery and one lacks sentAt. The draft has three of its
    // four values, so it is dropped too.
    const nlohmann::json document{{"version", 3},
                                  {"entries", {good, newer, noSentAt}},
                                  {"draft", {{"id", base::Uuid::random().text()},
                                             {"category", "bug"},
                                             {"body", "x"}}}};
    fs::create_directories(m_path.parent_path());
    std::ofstream(m_path) << document.dump();
    base::LogCapture log;
    const auto loaded = FeedbackHistoryFile::read(m_path);
    ASSERT_EQ(loaded.state.entries.size(), 1u);
    EXPECT_EQ(loaded.state.entries[0].body, "bleibt");
    EXPECT_EQ(loaded.state.draft, std::nullopt);
    // Two entries and the draft: the draft is counted along with the entries.
    EXPECT_EQ(loaded.skipped, 3u);
    EXPECT_EQ(count(log, "error history Feedback-Verlauf: 3 Eintraege unlesbar, uebersprungen"), 1);
    EXPECT_EQ(count(log, "info history Feedback-Verlauf geladen: 1 Eintraege"), 1);
}

TEST_F(FeedbackHistoryFileTest, AFileThatIsNoHistoryReadsEmpty) {
    // In turn: no JSON, no version, no entries, an array instead of an object, and no content.
    for (const char* text : {"<html>", R"({"entries":[]})", R"({"version":2})", "[]", ""}) {
        SCOPED_TRACE(text);
        fs::create_directories(m_path.parent_path());
        std::ofstream(m_path) << text;
        base::LogCapture log;
        const auto loaded = FeedbackHistoryFile::read(m_path);
        EXPECT_TRUE(loaded.unreadable);
        EXPECT_TRUE(loaded.state.entries.empty());
        // One line is logged per failed read, so a user's log shows a single reason for the empty
        // start.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].ends_with(" - starte leer"));
        EXPECT_EQ(contentOf(m_path), text) << "the file stays as it was";
    }
}

TEST_F(FeedbackHistoryFileTest, NoFileIsAnEmptyHistoryWithoutLogAndLeftoversGo) {
    base::LogCapture log;
    fs::create_directories(m_path.parent_path());
    // Reading also clears up temporary files beside the history, even when the history itself is
    // missing. The suffix decides: six letters and digits are removed, while "keep-me", with seven
    // characters and a hyphen, is left alone.
    const fs::path leftover = m_path.parent_path() / ".feedback-history.json.a1B2c3";
    const fs::path other = m_path.parent_path() / ".feedback-history.json.keep-me";
    std::ofstream(leftover) << "{";
    std::ofstream(other) << "{";
    const auto loaded = FeedbackHistoryFile::read(m_path);
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(FeedbackHistoryFileTest, DraftsRoundTripAndRemoveLeavesTheFolder) {
    const FeedbackDraft draft{base::Uuid::random(), "bug", "Text", ""};
    // A draft without entries must survive alone.
    ASSERT_TRUE(FeedbackHistoryFile::write(m_path, {{}, draft}));
    EXPECT_EQ(FeedbackHistoryFile::read(m_path).state.draft, draft);
    EXPECT_TRUE(FeedbackHistoryFile::remove(m_path));
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_TRUE(fs::exists(m_path.parent_path()));
    EXPECT_TRUE(FeedbackHistoryFile::remove(m_path)) << "nothing to remove is fine";
    // The draft is judged by its text: blanks, a line break and a no-break space count as empty,
    // although other fields are filled.
    EXPECT_TRUE((FeedbackDraft{base::Uuid(), "bug", " \n\u00a0", "a"}).isEmpty());
}

TEST_F(FeedbackHistoryFileTest, TheDefaultPlaceIsTheDataFolderOfTheIdentifier) {
    const char* before = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards "before" serves
    // only to tell whether the variable was set.
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
    EXPECT_EQ(FeedbackHistoryFile::defaultPath("tessora", "software.ombrelon.tessora"),
              m_folder.path() / "software.ombrelon.tessora" / "feedback-history.json");
    // Without an identifier the product ID names the folder.
    EXPECT_EQ(FeedbackHistoryFile::defaultPath("tessora", std::nullopt),
              m_folder.path() / "tessora" / "feedback-history.json");
    EXPECT_EQ(FeedbackHistoryFile::defaultPath("tessora", ""),
              m_folder.path() / "tessora" / "feedback-history.json");
    // An unset variable is not the same as an empty one, so it is removed again instead of being
    // set to "". The checks above are EXPECTs, so a failure still reaches this point.
    if (before) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace tessora::feedback
