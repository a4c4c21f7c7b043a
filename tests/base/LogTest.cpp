/*
 * Checks the logger from message formatting up to where entries end up. The formatting tests pack
 * arguments into LogArg values and call formatLogMessage directly; the others log through Log and
 * read the entries back from a LogCapture or from a file that stands in for standard error. Format
 * and argument mismatches must leave a visible <?> mark in the text and never fail. The last test
 * covers the choice between journal and standard error as a plain function of its two inputs.
 */
#include "base/Log.h"
#include "GermanLocale.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tessora::base {
namespace {

// Stand-ins for the kinds of arguments call sites pass besides text and numbers.
enum class KameraFehler { keinGeraet };
std::string describe(KameraFehler) { return "Keine Kamera gefunden"; }

struct SelfDescribing {
    std::string logText() const { return "Zeitüberschreitung nach 5 s"; }
};

struct QtLikeText {
    std::string toStdString() const { return "aus Qt"; }
};

// Packs the arguments into an array and passes pointer and count. With no arguments the array has
// size zero, which std::array permits, and the count tells the formatter not to read from the
// pointer.
template <class... A>
std::string formatted(std::string_view format, const A&... args) {
    const std::array<LogArg, sizeof...(A)> packed{LogArg::from(args)...};
    return formatLogMessage(format, packed.data(), packed.size());
}

TEST(LogFormat, FillsEveryConversionCallSitesUse) {
    const char* nothing = nullptr;
    struct Case {
        std::string actual;
        std::string expected;
    };
    // The argument's own type decides more than the conversion does: -1 under %u stays -1, and
    // true prints as 1 under %d but as true under %@. A star takes its precision from the
    // arguments, so %.*f with 1 and 2.26 gives 2.3. Width pads without cutting, as %4s with
    // lang-text shows, while the precision in %.3s does cut.
    const Case cases[] = {
        {formatted("Kamera startet nicht: %{public}s", std::string("belegt")),
         "Kamera startet nicht: belegt"},
        {formatted("%s|%s", std::string_view("Sicht"), "roh"), "Sicht|roh"},
        {formatted("%s", nothing), "(null)"},
        {formatted("%{public}@", SelfDescribing{}), "Zeitüberschreitung nach 5 s"},
        {formatted("%@", KameraFehler::keinGeraet), "Keine Kamera gefunden"},
        {formatted("%{public}s", KameraFehler::keinGeraet), "Keine Kamera gefunden"},
        {formatted("%@ %@ %@", 42, 2.5, true), "42 2.5 true"},
        {formatted("%s", QtLikeText{}), "aus Qt"},
        {formatted("%s", std::filesystem::path("/tmp/clip.mp4")), "/tmp/clip.mp4"},
        {formatted("%{bool}d %{bool}d %{bool}d", true, false, 0), "true false false"},
        {formatted("%d %ld %lld", -5, 7L, std::numeric_limits<long long>::min()),
         "-5 7 -9223372036854775808"},
        {formatted("%u %zu", 7u, std::numeric_limits<std::size_t>::max()),
         "7 18446744073709551615"},
        {formatted("%{public}d %i", 3, 4), "3 4"},
        {formatted("Anmeldeobjekt %{public}s: Status %{public}ld", "an", 2L),
         "Anmeldeobjekt an: Status 2"},
        {formatted("%u", -1), "-1"},
        {formatted("%d", true), "1"},
        {formatted("%x %X %o", 255, 255u, 8), "ff FF 10"},
        {formatted("%f|%.2f|%.*f", 1.5, 3.14159, 1, 2.26), "1.500000|3.14|2.3"},
        {formatted("%5d|%-4s|%03d|%4s", 42, "ab", 7, "lang-text"), "   42|ab  |007|lang-text"},
        {formatted("%.3s", "abcdef"), "abc"},
        {formatted("100%% sicher"), "100% sicher"},
        {formatted("%{private}s", "frei"), "frei"},
        {formatted("ohne Argumente"), "ohne Argumente"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// QCoreApplication takes the process locale from the environment; a German one must not turn
// "2.5" into "2,5" in log lines.
TEST(LogFormat, NumbersIgnoreTheProcessLocale) {
    // Declared outside the block so that the comparison runs after the German locale object is
    // gone.
    std::string line;
    {
        const tessora::testing::GermanLocale german;
        // Without an active German locale the numbers would have a point anyway and the test would
        // prove nothing, so this stops it.
        ASSERT_TRUE(german.active()) << "de_DE.UTF-8 cannot be made (package locales)";
        line = formatted("%f|%.2f|%e|%g|%@", 1.5, 3.14159, 2500.0, 0.25, 2.5);
    }
    EXPECT_EQ(line, "1.500000|3.14|2.500000e+03|0.25|2.5");
}

TEST(LogFormat, MarksWhatDoesNotFitInsteadOfFailing) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    // Each unusable piece gets its own mark. A missing argument leaves a bare <?>; surplus ones
    // are appended after a space, so Fertig with 5 and x ends in 5<?> x<?>. In %.*f with the
    // single argument 2, the star uses it up and the value is missing. An unknown conversion such
    // as %q takes nothing, which leaves the 1 for the %d behind it.
    const Case cases[] = {
        // the argument's own text, marked
        {formatted("Zahl %d", "abc"), "Zahl abc<?>"},
        {formatted("Text %s", 42), "Text 42<?>"},
        {formatted("Wert %f", 3), "Wert 3<?>"},
        {formatted("Wert %d", 2.5), "Wert 2.5<?>"},
        {formatted("%{bool}d", "ja"), "ja<?>"},
        {formatted("%.*f", "zwei", 1.5), "zwei<?>1.500000"},
        // too few, too many
        {formatted("Wert %s und %d", "a"), "Wert a und <?>"},
        {formatted("%.*f", 2), "<?>"},
        {formatted("Fertig", 5, "x"), "Fertig 5<?> x<?>"},
        // broken formats are copied, marked, and take no argument
        {formatted("%q %d", 1), "%q<?> 1"},
        {formatted("%k|%5", 1), "%k<?>|%5<?> 1<?>"},
        {formatted("50%"), "50%<?>"},
        {formatted("%{public", "a"), "%{public<?> a<?>"},
        {formatted("%lz"), "%lz<?>"},
        // a silly width is capped, not allocated
        {formatted("%*d", 1 << 30, 1).size() == 1024 ? std::string("gekappt") : "ungekappt",
         "gekappt"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Log, IsAConstantThatNeedsNoStaticInitialisation) {
    // constexpr forces construction at compile time, so a Log at namespace scope can be used from
    // other static initialisers regardless of their order.
    static constexpr Log log{"software.ombrelon.tessora", "uvc"};
    static_assert(log.subsystem() == "software.ombrelon.tessora");
    static_assert(log.category() == "uvc");
    const Log copy = log;
    EXPECT_EQ(copy.category(), "uvc");
}

TEST(LogCapture, ReadsEveryLevelWithItsCategory) {
    LogCapture capture;
    const Log log{"software.ombrelon.tessora.microphone", "driver"};
    log.debug("a %d", 1);
    log.info("b");
    log.notice("c %{public}s", "x");
    log.error("d");
    log.fault("e");
    log.write(LogLevel::error, "f %@", KameraFehler::keinGeraet);

    // Lines have the form level, category, message. The subsystem is not part of them and has to
    // be read from entries(), as done below.
    const std::vector<std::string> expected{
        "debug driver a 1", "info driver b",  "notice driver c x",
        "error driver d",   "fault driver e", "error driver f Keine Kamera gefunden",
    };
    EXPECT_EQ(capture.lines(), expected);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].subsystem, "software.ombrelon.tessora.microphone");

    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogCapture, TakesEntriesFromEveryThreadAndStopsWhenGone) {
    const Log log{"software.ombrelon.tessora", "pipeline"};
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    // Held by pointer and created before inner, so two captures are active at once and outer is
    // still there after inner has ended.
    auto outer = std::make_unique<LogCapture>();
    {
        LogCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while threads are already
            // running. log can be captured by reference since the threads are joined before it
            // goes out of scope.
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kEach; ++i) log.info("Bild %d von Faden %d", i, t);
            });
        }
        // Joining first makes the number of entries final: 8 threads with 200 each give 1600
        // lines.
        for (auto& thread : threads) thread.join();

        // Both captures saw every entry, each one whole.
        for (const auto* capture : {outer.get(), &inner}) {
            const auto lines = capture->lines();
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
            // Holds the next frame number expected from each thread. Lines of different threads
            // may interleave freely, but within one thread they must count up from 0 without gaps.
            std::vector<int> perThread(kThreads, 0);
            for (const auto& line : lines) {
                int frame = -1;
                int thread = -1;
                // sscanf returns the number of fields it converted, so 2 means both numbers were
                // found. A line garbled by another thread would not parse.
                ASSERT_EQ(std::sscanf(line.c_str(), "info pipeline Bild %d von Faden %d", &frame,
                                      &thread),
                          2)
                    << line;
                // Checked before the value is used as an index into perThread.
                ASSERT_GE(thread, 0);
                ASSERT_LT(thread, kThreads);
                EXPECT_EQ(frame, perThread[thread]++) << "order within one thread";
            }
        }
    }
    log.info("nach dem Ende");
    // The entry is logged after inner has ended, so the remaining capture holds 1600 + 1 lines
    // with this one last.
    EXPECT_EQ(outer->lines().back(), "info pipeline nach dem Ende");
    EXPECT_EQ(outer->lines().size(), static_cast<std::size_t>(kThreads * kEach + 1));
}

// Points fd 2 and TESSORA_LOG somewhere else for one test and puts both back.
class StandardErrorRedirect {
public:
    explicit StandardErrorRedirect(const std::filesystem::path& file) {
        const char* previous = std::getenv("TESSORA_LOG");
        // Copied before setenv below, which may invalidate the pointer that getenv returned.
        if (previous != nullptr) m_previousMode = previous;
        ::setenv("TESSORA_LOG", "stderr", 1);
        // Flushes text buffered so far while fd 2 still points to the old target; later it would
        // land in the test's file.
        std::fflush(stderr);
        // Keeps a second descriptor for the old target, since dup2 below closes what fd 2 referred
        // to. The destructor needs it to switch back.
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Points fd 2 at the saved target again before closing the spare descriptor. The variable is
    // removed if it was unset before, because setting it to an empty string would be a different
    // environment.
    ~StandardErrorRedirect() {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        if (m_previousMode) {
            ::setenv("TESSORA_LOG", m_previousMode->c_str(), 1);
        } else {
            ::unsetenv("TESSORA_LOG");
        }
    }

private:
    int m_saved = -1;
    // Empty means the variable was not set, as distinct from set to an empty string.
    std::optional<std::string> m_previousMode;
};

TEST(Log, WritesCategoryAndMessageToStandardErrorWhenAsked) {
    char folder[] = "/tmp/tessora-log-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const auto file = std::filesystem::path(folder) / "stderr.txt";
    {
        // Lives for this block, so standard error is back in place before the file is read.
        StandardErrorRedirect redirect(file);
        const Log log{"software.ombrelon.tessora", "capture"};
        log.error("Kamera startet nicht: %{public}s", "belegt");
        log.notice("zweite Zeile\nmit Umbruch");
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // Neither level nor subsystem appears in this form. The line break inside the second message
    // passes through unchanged, and the category is not repeated after it.
    EXPECT_EQ(text.str(),
              "capture: Kamera startet nicht: belegt\ncapture: zweite Zeile\nmit Umbruch\n");
    std::filesystem::remove_all(folder);
}

TEST(Log, ChoosesTheJournalOnlyWhenItIsThereAndNotOverridden) {
    struct Case {
        const char* variable;
        bool socketExists;
        LogBackend expected;
    };
    // An empty variable counts like an unset one. Asking for the journal does not force it:
    // without the socket the result is still standard error.
    const Case cases[] = {
        {nullptr, true, LogBackend::journal},
        {"", true, LogBackend::journal},
        {"journal", true, LogBackend::journal},
        {"stderr", true, LogBackend::standardError},
        {nullptr, false, LogBackend::standardError},
        {"journal", false, LogBackend::standardError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseLogBackend(c.variable, c.socketExists), c.expected)
            << (c.variable ? c.variable : "(unset)") << " " << c.socketExists;
    }
}

}  // namespace
}  // namespace tessora::base
