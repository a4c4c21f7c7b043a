/*
 * Checks how the extension's command line becomes options: the defaults for an empty line, a full
 * set of values, and lines that must be refused. The tests go through one helper that fixes the
 * fallback app path, so a test passes arguments alone and compares the resulting fields or the
 * lack of a result.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "camera-extension/ExtensionOptions.h"

namespace tessora::camera {
namespace {

constexpr const char* installedApp = "/usr/bin/Tessora";

base::Expected<ExtensionOptions, std::string> parse(std::vector<std::string_view> arguments) {
    return parseExtensionOptions(arguments, installedApp);
}

TEST(ExtensionOptions, DefaultsAreTheRuntimeDirTheInstalledAppAndAnyLoopback) {
    const auto options = parse({});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->socketDirectory, std::nullopt);
    EXPECT_EQ(options->appPath, installedApp);
    EXPECT_EQ(options->loopback.kind, LoopbackChoice::Kind::automatic);
}

TEST(ExtensionOptions, EveryOptionIsTaken) {
    const auto options = parse({"--socket-dir", "/run/user/1000/t", "--app-path", "/opt/t/Tessora",
                                "--loopback", "/dev/video7"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->socketDirectory, "/run/user/1000/t");
    EXPECT_EQ(options->appPath, "/opt/t/Tessora");
    EXPECT_EQ(options->loopback.kind, LoopbackChoice::Kind::path);
    EXPECT_EQ(options->loopback.path, "/dev/video7");
}

TEST(ExtensionOptions, WrongCommandLinesAreRefused) {
    const std::vector<std::vector<std::string_view>> refused = {
        {"--verbose"},
        {"--socket-dir"},
        {"--socket-dir", ""},
        {"--app-path", "Tessora"},  // /proc/<pid>/exe is always absolute
        {"--loopback", "/tmp/video0"},
        {"--loopback", "/dev/video0/../sda"},
        {"--loopback", "/dev/video"},
    };
    // The rows are an unknown option, a missing value, an empty value, a relative path and three
    // device names that are not /dev/video plus a number. front() labels a failing row, so no row
    // may be empty.
    for (const auto& arguments : refused) {
        EXPECT_FALSE(parse(arguments)) << arguments.front();
    }
    EXPECT_EQ(parse({"--loopback", "none"})->loopback.kind, LoopbackChoice::Kind::none);
}

}  // namespace
}  // namespace tessora::camera
