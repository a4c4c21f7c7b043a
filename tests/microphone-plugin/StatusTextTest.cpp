// The status text's numbers and cut, apart from the driver's state.

#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "microphone-plugin/StatusText.h"

// Checks the JSON text that statusText builds from a status struct: the whole text under a
// decimal-comma locale, the rounding of the deviation, and the cut when the values outgrow the
// buffer. The locale is process-wide state, so the first test saves it, switches it only around
// the formatting and puts it back before comparing. The helper that switches it may have to run
// localedef as a child process, which gets this process's environment through environ.
extern char** environ;

namespace tessora::microphone {
namespace {

// Switches LC_NUMERIC to German (a decimal comma), compiling the locale into a temporary folder
// where the system has none installed; false when neither works.
bool useDecimalCommaLocale() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
    const std::string folder = ::testing::TempDir() + "/locales";
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/de_DE.UTF-8";
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so anything but 0 means that no child was
    // started and there is nothing to wait for.
    if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        return false;
    }
    // The child's exit status is not evaluated: a failed compilation shows when the setlocale
    // below returns null. The wait must come first, or the lookup could meet a half-written
    // locale.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(StatusTextTest, NumbersAreWrittenWithoutTheLocale) {
    // The audio daemon may run with a decimal comma; printf would then write 1001,0.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
    if (!useDecimalCommaLocale()) GTEST_SKIP() << "no German locale to be had here";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1001.0);
    const std::string text = statusText({.published = true,
                                         .ringAttached = true,
                                         .writerAlive = true,
                                         .ioRunning = 2,
                                         .fillFrames = -480,
                                         .underruns = 3,
                                         .resyncs = 4,
                                         .framesRead = 1234567890123,
                                         .rateDeviationPpm = 1001.0010010009});
    // Restored before the expectations, so that a failing one cannot leave the comma to later
    // tests.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_STREQ(printed, "1001,0");  // the locale is really in force
    EXPECT_EQ(text,
              "{\"published\":true,\"ringAttached\":true,\"writerAlive\":true,\"ioRunning\":2,"
              "\"fillFrames\":-480,\"targetFillFrames\":1440,\"underruns\":3,\"resyncs\":4,"
              "\"framesRead\":1234567890123,\"rateDeviationPpm\":1001.0}");
}

TEST(StatusTextTest, DeviationKeepsOneDecimal) {
    struct Case {
        double ppm;
        const char* text;
    };
    // One decimal, rounded: 12.36 gives 12.4 and 0.04 gives 0.0, while -0.04 rounds to zero but
    // keeps its sign.
    const Case cases[] = {{0.0, "0.0"}, {-1001.0010010009, "-1001.0"}, {0.04, "0.0"},
                          {12.36, "12.4"}, {-0.04, "-0.0"}};
    for (const Case& c : cases) {
        const std::string text = statusText({.rateDeviationPpm = c.ppm});
        // The deviation is the last field, so what follows the last colon is its number and the
        // closing brace.
        EXPECT_EQ(text.substr(text.rfind(':') + 1), std::string(c.text) + "}");
    }
}

TEST(StatusTextTest, LongTextIsCutToTheBuffer) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::string text = statusText({.ioRunning = most,
                                         .fillFrames = std::numeric_limits<std::int64_t>::min(),
                                         .underruns = most,
                                         .resyncs = most,
                                         .framesRead = most,
                                         .rateDeviationPpm = 1e300});
    // 1e300 alone needs 301 digits before its point, so the text fills the buffer up to one byte
    // and ends inside that number, without a closing brace.
    EXPECT_EQ(text.size(), statusTextBufferBytes - 1);
    // rfind with position 0 matches only at the start, making this a prefix check: the extreme
    // integers come out whole.
    EXPECT_EQ(text.rfind("{\"published\":false,\"ringAttached\":false,\"writerAlive\":false,"
                         "\"ioRunning\":18446744073709551615,\"fillFrames\":-9223372036854775808,",
                         0),
              0u);
    EXPECT_NE(text.find("\"rateDeviationPpm\":10000000000000000"),
              std::string::npos);
}

}  // namespace
}  // namespace tessora::microphone
