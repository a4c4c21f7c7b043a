// The desktop's calendar store in a private session of its own: its registry and calendar
// factory start by D-Bus activation (settings in memory), the day's fixture goes into the
// built-in local calendar, one mail identity makes the user, and the meeting read back is the
// one the .ics files give.
// Thread: the test's.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/terms/KalenderTestTag.h"

#include "NorvKamera/terms/EdsKalender.h"
#include "NorvKamera/terms/KalenderAuswahl.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

using namespace test;
const fs::path& fixtures = kalenderFixtures;

class EdsKalenderSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The store's daemons are started by the bus: they get their settings backend from
        // the bus's activation environment, ours from our own.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ASSERT_EQ(std::system("dbus-update-activation-environment GSETTINGS_BACKEND=memory"), 0);
    }
};

TEST_F(EdsKalenderSessionTest, TheDayFromTheStoreGivesTheMeetingOfTheFiles) {
    std::unique_ptr<EdsKalender> eds = EdsKalender::oeffne();
    ASSERT_TRUE(eds) << "the registry does not answer";
    EXPECT_EQ(eds->zugriff(), KalenderTeilnehmer::Zugriff::erlaubt);
    EXPECT_TRUE(eds->eigeneAdressen().empty());

    std::string fehler;
    ASSERT_TRUE(eds->ichEintragen("Ich@Example.org", fehler)) << fehler;
    ASSERT_TRUE(eds->eintragen(lies(fixtures / "tag.ics"), fehler)) << fehler;
    EXPECT_EQ(eds->eigeneAdressen(), std::vector<std::string>{"ich@example.org"});

    const double jetzt = mitternacht + 10 * stunde + 45 * minute;
    std::vector<KalenderAuswahl::Termin> termine = eds->termine(jetzt - 43200, jetzt + 900);
    std::sort(termine.begin(), termine.end(),
              [](const auto& a, const auto& b) { return a.beginn < b.beginn; });
    struct Erwartet {
        double beginn;
        double ende;
        bool ganztags;
        std::size_t teilnehmer;
        std::size_t ich;  // how many of them are the user
    };
    const Erwartet erwartet[] = {
        {mitternacht, mitternacht + 24 * stunde, true, 1, 0},
        {mitternacht + 10 * stunde, mitternacht + 11 * stunde, false, 4, 1},
        {mitternacht + 10 * stunde + 30 * minute, mitternacht + 12 * stunde, false, 2, 0},
        {mitternacht + 10 * stunde + 40 * minute, mitternacht + 11 * stunde, false, 3, 1},
    };
    ASSERT_EQ(termine.size(), std::size(erwartet));
    for (std::size_t i = 0; i < termine.size(); ++i) {
        EXPECT_EQ(termine[i].beginn, erwartet[i].beginn) << i;
        EXPECT_EQ(termine[i].ende, erwartet[i].ende) << i;
        EXPECT_EQ(termine[i].ganztags, erwartet[i].ganztags) << i;
        EXPECT_EQ(termine[i].teilnehmer.size(), erwartet[i].teilnehmer) << i;
        EXPECT_EQ(std::count_if(termine[i].teilnehmer.begin(), termine[i].teilnehmer.end(),
                                [](const auto& t) { return t.ichSelbst; }),
                  static_cast<long>(erwartet[i].ich))
            << i;
    }

    EXPECT_EQ(KalenderAuswahl::aktuelleSitzung(*eds, jetzt),
              (KalenderSitzung{{"Anna Schmidt", "Hans-Peter Paul", "Maria Pop"},
                               mitternacht + 12 * stunde}));
    EXPECT_FALSE(KalenderAuswahl::aktuelleSitzung(*eds, mitternacht + 9 * stunde + 44 * minute));

    // With the store answering, the automatic choice takes it.
    std::unique_ptr<KalenderQuelle> gewaehlt = KalenderQuelle::oeffne(KalenderQuelle::Wahl::automatisch);
    ASSERT_TRUE(gewaehlt);
    EXPECT_EQ(gewaehlt->name(), "eds");
}

}  // namespace
}  // namespace tessora
