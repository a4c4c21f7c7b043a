#pragma once
// A scratch folder of its own per test, with XDG_CACHE_HOME inside it, so the neural voice's
// model cache starts empty; and where ctest generated the model fixtures.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tessora::test {

inline const std::filesystem::path voiceFixtures =
    std::filesystem::path(TESSORA_BINARY_DIR) / "fixtures" / "CharacterVoice";

class PrivateCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "neuralvoice-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        std::filesystem::remove_all(m_root);
    }

    std::filesystem::path m_root;
};

}  // namespace tessora::test
