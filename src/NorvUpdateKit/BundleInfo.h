#pragma once
// What an installed or unpacked tree says about itself in <tree>/share/tessora/Info.json: its
// bundle identifier, version text and build. The self-updater reads DEST's and the update's; the
// installation and the tool read them too. Thread: any; blocks on the file system. Nothing
// throws: an unreadable file gives nullopt, an unreadable build −1.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessora::update {

struct BundleInfo {
    // CFBundleIdentifier; empty when missing or not text.
    std::string bundleID{};
    // CFBundleShortVersionString; empty when missing or not text.
    std::string version{};
    // CFBundleVersion read by parseBuildNumber; −1 when missing, not text or unparsable.
    std::int64_t build = -1;

    bool operator==(const BundleInfo&) const = default;
};

// <tree>/share/tessora/Info.json, the path every tree is read at.
std::filesystem::path infoFilePath(const std::filesystem::path& tree);

// Reads Info.json without following a link anywhere below `tree` (an unpacked archive must not
// point us at other files). nullopt when the file is missing, not a regular file, larger than
// 64 KiB or not a JSON object.
std::optional<BundleInfo> readBundleInfo(const std::filesystem::path& tree);

// The build of the tree, −1 when its Info.json or its CFBundleVersion is unreadable.
std::int64_t readBundleBuild(const std::filesystem::path& tree);

// A decimal build text: an optional "+" or "-", then one or more digits, nothing else, within
// int64. nullopt otherwise ("412b", "", "4.1", an overflow).
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

}  // namespace tessora::update
