/*
 * Checks how KitStrings looks up texts and fills their placeholders. The fixture gives each test
 * its own temporary folder as bundle root; a test writes JSON tables named after languages there
 * and then builds a KitStrings for a locale. Lookups go from the locale's language to English and
 * then to the caller's default, while a missing bundle yields the key itself. The formatting cases
 * need no files.
 */
#include "base/KitStrings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"

namespace tessora::base {
namespace {

namespace fs = std::filesystem;

class KitStringsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessora-kit-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern
        // holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    void write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // KitStrings is built.
        std::ofstream(m_root / name) << text;
    }

    KitStrings strings(const std::string& locale) {
        return KitStrings({.kitName = "Probe", .root = m_root.string(), .locale = locale});
    }

    fs::path m_root;
};

TEST_F(KitStringsTest, PicksTheLanguageThenEnglishThenTheDefault) {
    write("en.json", R"({"hello":"Hello","only.en":"English only","n":5})");
    write("de.json", R"({"hello":"Hallo"})");
    struct Case {
        std::string locale;
        std::string key;
        std::string expected;
    };
    // Region and encoding are dropped, so de_CH.UTF-8 reads de.json. fr_FR has no table and falls
    // to English. The key n exists but holds the number 5, and a value that is not a string counts
    // as absent.
    const std::vector<Case> cases{
        {"de_DE", "hello", "Hallo"},         {"de", "hello", "Hallo"},
        {"de_CH.UTF-8", "hello", "Hallo"},   {"en_GB", "hello", "Hello"},
        {"fr_FR", "hello", "Hello"},         {"de_DE", "only.en", "English only"},
        {"de_DE", "absent", "Default text"}, {"en_US", "n", "Default text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale + " " + c.key);
        EXPECT_EQ(strings(c.locale).text(c.key, "Default text"), c.expected);
    }
}

TEST_F(KitStringsTest, AMissingBundleIsLoggedOnceAndShowsKeys) {
    LogCapture log;
    KitStrings missing({.kitName = "Probe", .root = (m_root / "nowhere").string(), .locale = "de"});
    EXPECT_EQ(missing.text("category.bug", "Bug"), "category.bug");
    EXPECT_EQ(missing.text("category.other", "Other"), "category.other");
    int faults = 0;
    for (const std::string& line : log.lines()) {
        // A captured line is level, category and message joined by spaces. Counting exact matches
        // after two lookups shows that the second one did not log the fault again.
        faults += line == "fault strings unable to find bundle named norv-kit_Probe" ? 1 : 0;
    }
    EXPECT_EQ(faults, 1);
}

TEST_F(KitStringsTest, AnUnreadableTableCountsAsAbsent) {
    write("en.json", "<html>");
    write("de.json", R"({"hello":"Hallo"})");
    // The default and not the key comes back: the bundle folder exists, and just its English table
    // cannot be parsed. The German table beside it still works.
    EXPECT_EQ(strings("en").text("hello", "Hello"), "Hello");
    EXPECT_EQ(strings("de").text("hello", "Hello"), "Hallo");
}

TEST(KitStringsFormatTest, FillsTheKnownPlacesAndLeavesOthers) {
    struct Case {
        std::string pattern;
        std::string expected;
    };
    // The arguments are the text Direct as number 1 and the integer 42 as number 2. Numbered
    // places count from 1, so %0$@ and %3$@ match nothing and stay as written, as does a third %@
    // once both arguments are used. %lld accepts the text argument too.
    const std::vector<Case> cases{
        {"Channel: %@", "Channel: Direct"},
        {"%lld s and %ld", "Direct s and 42"},
        {"%2$ld then %1$@", "42 then Direct"},
        {"100%% sure", "100% sure"},
        {"50% off", "50% off"},
        {"%d and %s stay", "%d and %s stay"},
        {"%@ %@ %@", "Direct 42 %@"},
        {"%3$@ is not there", "%3$@ is not there"},
        {"%0$@ neither", "%0$@ neither"},
        {"ends with %", "ends with %"},
        {"%1$x", "%1$x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(KitStrings::format(c.pattern, {std::string("Direct"), std::int64_t(42)}),
                  c.expected);
    }
}

}  // namespace
}  // namespace tessora::base
