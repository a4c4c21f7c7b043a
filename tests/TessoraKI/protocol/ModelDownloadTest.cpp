/*
 * Tests when a models folder counts as complete: geprueft.txt must list the digest of each table
 * row, and each file must be there with the size its row gives. The first test fixes how the list
 * is read, the second breaks a complete folder in one way per case, and the third checks which
 * table is used when the caller passes none. The folders come from test::ModelFolder, which starts
 * out complete.
 */
#include "TessoraKI/protocol/ModelDownload.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TessoraKI/protocol/ModelFolder.h"

namespace tessora::ki {
namespace {

namespace fs = std::filesystem;

TEST(ModelDownloadTest, ReadsEveryNonEmptyLineAsItStands) {
    // One folder serves all cases, because writeGeprueft replaces the whole list each time.
    test::ModelFolder folder;
    struct Case {
        std::string text;
        std::set<std::string> digests;
    };
    // Only the line feed separates lines, and a last line without one still counts. Carriage
    // returns and spaces stay part of the entry, so a digest followed by CR matches no row; the CR
    // LF case of the next test relies on this.
    const Case cases[] = {
        {"b\na\n", {"a", "b"}},
        {"\n\na\n\n\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},
        {" a \n", {" a "}},
        {"", {}},
        {"a\n\xff\n", {}},           // not UTF-8: nothing counts
        {"a\n\xc0\xaf\n", {}},       // an overlong "/" is no UTF-8 either
        {"ä\n", {"ä"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        folder.writeGeprueft(c.text);
        EXPECT_EQ(ModelDownload::leseGeprueft(folder.models()), c.digests);
    }
    // A folder that does not exist reads as an empty set, not as an error.
    EXPECT_EQ(ModelDownload::leseGeprueft(folder.root() / "fehlt"), std::set<std::string>{});
}

TEST(ModelDownloadTest, CompleteOnlyWithEveryDigestListedAndEverySizeRight) {
    struct Case {
        const char* what;
        std::function<void(const test::ModelFolder&)> change;
        bool complete;
    };
    // Gives the digests in table order, each followed by the given ending. Reading sha256 without
    // a check is possible because ModelFolder fills it for each row.
    const auto all = [](const test::ModelFolder& folder, const std::string& ending) {
        std::string text;
        for (const ModelFile& file : folder.table().files) text += *file.sha256 + ending;
        return text;
    };
    const auto location = [](const test::ModelFolder& folder, std::size_t row) {
        return folder.table().files[row].location(folder.models());
    };
    const Case cases[] = {
        {"as made", [](const test::ModelFolder&) {}, true},
        {"listed digests outside the table are ignored",
         [&](const test::ModelFolder& folder) {
             folder.writeGeprueft(std::string(64, '0') + "\n" + all(folder, "\n") + std::string(64, 'f') + "\n");
         },
         true},
        {"no geprueft.txt",
         [](const test::ModelFolder& folder) { fs::remove(folder.models() / ModelDownload::geprueftName); },
         false},
        {"an empty geprueft.txt", [](const test::ModelFolder& folder) { folder.writeGeprueft(""); }, false},
        {"lines ended by CR LF", [&](const test::ModelFolder& folder) { folder.writeGeprueft(all(folder, "\r\n")); },
         false},
        {"one digest missing",
         [&](const test::ModelFolder& folder) {
             // A digest has 64 characters and its line feed is one more, so cutting 65 drops
             // exactly the line of row 0 and leaves twelve whole ones.
             folder.writeGeprueft(all(folder, "\n").substr(65));
         },
         false},
        {"one file a byte short",
         [&](const test::ModelFolder& folder) {
             // Row 7 holds 15 bytes and shrinks to 14. Its digest stays listed, so only the size
             // can give the change away.
             const auto path = location(folder, 7);
             fs::resize_file(path, fs::file_size(path) - 1);
         },
         false},
        {"one file a byte long",
         [&](const test::ModelFolder& folder) { std::ofstream(location(folder, 12), std::ios::app) << "x"; },
         false},
        {"one file gone", [&](const test::ModelFolder& folder) { fs::remove(location(folder, 0)); }, false},
        {"a folder in a file's place",
         [&](const test::ModelFolder& folder) {
             // The file has to go first, since a folder cannot be created under a name that is
             // taken. The path then exists but is no regular file.
             fs::remove(location(folder, 3));
             fs::create_directory(location(folder, 3));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so the damage done by one cannot decide the result of the
        // next.
        test::ModelFolder folder;
        c.change(folder);
        EXPECT_EQ(ModelDownload::istVollstaendig(folder.models(), folder.table().files), c.complete);
    }
}

TEST(ModelDownloadTest, TheCheckUsesTheTableInUse) {
    test::ModelFolder folder;
    // the built-in table knows no digests yet, so nothing it lists can count as verified
    EXPECT_FALSE(ModelDownload::istVollstaendig(folder.models()));
    {
        test::ScopedVariable named(modelTableVariable.data(), folder.tablePath().string());
        EXPECT_TRUE(ModelDownload::istVollstaendig(folder.models()));
    }
    // The temporary stream closes at the end of the statement, so the new text is on disk before
    // the check reads it. This table has no file list, and the check then answers false.
    std::ofstream(folder.tablePath()) << "{\"hub\":\"x\"}";
    test::ScopedVariable named(modelTableVariable.data(), folder.tablePath().string());
    EXPECT_FALSE(ModelDownload::istVollstaendig(folder.models()));
}

}  // namespace
}  // namespace tessora::ki
