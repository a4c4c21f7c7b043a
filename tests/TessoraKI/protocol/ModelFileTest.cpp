/*
 * Covers the table of model files in three steps: the contents built into the program, the checks
 * on a replacement given as JSON, and the choice between the two by environment variable. The
 * replacement tests start from the built-in table and spoil one member of one row, so that the
 * reported place and reason can be compared exactly. A bad replacement has to surface as an error
 * that says where it went wrong.
 */
#include "TessoraKI/protocol/ModelFile.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TessoraKI/protocol/ModelFolder.h"

namespace tessora::ki {
namespace {

namespace fs = std::filesystem;

TEST(ModelFileTest, TheBuiltInTableListsTheThirteenPinnedFiles) {
    const ModelTable& table = builtInModelTable();
    EXPECT_EQ(table.hub, "https://huggingface.co/");
    ASSERT_EQ(table.files.size(), modelFileCount);
    // The sum is beyond 32 bits, and the size of row 2 alone is beyond a signed 32-bit number, so
    // sizes need a 64-bit type all the way through.
    EXPECT_EQ(ModelFile::totalSize(table.files), 6404478362);

    const std::string transformer = "black-forest-labs/FLUX.2-klein-4B-klein4b-8bit";
    const std::string decoder = "black-forest-labs/FLUX.2-small-decoder";
    const std::string encoder = "lmstudio-community/Qwen3-4B-MLX-4bit";
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        SCOPED_TRACE(i);
        const ModelFile& file = table.files[i];
        EXPECT_EQ(file.sha256, std::nullopt);
        // A full 40-character revision is required, so a branch name such as main would fail here.
        EXPECT_EQ(file.revision.size(), 40u);
        // The row order is part of the expectation: rows 0 to 2 belong to the transformer and name
        // no repo, rows 3 and 4 to the decoder, and rows 5 to 12 to the encoder. From row 3 on,
        // the folder has the same name as the repo.
        if (i < 3) {
            EXPECT_EQ(file.repo, std::nullopt);
            EXPECT_EQ(file.folder, transformer);
        } else {
            EXPECT_EQ(file.repo, file.folder);
            EXPECT_EQ(file.folder, i < 5 ? decoder : encoder);
        }
    }
    EXPECT_EQ(table.files[0].path, "config.json");
    EXPECT_EQ(table.files[2].size, 3877645084);
    EXPECT_EQ(table.files[12].path, "model.safetensors");
    EXPECT_EQ(table.files[12].revision, "480ec45ecf06ae3c061e4ef11345d05c7fdb02f1");
    EXPECT_EQ(table.files[4].location("/m"),
              fs::path("/m/black-forest-labs/FLUX.2-small-decoder/diffusion_pytorch_model.safetensors"));
}

// The built-in table as JSON, one member of one row changed.
std::string withRow(std::size_t row, const std::string& key, const nlohmann::json& value) {
    // Each call builds the rows anew, so a change made for one case never reaches another.
    const ModelTable& table = builtInModelTable();
    nlohmann::json rows = nlohmann::json::array();
    for (const ModelFile& file : table.files) {
        rows.push_back({{"repo", file.repo ? nlohmann::json(*file.repo) : nlohmann::json()},
                        {"revision", file.revision},
                        {"path", file.path},
                        {"folder", file.folder},
                        {"size", file.size},
                        {"sha256", nullptr}});
    }
    // A discarded value stands for removing the key. Null cannot play that part, because null is
    // itself a value under test, as in the revision case below.
    if (value.is_discarded()) rows[row].erase(key);
    else rows[row][key] = value;
    return nlohmann::json{{"hub", table.hub}, {"files", rows}}.dump();
}

TEST(ModelFileTest, AReplacementTableIsCheckedRowByRow) {
    const std::string digest(64, 'a');
    // These three must pass: a lower-case digest of 64 characters, the smallest size allowed, and
    // a folder several levels deep.
    EXPECT_TRUE(parseModelTable(withRow(3, "sha256", digest)));
    EXPECT_TRUE(parseModelTable(withRow(0, "size", 0)));
    EXPECT_TRUE(parseModelTable(withRow(5, "folder", "a/b/c")));

    struct Case {
        std::string json;
        std::string error;
    };
    const nlohmann::json gone = nlohmann::json::value_t::discarded;
    // Where two things are wrong, the first one checked is reported: without hub and with an empty
    // list, the error names hub. Row numbers in the error count from 0, so a change to row 12
    // shows as files[12], the last of thirteen.
    const Case cases[] = {
        {"{", "$: "},
        {"[]", "$: ist kein Objekt"},
        {R"({"files":[]})", "$.hub: fehlt oder ist kein Text"},
        {R"({"hub":"https://h/","files":{}})", "$.files: fehlt oder ist keine Liste"},
        {R"({"hub":"https://h/","files":[]})", "$.files: hat 0 Einträge statt 13"},
        {withRow(2, "path", ".."), "$.files[2].path: ist kein sicherer Dateiname"},
        {withRow(2, "path", "a/b"), "$.files[2].path: ist kein sicherer Dateiname"},
        {withRow(2, "path", gone), "$.files[2].path: ist kein sicherer Dateiname"},
        {withRow(7, "folder", "/etc"), "$.files[7].folder: ist kein relativer Ordner aus sicheren Namen"},
        {withRow(7, "folder", "a/../b"), "$.files[7].folder: ist kein relativer Ordner aus sicheren Namen"},
        {withRow(7, "folder", "a//b"), "$.files[7].folder: ist kein relativer Ordner aus sicheren Namen"},
        {withRow(7, "folder", "a/"), "$.files[7].folder: ist kein relativer Ordner aus sicheren Namen"},
        {withRow(7, "folder", ""), "$.files[7].folder: ist kein relativer Ordner aus sicheren Namen"},
        {withRow(12, "size", -1), "$.files[12].size: ist keine ganze Zahl ab 0"},
        {withRow(12, "size", 1.5), "$.files[12].size: ist keine ganze Zahl ab 0"},
        {withRow(12, "size", "523"), "$.files[12].size: ist keine ganze Zahl ab 0"},
        {withRow(0, "sha256", std::string(64, 'A')),
         "$.files[0].sha256: ist weder null noch 64 kleine Hexadezimalziffern"},
        {withRow(0, "sha256", std::string(63, 'a')),
         "$.files[0].sha256: ist weder null noch 64 kleine Hexadezimalziffern"},
        {withRow(0, "sha256", std::string(63, 'a') + "g"),
         "$.files[0].sha256: ist weder null noch 64 kleine Hexadezimalziffern"},
        {withRow(0, "repo", 5), "$.files[0].repo: ist weder null noch ein Text"},
        {withRow(0, "revision", nullptr), "$.files[0].revision: fehlt oder ist kein Text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto table = parseModelTable(c.json);
        // A table that parses has no error to read, so the test stops here instead of going on to
        // table.error().
        ASSERT_FALSE(table);
        // Only the beginning is compared, since for broken JSON such as a lone brace the expected
        // text ends after the place and leaves the rest open.
        EXPECT_TRUE(describe(table.error()).starts_with("Modelltabelle unlesbar: " + c.error))
            << describe(table.error());
    }
}

TEST(ModelFileTest, TheNamedFileReplacesTheBuiltInTable) {
    // This holds only if the variable is not already set in the environment the tests run in.
    EXPECT_EQ(currentModelTable().value(), builtInModelTable());
    test::ModelFolder folder;
    {
        test::ScopedVariable named(modelTableVariable.data(), folder.tablePath().string());
        // Equality covers sizes and digests too, so the JSON written by ModelFolder must read back
        // to the very table it keeps in memory.
        EXPECT_EQ(currentModelTable().value(), folder.table());
    }
    {
        test::ScopedVariable named(modelTableVariable.data(), "");
        EXPECT_EQ(currentModelTable().value(), builtInModelTable());
    }
    {
        // a named table that cannot be read is an error, never the built-in one in its place
        const fs::path missing = folder.root() / "fehlt.json";
        test::ScopedVariable named(modelTableVariable.data(), missing.string());
        const auto table = currentModelTable();
        ASSERT_FALSE(table);
        // For a file that cannot be read, where holds its path; for one that is read but refused,
        // as in the next block, it holds the place within the JSON.
        EXPECT_EQ(table.error().where, missing.string());
    }
    {
        // This overwrites the good table of the folder, so it has to come after the block that
        // expects that table.
        std::ofstream(folder.tablePath()) << withRow(4, "size", -3);
        test::ScopedVariable named(modelTableVariable.data(), folder.tablePath().string());
        const auto table = currentModelTable();
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error().where, "$.files[4].size");
    }
}

}  // namespace
}  // namespace tessora::ki
