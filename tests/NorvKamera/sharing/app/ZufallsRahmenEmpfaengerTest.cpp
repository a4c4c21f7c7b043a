// The listener's half of the random frame test: a listening listener gets random bytes, mutated
// sealed frames, sealed mutated message lists and random or mutated relay texts, from a fixed
// seed. Nothing crashes, and nothing reaches the published state but what the listener allows.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmpfaengerAufbau.h"

namespace tessora {
namespace {

using test::EmpfaengerAufbau;
using Art = TeilenEmpfaenger::Stand::Phase::Art;
using Grund = TeilenEmpfaenger::Stand::Grund;

constexpr int runden = 100000;

std::vector<TeilenNachricht> vorlagen() {
    return {
        TeilenNachricht::Text{.satz = 7, .text = "Guten Morgen", .endgueltig = false},
        TeilenNachricht::Ton{.satz = 7, .stueck = 0, .teil = 0, .teile = 1, .proben = 960,
                             .pakete = {base::Bytes(40, 0x55)}},
        TeilenNachricht::StueckBeginn{.satz = 7, .stueck = 0, .zeit = 12.5},
        TeilenNachricht::Pong{.id = 1, .zeitPing = 100, .zeit = 100.1},
        TeilenNachricht::SatzSteht{.satz = 8},
        TeilenNachricht::Raum{"123"},
        TeilenNachricht::Sprache{.quelle = "de", .ziel = "fr"},
    };
}

void pruefe(const TeilenEmpfaenger::Stand& s) {
    ASSERT_LE(s.zeilen.size(), 3u);
    for (std::size_t i = 1; i < s.zeilen.size(); ++i) {
        ASSERT_LT(s.zeilen[i - 1].satz, s.zeilen[i].satz);
    }
    // Before the first greeting nothing the host says reaches the state.
    if (s.phase.art == Art::verbindet) {
        ASSERT_TRUE(s.zeilen.empty());
    }
    if (s.phase.art == Art::beendet) {
        // A listening with its channel up ends only by the relay's word or the host's.
        const Grund g = s.phase.grund;
        ASSERT_TRUE(g == Grund::anbieter || g == Grund::entfernt || g == Grund::voll ||
                    g == Grund::zeit || g == Grund::verbindung)
            << describe(g);
    }
}

TEST(ZufallsRahmenTest, TheListenerSurvivesRandomAndMutatedFramesAndTexts) {
    std::mt19937_64 zufall(0x5eed35);
    auto byte = [&] { return static_cast<std::uint8_t>(zufall() & 0xff); };
    auto bis = [&](std::size_t n) { return static_cast<std::size_t>(zufall() % n); };
    const auto muster = vorlagen();
    const std::vector<std::string> texte = {
        R"({"typ":"ende","grund":"voll"})", R"({"typ":"beigetreten","nr":3})",
        R"({"typ":"raum","raum":"123"})",   R"({"nr":300,"typ":"weg"})",
        R"({"typ":"ende","grund":"anbieter"})",
    };
    auto mutiere = [&](base::Bytes b) {
        const std::size_t n = 1 + bis(4);
        for (std::size_t i = 0; i < n && !b.empty(); ++i) {
            switch (bis(3)) {
            case 0: b[bis(b.size())] ^= static_cast<std::uint8_t>(1u << bis(8)); break;
            case 1: b.resize(bis(b.size() + 1)); break;
            default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(bis(b.size() + 1)), byte());
            }
        }
        return b;
    };

    auto a = std::make_unique<EmpfaengerAufbau>();
    a->verbinde();
    int neu = 0;
    for (int i = 0; i < runden; ++i) {
        if (a->phase().art == Art::beendet) {
            a = std::make_unique<EmpfaengerAufbau>();
            a->verbinde();
            ++neu;
        }
        switch (bis(6)) {
        case 0: {  // random bytes, sometimes with a real kind byte in front
            base::Bytes b(bis(200));
            for (auto& x : b) x = byte();
            if (!b.empty() && bis(2) == 0) b[0] = static_cast<std::uint8_t>(1 + bis(3));
            a->daten(b);
            break;
        }
        case 1:  // a sealed frame, then changed on the wire
            a->daten(mutiere(a->versiegelt({muster[bis(muster.size())]})));
            break;
        case 2: {  // a message list changed before sealing
            auto klartext = *TeilenNachricht::klartext({muster[bis(muster.size())]});
            a->daten(*a->anbieterKanal->seal(mutiere(klartext)));
            break;
        }
        case 3: {  // a mutated relay text
            const std::string& t = texte[bis(texte.size())];
            base::Bytes b(t.begin(), t.end());
            b = mutiere(b);
            a->text(std::string(b.begin(), b.end()));
            break;
        }
        case 4: {  // a random text
            std::string t(bis(40), ' ');
            for (auto& c : t) c = static_cast<char>(byte());
            a->text(t);
            break;
        }
        default:  // a stray pake2
            a->daten(mutiere(base::Bytes{0x02, 0x01, 1, 2, 3, 4}));
        }
        pruefe(a->stand());
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Ends come only from the rare texts and lists that say so.
    RecordProperty("neu_verbunden", neu);
}

}  // namespace
}  // namespace tessora
