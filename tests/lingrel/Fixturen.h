#pragma once
// The translation fixtures that ctest's fixture step (tests/fixtures/lingrel/make_fixtures.py)
// writes into the build tree, and scratch tokenizer folders built from them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mt::test {

inline std::filesystem::path fixturen() {
    return std::filesystem::path(TESSORA_BINARY_DIR) / "fixtures" / "lingrel";
}

inline std::string tokenizerOrdner() { return (fixturen() / "tokenizer").string(); }

inline void schreibeDatei(const std::filesystem::path& pfad, const std::string& inhalt) {
    std::ofstream datei(pfad, std::ios::binary);
    datei << inhalt;
}

inline std::string leseDatei(const std::filesystem::path& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(datei), std::istreambuf_iterator<char>()};
}

// A fresh folder under the test's temporary directory, removed on scope exit; with the
// fixture's piece models copied in, and its vocabulary unless told otherwise.
class Ordner {
public:
    explicit Ordner(const std::string& name, bool mitVokabular = true) {
        m_pfad = std::filesystem::path(testing::TempDir()) / ("lingrel-" + name);
        std::filesystem::remove_all(m_pfad);
        std::filesystem::create_directories(m_pfad);
        const std::filesystem::path quelle = tokenizerOrdner();
        for (const char* datei : {"source.spm", "target.spm"}) {
            std::filesystem::copy_file(quelle / datei, m_pfad / datei);
        }
        if (mitVokabular) std::filesystem::copy_file(quelle / "vocab.json", m_pfad / "vocab.json");
    }
    ~Ordner() { std::filesystem::remove_all(m_pfad); }
    Ordner(const Ordner&) = delete;
    Ordner& operator=(const Ordner&) = delete;

    std::string pfad() const { return m_pfad.string(); }
    void schreibe(const std::string& name, const std::string& inhalt) const {
        schreibeDatei(m_pfad / name, inhalt);
    }

private:
    std::filesystem::path m_pfad;
};

}  // namespace mt::test
