// The .ics calendars on the committed fixtures, in temporary XDG folders and the UTC zone: which
// files are read, the occurrences and attendees they give, the user's own entry, the caps on
// outside input and the meeting the selection picks from them.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "NorvKamera/terms/KalenderTestTag.h"

#include "base/Log.h"
#include "NorvKamera/terms/IcsKalender.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Termin = KalenderAuswahl::Termin;
using Zugriff = KalenderTeilnehmer::Zugriff;

using namespace test;
const fs::path& fixtures = kalenderFixtures;

// The folders are made first, as a stream does not create them. The temporary stream closes at the
// end of its statement, so the file is complete before a calendar reads it.
void schreibe(const fs::path& datei, const std::string& text) {
    fs::create_directories(datei.parent_path());
    std::ofstream(datei, std::ios::binary) << text;
}

// One environment variable set for the test's length.
class Variable {
public:
    Variable(const char* name, const std::string& wert) : m_name(name) {
        // The old value is copied, because the pointer from getenv() may no longer hold after
        // setenv(). If the variable was unset, m_alt stays empty and the destructor removes the
        // variable again instead of leaving an empty one.
        if (const char* alt = std::getenv(name)) m_alt = alt;
        ::setenv(name, wert.c_str(), 1);
        ::tzset();
    }
    // Restores in reverse order when objects are nested: a zone set inside a test gives way to the
    // fixture's UTC, and that later to the zone of the process. tzset() makes the C library take
    // up the change.
    ~Variable() {
        if (m_alt) {
            ::setenv(m_name, m_alt->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
        ::tzset();
    }

private:
    // Kept as a pointer and used again in the destructor, so the name has to outlive the object;
    // string literals do.
    const char* m_name;
    std::optional<std::string> m_alt;
};

class IcsKalenderTest : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it, and members are
    // initialised in the order of declaration. Process id and test name keep tests that run at the
    // same time apart.
    fs::path ordner = fs::temp_directory_path() /
                      ("tessora-ics-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Variable daten{"XDG_DATA_HOME", (ordner / "d").string()};
    Variable konfig{"XDG_CONFIG_HOME", (ordner / "c").string()};
    Variable zone{"TZ", "UTC"};
    fs::path eigene = ordner / "d/software.ombrelon.tessora/Kalender";
    fs::path quellen = ordner / "c/evolution/sources";

    void SetUp() override { fs::remove_all(ordner); }
    void TearDown() override { fs::remove_all(ordner); }

    // Overwriting is asked for because copy_file() otherwise fails on a target that exists.
    void kopiere(const char* fixture, const fs::path& ziel) {
        fs::create_directories(ziel.parent_path());
        fs::copy_file(fixtures / fixture, ziel, fs::copy_options::overwrite_existing);
    }
    void tagUndIch() {
        kopiere("tag.ics", eigene / "tag.ics");
        kopiere("ich.source", quellen / "ich.source");
    }
    // The places are taken from the environment at this call, so a test that needs other folders
    // has to set them before.
    IcsKalender kalender() { return IcsKalender(IcsKalender::Orte::ausUmgebung()); }
};

TEST_F(IcsKalenderTest, TheDayGivesItsOccurrencesAndAttendees) {
    tagUndIch();
    // It is 10:45, and the window asked for runs from 12 hours earlier, 22:45 on the day before,
    // to 15 minutes ahead, 11:00.
    const double jetzt = mitternacht + 10 * stunde + 45 * minute;
    const std::vector<Termin> termine = kalender().termine(jetzt - 43200, jetzt + 900);
    struct Erwartet {
        const char* was;
        double beginn;
        double ende;
        bool ganztags;
        std::vector<std::optional<std::string>> namen;
        std::vector<bool> ich;
    };
    // Compared by position. The all-day event comes last although it begins first, so termine() is
    // not expected to sort by begin.
    const Erwartet erwartet[] = {
        {"UTC times; CN, an address as CN, the user, no CN", mitternacht + 10 * stunde,
         mitternacht + 11 * stunde, false,
         {"Anna  Schmidt", "Ich Selbst", "bob@example.org", std::nullopt},
         {false, true, false, false}},
        {"the file's own zone: 12:30 in Bucharest is 10:30 UTC",
         mitternacht + 10 * stunde + 30 * minute, mitternacht + 12 * stunde, false,
         {"Hans-Peter Paul", "anna schmidt"}, {false, false}},
        {"today's occurrence of a daily rule begun a week earlier",
         mitternacht + 10 * stunde + 40 * minute, mitternacht + 11 * stunde, false,
         {"Maria Pop", "Hans Peter Paul", "Ich Selbst"}, {false, false, true}},
        {"an all-day event", mitternacht, mitternacht + 24 * stunde, true, {"Ganztags Gast"},
         {false}},
    };
    // Asserted, not just expected, because the loop uses the same index for both lists.
    ASSERT_EQ(termine.size(), std::size(erwartet));
    for (std::size_t i = 0; i < termine.size(); ++i) {
        const Erwartet& e = erwartet[i];
        EXPECT_EQ(termine[i].beginn, e.beginn) << e.was;
        EXPECT_EQ(termine[i].ende, e.ende) << e.was;
        EXPECT_EQ(termine[i].ganztags, e.ganztags) << e.was;
        ASSERT_EQ(termine[i].teilnehmer.size(), e.namen.size()) << e.was;
        for (std::size_t j = 0; j < e.namen.size(); ++j) {
            // Names arrive as the file has them: the double blank in "Anna  Schmidt", an address
            // as a name and no name at all. Tidying them is left to the selection, as the next
            // test shows.
            EXPECT_EQ(termine[i].teilnehmer[j].name, e.namen[j]) << e.was;
            EXPECT_EQ(termine[i].teilnehmer[j].ichSelbst, e.ich[j]) << e.was;
            EXPECT_TRUE(termine[i].teilnehmer[j].adresse->starts_with("mailto:")) << e.was;
        }
    }
}

TEST_F(IcsKalenderTest, TheMeetingOfTheDay) {
    tagUndIch();
    IcsKalender ics = kalender();
    struct Fall {
        const char* jetzt;
        double zeit;
        std::optional<KalenderSitzung> sitzung;
        const char* zeile;
    };
    // Four events come down to three names. The user, the bare address, the nameless attendee and
    // the guest of the all-day event fall out, and the two spellings of Anna Schmidt and of
    // Hans-Peter Paul count once each, in the form met first. The end is the latest of the timed
    // events: 11:00, 12:00 and 11:00 give 12:00.
    const KalenderSitzung dreiNamen{{"Anna Schmidt", "Hans-Peter Paul", "Maria Pop"},
                                    mitternacht + 12 * stunde};
    // At 9:44 the 15 minutes reach to 9:59, so the event at 10:00 is just out of range. The
    // all-day event is left; it counts in the log line but makes no meeting.
    const Fall faelle[] = {
        {"10:45", mitternacht + 10 * stunde + 45 * minute, dreiNamen,
         "Kalender: 4 Termine, 3 Namen"},
        {"9:44: nothing begins within 15 minutes", mitternacht + 9 * stunde + 44 * minute,
         std::nullopt, "Kalender: 1 Termine, 0 Namen"},
    };
    for (const Fall& f : faelle) {
        // Made anew for each case, so that the single line expected is the one from this call.
        base::LogCapture capture;
        EXPECT_EQ(KalenderAuswahl::aktuelleSitzung(ics, f.zeit), f.sitzung) << f.jetzt;
        ASSERT_EQ(capture.entries().size(), 1u) << f.jetzt;
        EXPECT_EQ(capture.entries()[0].message, f.zeile) << f.jetzt;
    }
}

TEST_F(IcsKalenderTest, WithoutAnEnabledIdentityNoAttendeeIsTheUser) {
    struct Fall {
        const char* was;
        std::optional<std::string> quelle;
    };
    const Fall faelle[] = {
        {"no identity source", std::nullopt},
        {"the identity switched off",
         "[Data Source]\nDisplayName=ich\nEnabled=false\n\n[Mail Identity]\n"
         "Address=ich@example.org\n"},
        {"a source that is no mail identity",
         "[Data Source]\nDisplayName=ich\nEnabled=true\n\n[Mail Account]\n"
         "Address=ich@example.org\n"},
    };
    kopiere("tag.ics", eigene / "tag.ics");
    const double jetzt = mitternacht + 10 * stunde + 45 * minute;
    for (const Fall& f : faelle) {
        // Clears the source of the case before, which would otherwise still be found.
        fs::remove_all(quellen);
        if (f.quelle) schreibe(quellen / "ich.source", *f.quelle);
        IcsKalender ics = kalender();
        EXPECT_TRUE(ics.eigeneAdressen().empty()) << f.was;
        const auto sitzung = KalenderAuswahl::aktuelleSitzung(ics, jetzt);
        ASSERT_TRUE(sitzung) << f.was;
        // With no identity known, the user is a name like the others. He attends two events and is
        // listed once, at the place of his first appearance; the bare address still falls out.
        EXPECT_EQ(sitzung->namen, (std::vector<std::string>{"Anna Schmidt", "Ich Selbst",
                                                            "Hans-Peter Paul", "Maria Pop"}))
            << f.was;
    }
}

TEST_F(IcsKalenderTest, CalendarPlacesAndAccess) {
    struct Fall {
        const char* was;
        std::vector<fs::path> dateien;  // tag.ics copied there
        bool leererOrdner;
        Zugriff zugriff;
    };
    const fs::path evolution = ordner / "d/evolution/calendar";
    // Access depends on a calendar folder being there, not on files in it: an empty folder is
    // enough for erlaubt, and with no folder at all the answer is abgelehnt.
    const Fall faelle[] = {
        {"nothing", {}, false, Zugriff::abgelehnt},
        {"an empty calendar folder", {}, true, Zugriff::erlaubt},
        {"a local calendar of the desktop's mail program", {evolution / "system/calendar.ics"},
         false, Zugriff::erlaubt},
        {"a file in the folder", {eigene / "tag.ics"}, false, Zugriff::erlaubt},
        {"a vdir folder and a deeper one",
         {eigene / "arbeit/a.ics", eigene / "konto/privat/b.ics"}, false, Zugriff::erlaubt},
        {"other files are no calendars", {eigene / "tag.txt", evolution / "x/tasks.ics"}, true,
         Zugriff::erlaubt},
    };
    for (const Fall& f : faelle) {
        fs::remove_all(ordner);
        if (f.leererOrdner) fs::create_directories(eigene);
        for (const fs::path& datei : f.dateien) kopiere("tag.ics", datei);
        IcsKalender ics = kalender();
        EXPECT_EQ(ics.zugriff(), f.zugriff) << f.was;
        std::vector<fs::path> erwartet;
        for (const fs::path& datei : f.dateien) {
            // The copy called tasks.ics holds the same events as the others, so it is kept out by
            // where it lies and what it is called, not by its content.
            if (datei.extension() == ".ics" && datei.filename() != "tasks.ics")
                erwartet.push_back(datei);
        }
        std::sort(erwartet.begin(), erwartet.end());
        EXPECT_EQ(ics.dateien(), erwartet) << f.was;
        const double jetzt = mitternacht + 10 * stunde + 45 * minute;
        // Each copy brings its four events again. The same events in two files are not merged, so
        // two files give eight.
        EXPECT_EQ(ics.termine(jetzt - 43200, jetzt + 900).size(), 4 * erwartet.size()) << f.was;
    }
}

TEST_F(IcsKalenderTest, UnreadableFilesAreSkippedAndLoggedOnce) {
    kopiere("tag.ics", eigene / "tag.ics");
    struct Fall {
        const char* was;
        const char* datei;
    };
    const Fall faelle[] = {{"broken at its end", "kaputt.ics"}, {"over 16 MiB", "gross.ics"}};
    for (const Fall& f : faelle) {
        const fs::path datei = eigene / f.datei;
        if (std::string(f.datei) == "kaputt.ics") {
            kopiere("kaputt.ics", datei);
        } else {
            kopiere("tag.ics", datei);
            // One byte over the limit. The front part is still the good calendar, so the size
            // alone is what rules the file out.
            fs::resize_file(datei, IcsKalender::groessteDatei + 1);
        }
        IcsKalender ics = kalender();
        const double jetzt = mitternacht + 10 * stunde + 45 * minute;
        base::LogCapture capture;
        EXPECT_EQ(ics.termine(jetzt - 43200, jetzt + 900).size(), 4u) << f.was;
        // The second call on the same object skips the file again but adds no second line to the
        // log, which is why one line is expected for two calls.
        EXPECT_EQ(ics.termine(jetzt - 43200, jetzt + 900).size(), 4u) << f.was;
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"notice begriffe Kalender: " + datei.string() +
                                           " nicht lesbar"})
            << f.was;
        fs::remove(datei);
    }
}

TEST_F(IcsKalenderTest, ARuleEverySecondStopsAtItsCap) {
    const double jetzt = mitternacht + 10 * stunde;
    // The window is 44100 seconds long, so a rule that fires every second could give about that
    // many occurrences. The list is bounded by the cap and must still not be empty.
    const auto termine = IcsKalender::termineAus(lies(fixtures / "sekundlich.ics"),
                                                 jetzt - 43200, jetzt + 900, {});
    ASSERT_TRUE(termine);
    EXPECT_FALSE(termine->empty());
    EXPECT_LE(termine->size(), static_cast<std::size_t>(IcsKalender::meisteWiederholungen));
    // Expanded from the window on, not from its first occurrence a year before.
    EXPECT_GE(termine->front().ende, jetzt - 43200);
}

// The frame has no VTIMEZONE, so a zone named in an event has to be resolved without help from the
// text. Lines end in CRLF, as the format asks.
std::string kalenderText(const std::string& termine) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tessora//Test//DE\r\n" + termine +
           "END:VCALENDAR\r\n";
}

TEST_F(IcsKalenderTest, ZonesExceptionsAndMovedOccurrences) {
    struct Fall {
        const char* was;
        const char* zone;  // TZ of the process
        std::string termine;
        std::vector<double> anfaenge;
    };
    // Left without its END:VEVENT so that a case can still add an exclusion before closing the
    // event.
    const std::string taeglich =
        "BEGIN:VEVENT\r\nUID:t@x\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260223T100000Z\r\n"
        "DTEND:20260223T110000Z\r\nRRULE:FREQ=DAILY\r\n";
    // mitternacht is 0:00 UTC on 2 March 2026. New York is five hours behind then, so 4:30 there
    // is 9:30 UTC; Berlin is one hour ahead, so 10:30 is 9:30 UTC too. With 2 March excluded, the
    // daily rule leaves 10:00 on 1 March, 14 hours before mitternacht. In the last case the second
    // event shares the UID, and its RECURRENCE-ID names the occurrence it moves from 10:00 to
    // 9:30.
    const Fall faelle[] = {
        {"a zone named without VTIMEZONE is the built-in one", "UTC",
         "BEGIN:VEVENT\r\nUID:a@x\r\nDTSTAMP:20260101T000000Z\r\n"
         "DTSTART;TZID=America/New_York:20260302T043000\r\n"
         "DTEND;TZID=America/New_York:20260302T053000\r\nEND:VEVENT\r\n",
         {mitternacht + 9 * stunde + 30 * minute}},
        {"a floating time is local time", "Europe/Berlin",
         "BEGIN:VEVENT\r\nUID:b@x\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260302T103000\r\n"
         "DTEND:20260302T113000\r\nEND:VEVENT\r\n",
         {mitternacht + 9 * stunde + 30 * minute}},
        {"an excluded occurrence", "UTC", taeglich + "EXDATE:20260302T100000Z\r\nEND:VEVENT\r\n",
         {mitternacht - 14 * stunde}},
        {"a moved occurrence replaces the rule's", "UTC",
         taeglich + "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:t@x\r\nDTSTAMP:20260101T000000Z\r\n"
                    "RECURRENCE-ID:20260302T100000Z\r\nDTSTART:20260302T093000Z\r\n"
                    "DTEND:20260302T103000Z\r\nEND:VEVENT\r\n",
         {mitternacht - 14 * stunde, mitternacht + 9 * stunde + 30 * minute}},
    };
    for (const Fall& f : faelle) {
        // Hides the fixture's member of the same name and lasts for one turn of the loop, so each
        // case starts again from UTC. It has to be set before the text is read, as the floating
        // time depends on it.
        Variable zone("TZ", f.zone);
        const double jetzt = mitternacht + 10 * stunde;
        auto termine =
            IcsKalender::termineAus(kalenderText(f.termine), jetzt - 86400, jetzt + 900, {});
        ASSERT_TRUE(termine) << f.was;
        std::vector<double> anfaenge;
        for (const Termin& t : *termine) anfaenge.push_back(t.beginn);
        // Sorted because the place of a moved occurrence among the others is not what this test is
        // about.
        std::sort(anfaenge.begin(), anfaenge.end());
        EXPECT_EQ(anfaenge, f.anfaenge) << f.was;
    }
}

TEST_F(IcsKalenderTest, TextsThatAreNoCalendars) {
    for (const std::string& text : {std::string(), std::string("nur Text\n"),
                                   lies(fixtures / "kaputt.ics")}) {
        // Asks for no value at all, which differs from an empty list: that would mean a readable
        // calendar with nothing in the window.
        EXPECT_FALSE(IcsKalender::termineAus(text, 0, 1e10, {}).has_value()) << text;
    }
}

}  // namespace
}  // namespace tessora
