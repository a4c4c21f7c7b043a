#pragma once
// Scratch folders and files for the vocelle tests, and where ctest's fixture step
// (tests/fixtures/vocelle/make_fixtures.py) writes the model sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessora::vocelle::test {

inline std::filesystem::path fixturen() {
    return std::filesystem::path(TESSORA_BINARY_DIR) / "fixtures" / "vocelle";
}

inline void schreibeDatei(const std::filesystem::path& pfad, const std::string& inhalt) {
    std::ofstream datei(pfad, std::ios::binary);
    datei << inhalt;
}

inline std::string leseText(const std::filesystem::path& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(datei), std::istreambuf_iterator<char>()};
}

// A fresh folder under the test's temporary directory, removed on scope exit.
class Ordner {
public:
    explicit Ordner(const std::string& name) {
        m_pfad = std::filesystem::path(testing::TempDir()) / ("vocelle-" + name);
        std::filesystem::remove_all(m_pfad);
        std::filesystem::create_directories(m_pfad);
    }
    ~Ordner() {
        std::error_code fehler;
        std::filesystem::remove_all(m_pfad, fehler);
    }
    Ordner(const Ordner&) = delete;
    Ordner& operator=(const Ordner&) = delete;

    const std::filesystem::path& pfad() const { return m_pfad; }
    std::string datei(const std::string& name, const std::string& inhalt) const {
        schreibeDatei(m_pfad / name, inhalt);
        return (m_pfad / name).string();
    }

private:
    std::filesystem::path m_pfad;
};

// A voice file with the given style_ttl component and a 1 x 1 x 1 style_dp.
inline std::string stimmText(const std::string& ttl) {
    return R"({"style_ttl": )" + ttl + R"(, "style_dp": {"data": [[[0.5]]], "dims": [1, 1, 1], "type": "float32"}})";
}

}  // namespace tessora::vocelle::test
