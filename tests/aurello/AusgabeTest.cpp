/*
 * Checks the JSON lines Ausgabe writes, byte for byte: key order, rounding, replacement of bytes
 * that are not UTF-8, and whole lines when several threads write. The tests give Ausgabe the
 * descriptor of a Mitschrift, write lines built by functions such as zeileVon or bereitZeile, and
 * then read the memory file back.
 */
#include "aurello/Ausgabe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "aurello/Mitschrift.h"

namespace aurello {
namespace {

using test::Mitschrift;

TEST(Ausgabe, RoundsToThreeDecimalsHalvesAwayFromZero) {
    struct Fall {
        double wert, gerundet;
    };
    // 0.0625 is exact in binary, so 62.5 thousandths is a true tie and must go to 63, not to the
    // even 62. The comparison is exact too: runde3 has to return the very double the literal
    // denotes.
    for (const auto& fall : std::vector<Fall>{{0.0625, 0.063}, {-0.0625, -0.063}, {1.0004, 1.0},
                                              {1.0005, 1.001}, {2.5e-4, 0.0}, {0.0015, 0.002},
                                              {123456.7891, 123456.789}, {0, 0}}) {
        EXPECT_EQ(runde3(fall.wert), fall.gerundet) << fall.wert;
    }
}

TEST(Ausgabe, RecognitionLineInThePlatformForm) {
    Mitschrift aus, fehler;
    Ausgabe ausgabe(aus.fd(), fehler.fd());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only word times, confidences and their mean are rounded; "t", "bis", "seg" and "rechen" keep
    // their digits. The mean counts the two non-finite words as 0: (0.8 + 0 + 0) / 3 gives 0.267.
    Erkennungszeile zeile{"teil", 1234.5678901, 2.5, 0.25, 0.0123456, 7,
                          {{"und/oder", 0.30049, 0.6125, 0.8f},
                           {"\"x\"\xff", 0.7, 0.9, nan},
                           {"ja", 1.0, 1.2, std::numeric_limits<float>::infinity()}},
                          {1000.0004, 1000.5, 1001.0625}};
    ausgabe.schreibe(zeileVon(zeile));
    ausgabe.schreibe(endeZeile(99.75));
    // 0.8f widened is 0.800000011920929; non-finite confidences are 0 in "s" and in the mean
    EXPECT_EQ(aus.text(),
              "{\"bis\":2.5,\"n\":7,\"rechen\":0.0123456,\"seg\":0.25,\"sicherheit\":0.267,"
              "\"t\":1234.5678901,\"typ\":\"teil\",\"woerter\":["
              "{\"a\":0.3,\"e\":0.613,\"eu\":1000,\"s\":0.8,\"w\":\"und/oder\"},"
              "{\"a\":0.7,\"e\":0.9,\"eu\":1000.5,\"s\":0,\"w\":\"\\\"x\\\"\xef\xbf\xbd\"},"
              "{\"a\":1,\"e\":1.2,\"eu\":1001.063,\"s\":0,\"w\":\"ja\"}]}\n"
              "{\"t\":99.75,\"typ\":\"ende\"}\n");
    EXPECT_EQ(fehler.text(), "");
}

TEST(Ausgabe, GreetingReadyAndTheFatalPath) {
    Mitschrift aus, fehler;
    Ausgabe ausgabe(aus.fd(), fehler.fd());
    ausgabe.schreibe(halloZeile("tessora-tdt abc, da", "\xff"));
    ausgabe.schreibe(bereitZeile(1.5, "xx"));
    ausgabe.meldeFatal("Fehler: Modellordner /m/\xfe fehlt");
    EXPECT_EQ(aus.text(),
              "{\"baustein\":\"parakeet-tdt-0.6b-v3\",\"protokoll\":1,\"sprache\":\"\xef\xbf\xbd\","
              "\"stufe\":\"erkennen\",\"typ\":\"hallo\",\"version\":\"tessora-tdt abc, da\"}\n"
              "{\"laden_s\":1.5,\"sprache\":\"xx\",\"typ\":\"bereit\"}\n"
              "{\"fatal\":true,\"text\":\"Fehler: Modellordner /m/\xef\xbf\xbd fehlt\",\"typ\":\"fehler\"}\n");
    // The error stream gets the raw byte behind a prefix; only the JSON line needs valid UTF-8.
    EXPECT_EQ(fehler.text(), "aurello: Fehler: Modellordner /m/\xfe fehlt\n");
}

TEST(Ausgabe, LinesFromSeveralThreadsNeverMix) {
    Mitschrift aus;
    Ausgabe ausgabe(aus.fd());
    std::vector<std::thread> schreiber;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        schreiber.emplace_back([&ausgabe, t] {
            for (int i = 0; i < 200; ++i) ausgabe.schreibe(bereitZeile(t, std::string(3000, 'a' + t)));
        });
    }
    for (auto& s : schreiber) s.join();
    const auto zeilen = aus.json();
    ASSERT_EQ(zeilen.size(), 800u);
    for (const auto& zeile : zeilen) {
        // Number and letter come from the same t, so a line mixed from two threads fails here or
        // already while parsing.
        EXPECT_EQ(zeile["sprache"], std::string(3000, 'a' + zeile["laden_s"].get<int>()));
    }
}

}  // namespace
}  // namespace aurello
