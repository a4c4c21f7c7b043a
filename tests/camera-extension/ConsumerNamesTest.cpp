/*
 * Covers how a camera reader gets the name and pid shown for it. Sources are tried in order of
 * trust: the executable behind the security pid, then the binary, the application name and finally
 * the bare process id. Since names end up in a comma-joined list, they are cleaned and limited to
 * 64 bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "camera-extension/ConsumerNames.h"

namespace tessora::camera {
namespace {

// The executable of pid 42 is "zoomer"; every other pid has none we may read.
std::optional<std::string> fakeExecutable(pid_t pid) {
    return pid == 42 ? std::optional<std::string>("zoomer") : std::nullopt;
}

TEST(ConsumerNames, TheDaemonsPidComesBeforeWhatTheClientSays) {
    struct Case {
        const char* what;
        ConsumerIdentity identity;
        std::optional<std::string> expected;
    };
    // The fields are security pid, binary, application name and process id. With "43" the lookup
    // finds nothing and "bin" wins; "4x2" is no pid at all, which leaves "pid:7".
    const Case cases[] = {
        {"executable of the security pid", {"42", "bin", "App", "7"}, "zoomer"},
        {"unreadable executable: the binary", {"43", "bin", "App", "7"}, "bin"},
        {"no binary: the application name", {"43", std::nullopt, "App", "7"}, "App"},
        {"empty texts count as absent", {"", "", "App", ""}, "App"},
        {"nothing but the process id", {std::nullopt, std::nullopt, std::nullopt, "7"}, "pid:7"},
        {"a security pid that is no number", {"4x2", std::nullopt, std::nullopt, "7"}, "pid:7"},
        {"nothing at all", {}, std::nullopt},
        // fault 5: a client's own name must not split into two entries of the joined list
        {"a comma in the application name", {std::nullopt, std::nullopt, "a,b", "7"}, "a_b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(consumerName(c.identity, fakeExecutable), c.expected) << c.what;
    }
}

TEST(ConsumerNames, ThePidOfTheLogLinePrefersTheDaemonsWord) {
    EXPECT_EQ(consumerPid({"42", std::nullopt, std::nullopt, "7"}), 42);
    // "-1" does not parse, so the client's own 7 is used; with neither there is 0, which is no
    // valid pid.
    EXPECT_EQ(consumerPid({"-1", std::nullopt, std::nullopt, "7"}), 7);
    EXPECT_EQ(consumerPid({}), 0);
}

TEST(ConsumerNames, CleaningReplacesCommasAndControlsAndCutsAtASequenceStart) {
    EXPECT_EQ(cleanClientName("gst-launch-1.0"), "gst-launch-1.0");
    // The literal is split because "\x7fe" would be read as one longer hex escape.
    EXPECT_EQ(cleanClientName("a,b\tc\nd\x7f" "e"), "a_b_c_d_e");
    EXPECT_EQ(cleanClientName("Kamera-Übersicht"), "Kamera-Übersicht");
    EXPECT_EQ(cleanClientName(std::string(70, 'x')), std::string(64, 'x'));
    // "ä" is two bytes; at 63 and 64 it would be split, so the name ends before it.
    EXPECT_EQ(cleanClientName(std::string(63, 'x') + "ä"), std::string(63, 'x'));
    // 62 + 2 bytes fill the limit exactly, so the umlaut stays and only the "y" goes.
    EXPECT_EQ(cleanClientName(std::string(62, 'x') + "ä" + "y"), std::string(62, 'x') + "ä");
}

TEST(ConsumerNames, PidsAreDecimalAndPositive) {
    EXPECT_EQ(parsePid("1234"), 1234);
    // The last value does not fit a 32-bit pid and must be refused, not wrapped.
    for (const char* refused : {"", "0", "-5", "12a", " 12", "99999999999"}) {
        EXPECT_EQ(parsePid(refused), std::nullopt) << refused;
    }
}

TEST(ConsumerNames, OurOwnExecutableIsReadFromProc) {
    const auto name = procExecutableName(::getpid());
    ASSERT_TRUE(name.has_value());
    // This is the file name of the test binary, so renaming the build target means changing it
    // here. Its 26 characters also exceed the 15 that the kernel's short process name can hold.
    EXPECT_EQ(*name, "test_camera-extension-core");
    EXPECT_EQ(procExecutableName(0), std::nullopt);
}

}  // namespace
}  // namespace tessora::camera
