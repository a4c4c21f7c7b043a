// The meeting selection over a scripted calendar: which events run, which names count, what the
// meeting's end is, and that nothing is asked of a calendar without access.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <gtest/gtest.h>

#include "base/Log.h"
#include "base/QtTestApp.h"
#include "NorvKamera/terms/KalenderAuswahl.h"
#include "NorvKamera/terms/KalenderQuelle.h"
#include "NorvKamera/terms/KalenderTeilnehmer.h"

namespace tessora {
namespace {

using Termin = KalenderAuswahl::Termin;
using Teilnehmer = KalenderAuswahl::Teilnehmer;
using Zugriff = KalenderTeilnehmer::Zugriff;

// Times are plain seconds, so a test builds a moment by adding up: `tag + 10 * stunde + 45 *
// minute` is 1772409600 + 36000 + 2700 = 1772448300, 10:45 that day.
constexpr double stunde = 3600;
constexpr double minute = 60;
// Some day's midnight, wall-clock seconds.
constexpr double tag = 1772409600;

// Answers with its script and records what it was asked.
class GeskripteterKalender final : public KalenderQuelle {
public:
    // Starts as allowed, so that only the tests about access have to set it.
    Zugriff stand = Zugriff::erlaubt;
    std::vector<Termin> script;
    // The (von, bis) pair of each query, in call order. An empty list proves that the calendar was
    // not asked.
    std::vector<std::pair<double, double>> fenster;

    std::string_view name() const override { return "fake"; }
    Zugriff zugriff() override { return stand; }
    // Returns the whole script whatever window is asked for, so the choice of events rests on the
    // selection under test and not on this fake.
    std::vector<Termin> termine(double von, double bis) override {
        fenster.emplace_back(von, bis);
        return script;
    }
};

// Gives each guest the same address, so guests can only be told apart by name. `std::nullopt`
// stands for an invitation without a display name, which differs from an empty one.
Teilnehmer gast(std::optional<std::string> name, bool ich = false) {
    Teilnehmer t;
    t.name = std::move(name);
    t.adresse = "mailto:gast@example.org";
    t.ichSelbst = ich;
    return t;
}

// Supplies one guest with a usable name unless told otherwise, so a test about times does not lose
// its event for want of names.
Termin termin(double beginn, double ende, std::vector<Teilnehmer> teilnehmer = {gast("Ada")},
              bool ganztags = false) {
    return Termin{beginn, ende, ganztags, std::move(teilnehmer)};
}

// The lead of 15 minutes is inclusive and the end is exclusive. At 9:45 the 10:00 start is 900
// seconds away and counts, at 9:44 it is 960 seconds away and does not; at 11:00 sharp the meeting
// is over.
TEST(KalenderAuswahlTest, RunningMeetingsAroundTheirStartAndEnd) {
    const Termin zehnBisElf = termin(tag + 10 * stunde, tag + 11 * stunde);
    struct Fall {
        const char* wann;
        double jetzt;
        bool laeuft;
    };
    const Fall faelle[] = {
        {"9:45, begins within 15 minutes", tag + 9 * stunde + 45 * minute, true},
        {"10:59", tag + 10 * stunde + 59 * minute, true},
        {"9:44", tag + 9 * stunde + 44 * minute, false},
        {"11:00, has ended", tag + 11 * stunde, false},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(KalenderAuswahl::laufende({zehnBisElf}, f.jetzt).size(), f.laeuft ? 1u : 0u)
            << f.wann;
    }
}

// At 10:00 the event's span of 0:00 to 24:00 covers the moment asked about, so only the `ganztags`
// flag can keep it out.
TEST(KalenderAuswahlTest, AllDayEventsNeverRun) {
    const Termin ganzerTag = termin(tag, tag + 24 * stunde, {gast("Ada")}, true);
    EXPECT_TRUE(KalenderAuswahl::laufende({ganzerTag}, tag + 10 * stunde).empty());
}

// At 10:45 all three events run. The late one is passed first to show that sorting happens, and
// the two 10:00 events differ only in their guest, so swapping them would show an unstable sort.
TEST(KalenderAuswahlTest, RunningMeetingsSortedByStartKeepingTiesInOrder) {
    const Termin spaet = termin(tag + 10 * stunde + 30 * minute, tag + 12 * stunde, {gast("C")});
    const Termin frueh1 = termin(tag + 10 * stunde, tag + 11 * stunde, {gast("A")});
    const Termin frueh2 = termin(tag + 10 * stunde, tag + 11 * stunde, {gast("B")});
    EXPECT_EQ(KalenderAuswahl::laufende({spaet, frueh1, frueh2}, tag + 10 * stunde + 45 * minute),
              (std::vector<Termin>{frueh1, frueh2, spaet}));
}

// Names are compared without regard to case, hyphen or blank runs, but the spelling returned is
// that of the first occurrence, with its white space collapsed and its hyphen kept.
TEST(KalenderAuswahlTest, NamesSkipTheUserAddressesEmptyLongAndRepeatedOnes) {
    struct Fall {
        const char* was;
        std::vector<Teilnehmer> teilnehmer;
        std::vector<std::string> namen;
    };
    // Exactly at the length limit; one more letter makes the 121 characters that drop out.
    const std::string lang120(120, 'x');
    const Fall faelle[] = {
        {"collapsed, first occurrence kept",
         {gast("  Anna \t Schmidt "), gast("anna schmidt")},
         {"Anna Schmidt"}},
        {"hyphen and blank are one name", {gast("Hans-Peter Paul"), gast("Hans Peter Paul")},
         {"Hans-Peter Paul"}},
        {"an address as the name", {gast("bob@example.org"), gast("Bo")}, {"Bo"}},
        {"the user", {gast("Ich Selbst", true), gast("Bo")}, {"Bo"}},
        {"no display name", {gast(std::nullopt), gast("Bo")}, {"Bo"}},
        {"only white space", {gast(" \n "), gast("Bo")}, {"Bo"}},
        {"120 characters stay, 121 do not", {gast(lang120), gast(lang120 + "y")}, {lang120}},
    };
    for (const Fall& f : faelle) {
        // The event's times are of no consequence here, since `namen` is called directly on it and
        // not through the filter for running meetings.
        const Termin t = termin(tag, tag + stunde, f.teilnehmer);
        EXPECT_EQ(KalenderAuswahl::namen({t}), f.namen) << f.was;
    }
}

TEST(KalenderAuswahlTest, NameLengthCountsCharactersNotBytes) {
    // 120 "é" written as e + combining acute: 120 characters, 360 bytes.
    std::string lang;
    // Each round adds three bytes and two code points, so the name has 240 code points. Counting
    // either of those against the limit of 120 would drop it. The result must also come back in
    // this decomposed spelling.
    for (int i = 0; i < 120; ++i) lang += "e\xCC\x81";
    EXPECT_EQ(KalenderAuswahl::namen({termin(tag, tag + stunde, {gast(lang)})}),
              (std::vector<std::string>{lang}));
}

// The script lists the later meeting first, yet its guest must come second, because names follow
// the order of the meetings' starts. The end is the latest of both, 12:00, and not that of the
// meeting that began first.
TEST(KalenderAuswahlTest, OverlappingMeetingsGiveAllNamesAndTheLatestEnd) {
    base::LogCapture capture;
    GeskripteterKalender kalender;
    kalender.script = {termin(tag + 10 * stunde + 30 * minute, tag + 12 * stunde, {gast("Zweite")}),
                       termin(tag + 10 * stunde, tag + 11 * stunde, {gast("Erste")})};
    const double jetzt = tag + 10 * stunde + 45 * minute;
    const auto sitzung = KalenderAuswahl::aktuelleSitzung(kalender, jetzt);
    ASSERT_TRUE(sitzung);
    EXPECT_EQ(sitzung->namen, (std::vector<std::string>{"Erste", "Zweite"}));
    EXPECT_EQ(sitzung->bis, tag + 12 * stunde);
    ASSERT_EQ(kalender.fenster.size(), 1u);
    // The query reaches 12 hours back, to find meetings already under way, and 900 seconds ahead,
    // the same 15 minutes by which a meeting may count as running before it starts.
    EXPECT_EQ(kalender.fenster[0], std::make_pair(jetzt - 43200, jetzt + 900));
}

// The first number logged counts what the calendar returned, before any filtering: three events
// with only one running still give "3 Termine". The second counts the names left at the end. A
// meeting that runs but leaves no names yields no session.
TEST(KalenderAuswahlTest, LogsTheEventsQueriedAndTheNames) {
    struct Fall {
        const char* was;
        std::vector<Termin> script;
        bool sitzung;
        const char* zeile;
    };
    const double jetzt = tag + 10 * stunde + 15 * minute;
    const Fall faelle[] = {
        {"names found",
         {termin(tag + 10 * stunde, tag + 11 * stunde, {gast("Ada"), gast("Bo")}),
          termin(tag + 2 * stunde, tag + 3 * stunde), termin(tag, tag + 86400, {}, true)},
         true,
         "Kalender: 3 Termine, 2 Namen"},
        {"everyone drops out: no meeting without names",
         {termin(tag + 10 * stunde, tag + 11 * stunde, {gast("Ich", true), gast("x@y.z")})},
         false,
         "Kalender: 1 Termine, 0 Namen"},
        {"no meeting runs", {termin(tag + 2 * stunde, tag + 3 * stunde)}, false,
         "Kalender: 1 Termine, 0 Namen"},
        {"an empty calendar", {}, false, "Kalender: 0 Termine, 0 Namen"},
    };
    for (const Fall& f : faelle) {
        GeskripteterKalender kalender;
        kalender.script = f.script;
        // A new capture for each case, made right before the call, so that the check for exactly
        // one entry covers this call alone.
        base::LogCapture capture;
        EXPECT_EQ(KalenderAuswahl::aktuelleSitzung(kalender, jetzt).has_value(), f.sitzung)
            << f.was;
        const auto eintraege = capture.entries();
        ASSERT_EQ(eintraege.size(), 1u) << f.was;
        EXPECT_EQ(eintraege[0].message, f.zeile) << f.was;
        EXPECT_EQ(eintraege[0].category, "begriffe");
        EXPECT_EQ(eintraege[0].level, base::LogLevel::notice);
    }
}

// The script holds a meeting that starts at the very moment asked about and would count with
// access, so the empty result can only come from the access state. Both states other than allowed
// are tried.
TEST(KalenderAuswahlTest, WithoutAccessNothingIsQueriedOrLogged) {
    for (const Zugriff stand : {Zugriff::offen, Zugriff::abgelehnt}) {
        GeskripteterKalender kalender;
        kalender.stand = stand;
        kalender.script = {termin(tag + 10 * stunde, tag + 11 * stunde)};
        base::LogCapture capture;
        EXPECT_FALSE(KalenderAuswahl::aktuelleSitzung(kalender, tag + 10 * stunde));
        EXPECT_TRUE(kalender.fenster.empty());
        EXPECT_TRUE(capture.entries().empty());
    }
}

// The application's calendar is the one in KalenderTeilnehmer::speicher.
TEST(KalenderAuswahlTest, AccessAndRequestFollowTheApplicationsCalendar) {
    struct Fall {
        Zugriff stand;
        bool erlaubt;
        const char* zeile;
    };
    const Fall faelle[] = {
        {Zugriff::erlaubt, true, "Kalender: Zugriff erlaubt"},
        {Zugriff::abgelehnt, false, "Kalender: Zugriff nicht erlaubt"},
    };
    // `QCoro::waitFor` spins a Qt event loop, which needs an application object to exist first.
    test::qtTestApp();
    for (const Fall& f : faelle) {
        auto kalender = std::make_unique<GeskripteterKalender>();
        kalender->stand = f.stand;
        kalender->script = {termin(tag + 10 * stunde, tag + 11 * stunde, {gast("Ada")})};
        // Ownership moves to `KalenderTeilnehmer`, so state and script have to be set before this;
        // `kalender` is null afterwards.
        KalenderTeilnehmer::setzeSpeicher(std::move(kalender));
        base::LogCapture capture;
        EXPECT_EQ(KalenderTeilnehmer::zugriff(), f.stand);
        EXPECT_EQ(QCoro::waitFor(KalenderTeilnehmer::zugriffAnfragen()), f.erlaubt);
        ASSERT_FALSE(capture.entries().empty());
        // Checks the last entry, and does so before the session is asked for below, because that
        // call may log a line of its own.
        EXPECT_EQ(capture.entries().back().message, f.zeile);
        // This overload takes no calendar and falls back on the one just set, so the refusal must
        // hold on this path too.
        EXPECT_EQ(KalenderAuswahl::aktuelleSitzung(tag + 10 * stunde).has_value(), f.erlaubt);
    }
    base::LogCapture capture;
    KalenderTeilnehmer::einstellungenOeffnen();
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message,
              "Kalender: keine Datenschutz-Einstellungen für den Kalender auf diesem System");
    // The calendar set above is static state that would outlive this test, so the last fake is
    // replaced before leaving.
    KalenderTeilnehmer::setzeSpeicher(nullptr);
}

// Names match exactly, including their case. An unknown or empty one gives no value instead of
// falling back to automatic.
TEST(KalenderAuswahlTest, SourceChoiceByName) {
    EXPECT_EQ(KalenderQuelle::wahl("auto"), KalenderQuelle::Wahl::automatisch);
    EXPECT_EQ(KalenderQuelle::wahl("eds"), KalenderQuelle::Wahl::eds);
    EXPECT_EQ(KalenderQuelle::wahl("ics"), KalenderQuelle::Wahl::ics);
    EXPECT_EQ(KalenderQuelle::wahl("ICS"), std::nullopt);
    EXPECT_EQ(KalenderQuelle::wahl(""), std::nullopt);
}

// The user's own addresses are listed without a scheme. A guest's address loses its "mailto:" in
// any case and must then match as a whole, so a longer address that merely begins with the user's
// own does not count.
TEST(KalenderAuswahlTest, OwnAddressesMatchWithoutCaseAndScheme) {
    const std::vector<std::string> eigene{"ich@example.org"};
    struct Fall {
        std::optional<std::string> adresse;
        bool ich;
    };
    const Fall faelle[] = {
        {"mailto:ich@example.org", true}, {"MAILTO:ICH@Example.ORG", true},
        {"ich@example.org", true},        {"mailto:ich@example.org.evil", false},
        {"mailto:", false},               {std::nullopt, false},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(KalenderQuelle::istEigene(f.adresse, eigene), f.ich) << f.adresse.value_or("-");
    // With no own addresses known, nobody is taken for the user.
    EXPECT_FALSE(KalenderQuelle::istEigene("mailto:ich@example.org", {}));
}

}  // namespace
}  // namespace tessora
