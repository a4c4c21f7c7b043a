/*
 * Builds test data that agrees by construction: each file is written first, its size and digest go
 * into the table in memory, and the JSON table and the digest list are then made from those same
 * values. A test starts from this complete state and spoils what it wants to see refused.
 * ScopedVariable is the other half, pointing the program at the written table for as long as a
 * block lasts.
 */
#pragma once
// A small models folder for tests: thirteen short files under the built-in table's names, a
// replacement table that lists their real sizes and digests (for TESSORA_KI_MODELLTABELLE), and
// a geprueft.txt listing them all. Everything lies in a fresh temporary folder that goes with the
// object. Thread: the test's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "TessoraKI/protocol/ModelDownload.h"
#include "TessoraKI/protocol/ModelFile.h"
#include "base/Digest.h"

namespace tessora::test {

class ModelFolder {
public:
    ModelFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessora-ki-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds
        // the real path only after the call.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_table = ki::builtInModelTable();
        nlohmann::json rows = nlohmann::json::array();
        for (std::size_t i = 0; i < m_table.files.size(); ++i) {
            ki::ModelFile& file = m_table.files[i];
            // The row number makes each content, and so each digest, different, and the lengths
            // differ as well: row 2 gives "Modell 2##", 10 bytes.
            const std::string content = "Modell " + std::to_string(i) + std::string(i, '#');
            const auto path = file.location(models());
            // This also creates the models folder itself, which must exist before writeGeprueft
            // can put the list there. Rows that share a folder are no problem, as an existing one
            // is accepted.
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << content;
            file.size = static_cast<std::int64_t>(content.size());
            file.sha256 = hex(content);
            rows.push_back({{"repo", file.repo ? nlohmann::json(*file.repo) : nlohmann::json()},
                            {"revision", file.revision},
                            {"path", file.path},
                            {"folder", file.folder},
                            {"size", file.size},
                            {"sha256", *file.sha256}});
        }
        std::ofstream(tablePath()) << nlohmann::json{{"hub", m_table.hub}, {"files", rows}}.dump();
        std::string digests;
        for (const auto& file : m_table.files) digests += *file.sha256 + "\n";
        writeGeprueft(digests);
    }
    ~ModelFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still be using
    // it.
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;

    static std::string hex(const std::string& content) {
        const auto digest = base::sha256(base::asBytes(content));
        std::string text;
        static constexpr char digits[] = "0123456789abcdef";
        for (const std::uint8_t byte : *digest) {
            // The high half comes first: 0x3f gives 3 and then f. The digits are lower case, the
            // only form the table parser accepts.
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }

    std::filesystem::path root() const { return m_root; }
    std::filesystem::path models() const { return m_root / "KI-Modelle"; }
    std::filesystem::path tablePath() const { return m_root / "modelltabelle.json"; }
    const ki::ModelTable& table() const { return m_table; }

    void writeGeprueft(const std::string& text) const {
        // Replaces the whole list. Binary mode keeps CR LF and bytes that are not UTF-8 exactly as
        // the test gave them.
        std::ofstream(models() / ki::ModelDownload::geprueftName, std::ios::binary) << text;
    }

private:
    std::filesystem::path m_root;
    ki::ModelTable m_table;
};

// Sets an environment variable for one scope and restores what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive the change.
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        // A variable that was not set is removed again instead of being left behind empty.
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object.
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace tessora::test
