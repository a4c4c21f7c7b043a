#pragma once
// Where ctest's fixture step (tests/fixtures/lingrel/make_fixtures.py) wrote the models.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tessora::seq2seq::test {

inline std::filesystem::path fixture(const std::string& name) {
    const auto pfad = std::filesystem::path(TESSORA_BINARY_DIR) / "fixtures" / "lingrel" / name;
    EXPECT_TRUE(std::filesystem::exists(pfad)) << pfad << " fehlt; ctest -L seq2seq erzeugt es";
    return pfad;
}

}  // namespace tessora::seq2seq::test
