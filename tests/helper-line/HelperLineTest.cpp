/*
 * Checks the helpers' line input and output on real file descriptors, along with option parsing,
 * diagnostics and the clock. Output tests write into a Rohr, close its writing end and read the
 * text back, because reading ends only when no writer is left. Where the data exceeds a pipe's
 * buffer, a thread serves the other end so that neither side blocks for good. The table of line
 * cases goes through a memory file, which needs no second thread.
 */
#include "helper-line/HelperLine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace tessora::helperline {
namespace {

// Both ends of a pipe, closed on scope exit.
struct Rohr {
    // -1 marks an end as closed, so a test may close one early and the destructor leaves it alone.
    int lesen = -1;
    int schreiben = -1;
    Rohr() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        lesen = fds[0];
        schreiben = fds[1];
    }
    ~Rohr() {
        if (lesen >= 0) ::close(lesen);
        if (schreiben >= 0) ::close(schreiben);
    }
    void schliesseSchreiben() {
        ::close(schreiben);
        // Without this the destructor would close the number again, which may belong to another
        // descriptor by then.
        schreiben = -1;
    }
    // Returns only at end of file or on an error, so the writing end must be closed by then or
    // soon after, from another thread.
    std::string leseBisEnde() {
        std::string text;
        char puffer[4096];
        ssize_t n;
        while ((n = ::read(lesen, puffer, sizeof puffer)) > 0) text.append(puffer, n);
        return text;
    }
    // Reads after all writing is done, so it suits only text that fits into the pipe's buffer.
    std::string alles() {
        schliesseSchreiben();
        return leseBisEnde();
    }
};

TEST(LoseOptionen, PairsSkipsAndOverwrites) {
    struct Fall {
        const char* name;
        std::vector<const char*> argumente;
        LoseOptionen erwartet;
    };
    // A name takes the next argument as its value without looking at it: in x --a --b the second
    // option becomes the value of a and is not read as a name of its own.
    const std::vector<Fall> faelle = {
        {"nothing after the program name", {"vocelle"}, {}},
        {"one pair", {"vocelle", "--modelle", "/m"}, {{"modelle", "/m"}}},
        {"a value may look like an option", {"x", "--a", "--b"}, {{"a", "--b"}}},
        {"bare arguments are skipped", {"x", "frei", "--a", "1", "auch"}, {{"a", "1"}}},
        {"a later pair wins", {"x", "--a", "1", "--a", "2"}, {{"a", "2"}}},
        {"a trailing name without value is skipped", {"x", "--a", "1", "--b"}, {{"a", "1"}}},
        {"no = form: the whole text is the name", {"x", "--a=1", "2"}, {{"a=1", "2"}}},
        {"single dash is no option", {"x", "-a", "1"}, {}},
        {"bare -- names the empty option", {"x", "--", "v"}, {{"", "v"}}},
        {"unknown names are kept", {"x", "--wer", "da"}, {{"wer", "da"}}},
    };
    for (const auto& fall : faelle) {
        // The count includes the program name, as argc does.
        EXPECT_EQ(leseLoseOptionen(static_cast<int>(fall.argumente.size()), fall.argumente.data()),
                  fall.erwartet)
            << fall.name;
    }
}

TEST(Zeile, PlatformFormIsSortedCompactAndOneLine) {
    Rohr rohr;
    // The literal is split after \xff because a hex escape would otherwise take the following b as
    // another digit.
    nlohmann::json nachricht = {{"typ", "hallo"},
                                {"version", "a/b äü"},
                                {"baustein", "x"},
                                {"protokoll", 1},
                                {"tief", {{"z", 1}, {"a", nullptr}}},
                                {"kaputt", "a\xff" "b"}};
    ASSERT_TRUE(schreibeZeile(nachricht, nullptr, rohr.schreiben));
    // The keys come out sorted whatever order they were given in, the invalid byte 0xFF becomes
    // U+FFFD (EF BF BD), and slash and umlauts stay unescaped.
    EXPECT_EQ(rohr.alles(),
              "{\"baustein\":\"x\",\"kaputt\":\"a\xEF\xBF\xBD" "b\",\"protokoll\":1,"
              "\"tief\":{\"a\":null,\"z\":1},\"typ\":\"hallo\",\"version\":\"a/b äü\"}\n");
}

TEST(Zeile, ValueWithoutJsonFormWritesNothing) {
    Rohr rohr;
    std::mutex sperre;
    // The JSON library would write NaN as null, so the function has to notice the value itself and
    // refuse before the first byte goes out.
    const auto ergebnis =
        schreibeZeile({{"typ", "x"}, {"t", std::nan("")}}, &sperre, rohr.schreiben);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), ZeilenFehler::keinJson);
    EXPECT_EQ(rohr.alles(), "");
}

TEST(Zeile, ClosedOutputFailsQuietly) {
    // What richteAusgabeEin arranges for the helpers; the default action would end this test.
    const auto vorher = std::signal(SIGPIPE, SIG_IGN);
    Rohr rohr;
    ::close(rohr.lesen);
    rohr.lesen = -1;
    const auto ergebnis = schreibeZeile({{"typ", "ende"}}, nullptr, rohr.schreiben);
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // keep SIGPIPE ignored for later ones.
    std::signal(SIGPIPE, vorher);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), ZeilenFehler::ausgabe);
}

TEST(Zeile, LongLineArrivesWhole) {
    // Longer than a pipe's buffer, so the kernel takes it in parts while we read.
    Rohr rohr;
    const std::string lang(200'000, 'x');
    std::string gelesen;
    // Must run before the write starts, which would otherwise block forever on a full pipe.
    std::thread leser([&] { gelesen = rohr.leseBisEnde(); });
    const std::string text = "{\"typ\":\"" + lang + "\"}";
    EXPECT_TRUE(schreibeGanz(rohr.schreiben, text));
    // Gives the reader its end of file; without it the join would never return. gelesen may be
    // read only after the join.
    rohr.schliesseSchreiben();
    leser.join();
    EXPECT_EQ(gelesen, text);
}

// Every line the reader hands out, from `eingabe` in a memory file.
std::vector<std::string> alleZeilen(const std::string& eingabe, std::size_t grenze) {
    const int fd = ::memfd_create("eingabe", MFD_CLOEXEC);
    // Writing leaves the file offset at the end, so it is set back to 0 before the reader starts.
    EXPECT_TRUE(schreibeGanz(fd, eingabe));
    ::lseek(fd, 0, SEEK_SET);
    std::vector<std::string> zeilen;
    {
        Zeilenleser leser(fd, grenze);
        while (auto zeile = leser.naechste()) zeilen.push_back(*zeile);
    }
    ::close(fd);
    return zeilen;
}

TEST(Zeilenleser, AnOverlongLineIsDroppedWhole) {
    struct Fall {
        const char* name;
        std::string eingabe;
        std::vector<std::string> zeilen;
    };
    const std::string acht(8, 'x');
    // Exactly the limit of 8 passed below. A carriage return before the line feed does not count:
    // eight x and \r\n pass, while nine bytes drop the line and the next one still arrives.
    const std::vector<Fall> faelle = {
        {"lines as they are, empty ones too", "a\n\nb\n", {"a", "", "b"}},
        {"a last line without a line feed", "a\nb", {"a", "b"}},
        {"exactly the limit", acht + "\n", {acht}},
        {"the limit and a carriage return", acht + "\r\n", {acht}},
        {"one byte over the limit", "a\n" + acht + "y\nb\n", {"a", "b"}},
        {"one byte and a carriage return over", "a\n" + acht + "y\r\nb\n", {"a", "b"}},
        {"far over, between two lines", "a\n" + std::string(100'000, 'y') + "\nb\n", {"a", "b"}},
        {"far over at the end, no line feed", "a\n" + std::string(100'000, 'y'), {"a"}},
        {"two over-long lines in a row", acht + "1\n" + acht + "2\nc", {"c"}},
        {"no byte of the line's head survives", "{\"typ\":\"sprich\"}" + acht + "\n", {}},
    };
    for (const auto& fall : faelle) EXPECT_EQ(alleZeilen(fall.eingabe, 8), fall.zeilen) << fall.name;
}

// A 4 MB request through a pipe, in the pieces the kernel makes of it: dropped up to its line
// feed against the real limit, and the reader goes on with the next line.
TEST(Zeilenleser, FourMegabytesThroughAPipe) {
    Rohr rohr;
    const std::string lang = "{\"typ\":\"sprich\",\"id\":2,\"text\":\"" + std::string(4'000'000, 'a') + "\"}";
    // The writer needs its own thread because 4 MB do not fit into the pipe; it blocks until the
    // loop below has read on.
    std::thread schreiber([&] {
        EXPECT_TRUE(schreibeGanz(rohr.schreiben, "vorher\n" + lang + "\nnachher\n" +
                                                     std::string(maxZeilenLaenge, 'z') + "\n"));
        // Ends the loop below, which otherwise would wait for a further line.
        rohr.schliesseSchreiben();
    });
    std::vector<std::string> zeilen;
    Zeilenleser leser(rohr.lesen);
    while (auto zeile = leser.naechste()) zeilen.push_back(*zeile);
    schreiber.join();
    // Four lines went in and only the long one is missing.
    ASSERT_EQ(zeilen.size(), 3u);
    EXPECT_EQ(zeilen[0], "vorher");
    EXPECT_EQ(zeilen[1], "nachher");
    EXPECT_EQ(zeilen[2], std::string(maxZeilenLaenge, 'z')) << "a line of the limit is whole";
}

TEST(Diagnose, NameColonTextNewline) {
    Rohr rohr;
    meldeDiagnose("aurello", "Modell fehlt", rohr.schreiben);
    EXPECT_EQ(rohr.alles(), "aurello: Modell fehlt\n");
}

TEST(Uhr, IsTheMonotonicClock) {
    timespec jetzt{};
    ::clock_gettime(CLOCK_MONOTONIC, &jetzt);
    const double vorher = double(jetzt.tv_sec) + double(jetzt.tv_nsec) / 1e9;
    const double uhr = hostSekunden();
    // The clock is read second, so it cannot be behind; the small margin covers rounding in the
    // conversion to double.
    EXPECT_GE(uhr, vorher - 1e-6);
    // Five seconds allow for a slow machine, yet a clock counting from 1970 would be far outside.
    EXPECT_LT(uhr - vorher, 5.0);
}

}  // namespace
}  // namespace tessora::helperline
