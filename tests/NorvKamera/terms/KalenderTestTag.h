#pragma once
// The day the calendar fixtures describe, and reading a fixture, for the .ics and the store's
// tests alike.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tessora::test {

inline const std::filesystem::path kalenderFixtures =
    std::filesystem::path(TESSORA_SOURCE_DIR) / "tests/fixtures/terms/kalender";
// 2026-03-02, a Monday, 00:00 UTC.
inline constexpr double mitternacht = 1772409600;
inline constexpr double stunde = 3600;
inline constexpr double minute = 60;

inline std::string lies(const std::filesystem::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), {}};
}

}  // namespace tessora::test
