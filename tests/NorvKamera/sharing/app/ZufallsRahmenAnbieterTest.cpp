// The host with two confirmed listeners under random and mutated frames and control texts, from
// a fixed seed: nothing crashes, the published state holds only what the host allows, and the
// confirmed listeners stay confirmed.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnbieterAufbau.h"

namespace tessora::test {
namespace {

constexpr int runden = 100000;

base::Bytes zufallsBytes(std::mt19937_64& z, std::size_t hoechstens) {
    base::Bytes b(std::uniform_int_distribution<std::size_t>(0, hoechstens)(z));
    for (auto& x : b) x = static_cast<std::uint8_t>(z());
    return b;
}

// A real frame with a few bytes flipped, cut or grown.
base::Bytes mutiert(std::mt19937_64& z, base::Bytes b) {
    switch (z() % 4) {
        case 0:
            if (!b.empty()) b[z() % b.size()] ^= static_cast<std::uint8_t>(1u << (z() % 8));
            break;
        case 1:
            b.resize(z() % (b.size() + 1));
            break;
        case 2: {
            const auto mehr = zufallsBytes(z, 40);
            b.insert(b.end(), mehr.begin(), mehr.end());
            break;
        }
        default:
            if (!b.empty()) b[0] = static_cast<std::uint8_t>(z() % 5);
            break;
    }
    return b;
}

std::string zufallsSteuer(std::mt19937_64& z) {
    static const std::vector<std::string> typen{"neu", "weg", "raum", "ende", "verwerfen", "x", ""};
    static const std::vector<std::string> werte{"-1", "0", "1", "2", "3", "11", "255", "256",
                                                "99999999999999999999", "\"7\"", "null", "1.5"};
    static const std::vector<std::string> raeume{"\"482\"", "\"12\"", "\"12a\"", "\"../x\"", "5", "\"999\""};
    std::string t = "{";
    t += "\"typ\":\"" + typen[z() % typen.size()] + "\"";
    if (z() % 2) t += ",\"nr\":" + werte[z() % werte.size()];
    if (z() % 3 == 0) t += ",\"raum\":" + raeume[z() % raeume.size()];
    t += "}";
    if (z() % 7 == 0) t.resize(z() % (t.size() + 1));
    return t;
}

TEST(ZufallsRahmenTest, TheHostSurvivesRandomAndMutatedFramesAndTextsAndKeepsItsListeners) {
    std::mt19937_64 zufall(0x5eed36);
    AnbieterAufbau a;
    a.teile("482", 3600 * 24);
    Gegenueber eins = a.verbinde(1);
    Gegenueber zwei = a.verbinde(2);
    a.fuer(eins);
    ASSERT_EQ(a.stand().mithoerer.size(), 2u);
    const auto seit = a.stand().mithoerer;

    // Genuine frames to mutate: key exchanges and sealed messages of both listeners.
    std::vector<base::Bytes> echte;
    Gegenueber probe;
    echte.push_back(probe.pake1(a.stand().code->passwort(), "482"));
    echte.push_back(probe.pake1(base::SecretBytes(base::Bytes(32, 9)), "wiederkehr", base::Bytes(16, 3)));
    TeilenKanal kopie = *eins.kanal;
    echte.push_back(*kopie.seal(*TeilenNachricht::klartext({TeilenNachricht::Ping{1, 2}})));
    echte.push_back(*kopie.seal(*TeilenNachricht::klartext({TeilenNachricht::Bereit{}})));
    echte.push_back(base::Bytes{0x02, 0x01});

    for (int i = 0; i < runden; ++i) {
        // Listeners 1 and 2 hold the channels we keep: frames "from" them are only mutated copies
        // of sealed ones, which never open, or stray kinds that the table ignores for them.
        const std::uint64_t wahl = zufall() % 10;
        if (wahl < 3) {
            const std::string text = zufallsSteuer(zufall);
            // The relay's own word may end the share or drop 1 and 2; that is no fault.
            if (const auto st = TeilenProtokoll::Steuer::decode(text)) {
                if (st->typ == "ende") continue;
                if ((st->typ == "neu" || st->typ == "weg") && st->nr && (*st->nr == 1 || *st->nr == 2)) continue;
            }
            a.steuer(text);
            continue;
        }
        base::Bytes daten;
        if (wahl < 6) {
            daten = zufallsBytes(zufall, 80);
        } else {
            base::Bytes r = mutiert(zufall, echte[zufall() % echte.size()]);
            const std::uint8_t nr = static_cast<std::uint8_t>(zufall() % 12);
            daten.push_back(nr);
            daten.insert(daten.end(), r.begin(), r.end());
        }
        // Frames on 1 and 2 must not be pake1 (that removes by design) nor "neu"/"weg" texts.
        if (daten.size() >= 2 && (daten[0] == 1 || daten[0] == 2) && daten[1] == 0x01) continue;
        a.socket().e.daten(std::move(daten));
        a.queue.pump();
        if (i % 1000 == 0) a.queue.advance(0.1);

        const auto& s = a.stand();
        // Only the phases of a running share (or its end by the relay) and listeners 1 to 10.
        for (const auto& m : s.mithoerer) ASSERT_TRUE(m.nr >= 1 && m.nr <= 10);
        if (s.code) {
            ASSERT_TRUE(TeilenCode::dreiZiffern(s.code->raum));
            ASSERT_TRUE(TeilenCode::dreiZiffern(s.code->geheim));
        }
        ASSERT_EQ(s.phase, TeilenAnbieter::Phase::teilt());
    }
    // Both confirmed listeners are still there, under their first announcement.
    std::vector<TeilenAnbieter::Mithoerer> nochDa;
    for (const auto& m : a.stand().mithoerer) {
        if (m.nr == 1 || m.nr == 2) nochDa.push_back(m);
    }
    EXPECT_EQ(nochDa, seit);
    // And they still hear the host.
    a.fuer(zwei);
    a.a->satzSteht(1);
    a.taktSchlagen();
    EXPECT_FALSE(a.fuer(zwei).empty());
}

}  // namespace
}  // namespace tessora::test
