// The listener over scripted relay sockets and a manual clock: joining, the greeting, text
// lines, voice, round trips, re-entry and every way listening ends.

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmpfaengerAufbau.h"
#include "base/Log.h"

namespace tessora {
namespace {

using test::EmpfaengerAufbau;
using test::tonStueck;
using Art = TeilenEmpfaenger::Stand::Phase::Art;
using Grund = TeilenEmpfaenger::Stand::Grund;
using Phase = TeilenEmpfaenger::Stand::Phase;
using Zeile = TeilenEmpfaenger::Zeile;

// Drives a TeilenEmpfaenger through EmpfaengerAufbau, which plays relay, host and clock and keeps
// what the listener sends and reports. A session runs from starte() over oeffne() to the host's
// pake2, after which messages travel sealed, and Hallo turns waiting into listening; verbinde()
// takes these steps at once. The tests then feed in messages, relay texts, socket failures or time
// and compare the resulting Stand, the ring of samples, the counters and the log. Time moves only
// through the queue, so deadlines and reconnections need advance().
bool enthaelt(const std::vector<std::string>& zeilen, const std::string& teil) {
    return std::any_of(zeilen.begin(), zeilen.end(),
                       [&](const std::string& z) { return z.find(teil) != std::string::npos; });
}

// Merges neighbouring reports of the same phase, because a change to another field is reported too
// and would repeat the phase. Only neighbours are merged: a phase entered again later appears
// again, so the result still shows the order of the transitions.
std::vector<Art> phasen(const std::vector<TeilenEmpfaenger::Stand>& staende) {
    std::vector<Art> aus;
    for (const auto& s : staende) {
        if (aus.empty() || aus.back() != s.phase.art) aus.push_back(s.phase.art);
    }
    return aus;
}

TEST(TeilenEmpfaengerTest, JoinsTheRoomRunsTheExchangeAndListensAfterTheGreeting) {
    base::LogCapture log;
    EmpfaengerAufbau a;
    a.starte();
    ASSERT_EQ(a.sockets.size(), 1u);
    EXPECT_EQ(a.socket().url, "ws://127.0.0.1:9/tessora/teilen/hoeren/482");
    EXPECT_EQ(a.phase(), Phase::von(Art::verbindet));
    a.oeffne();
    ASSERT_EQ(a.socket().daten.size(), 1u);
    const auto pake1 = TeilenProtokoll::Pake1::decode(a.socket().daten[0]);
    ASSERT_TRUE(pake1);
    // A first join has no re-entry token to present, so ada stays empty. The re-entry test below
    // finds a Kennung in pake1 instead.
    EXPECT_TRUE(pake1->ada.empty());
    a.daten(a.pake2Fuer());
    EXPECT_EQ(a.phase(), Phase::von(Art::wartet));
    const auto gesendet = a.gesendet();
    // Bereit goes out as soon as the channel stands, without waiting for the greeting, and it is
    // the one sealed message up to here.
    ASSERT_EQ(gesendet.size(), 1u);
    EXPECT_TRUE(gesendet[0].als<TeilenNachricht::Bereit>());

    a.sende({TeilenNachricht::Hallo{.name = "Anna", .quelle = "de", .ziel = "en", .ki = false}});
    EXPECT_EQ(a.phase(), Phase::von(Art::hoert));
    EXPECT_EQ(a.stand().name, "Anna");
    EXPECT_EQ(a.stand().quelle, "de");
    EXPECT_EQ(a.stand().ziel, "en");
    EXPECT_FALSE(a.stand().ki);
    EXPECT_EQ(phasen(a.staende), (std::vector<Art>{Art::verbindet, Art::wartet, Art::hoert}));
    // Each field of the greeting is its own report.
    EXPECT_EQ(a.staende.size(), 7u);
    EXPECT_TRUE(enthaelt(log.lines(), "Mithören: verbinde"));
    EXPECT_TRUE(enthaelt(log.lines(), "Mithören: verbunden (de→en)"));
}

TEST(TeilenEmpfaengerTest, TheSocketAddressFollowsTheBase) {
    struct Fall {
        std::string basis;
        // The scheme of the base decides that of the socket: http gives ws, https gives wss. A
        // trailing slash is absorbed, so the first two rows end in the same address, and a base
        // that is no URL opens nothing.
        std::string adresse;  // empty: no socket at all
    };
    const std::vector<Fall> faelle = {
        {"http://127.0.0.1:9/tessora/teilen", "ws://127.0.0.1:9/tessora/teilen/hoeren/482"},
        {"http://127.0.0.1:9/tessora/teilen/", "ws://127.0.0.1:9/tessora/teilen/hoeren/482"},
        {"https://teilen.example/t", "wss://teilen.example/t/hoeren/482"},
        {"https://teilen.example", "wss://teilen.example/hoeren/482"},
        {"kein url", ""},
        {"", ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.basis);
        EmpfaengerAufbau a;
        // Has to be set before starte(), since the socket with its finished address already exists
        // when that call returns.
        a.basis = f.basis;
        a.starte();
        if (f.adresse.empty()) {
            EXPECT_TRUE(a.sockets.empty());
        } else {
            ASSERT_EQ(a.sockets.size(), 1u);
            EXPECT_EQ(a.socket().url, f.adresse);
        }
    }
}

// A text for a new sentence when three are shown drops the lowest; a text below all shown is
// appended, sorted to the front and dropped at once; a text changing only endgueltig reports
// once.
TEST(TeilenEmpfaengerTest, TextLinesKeepTheNewestThreeInSentenceOrder) {
    struct Fall {
        std::string name;
        std::vector<TeilenNachricht::Text> vorher;
        TeilenNachricht::Text neu;
        std::vector<Zeile> danach;
        // Reports caused by neu alone. A list change is reported step by step: sentence 4 after 1,
        // 2, 3 is appended (1) and sentence 1 dropped (2), while sentence 2 below 5, 6, 7 is
        // appended, sorted and dropped, which makes 3. Text and endgueltig count separately, and
        // an identical line counts 0.
        std::size_t meldungen;
    };
    const std::vector<Fall> faelle = {
        {"erste Zeile", {}, {5, "a", false}, {{5, "a", false}}, 1},
        {"vierter Satz verdrängt den kleinsten",
         {{1, "a", true}, {2, "b", true}, {3, "c", false}},
         {4, "d", false},
         {{2, "b", true}, {3, "c", false}, {4, "d", false}},
         2},
        {"kleinerer Satz kommt und geht sofort",
         {{5, "a", true}, {6, "b", true}, {7, "c", false}},
         {2, "alt", true},
         {{5, "a", true}, {6, "b", true}, {7, "c", false}},
         3},
        {"nur endgueltig ändert sich", {{7, "Guten Morgen", false}}, {7, "Guten Morgen", true},
         {{7, "Guten Morgen", true}}, 1},
        {"Text und endgueltig", {{7, "Guten", false}}, {7, "Guten Morgen", true},
         {{7, "Guten Morgen", true}}, 2},
        {"gleiche Zeile noch einmal", {{7, "x", true}}, {7, "x", true}, {{7, "x", true}}, 0},
        {"Satz 1048576 sortiert hinter kleinere", {{1048575, "a", true}}, {1048576, "b", true},
         {{1048575, "a", true}, {1048576, "b", true}}, 1},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        EmpfaengerAufbau a;
        a.verbinde();
        for (const auto& t : f.vorher) a.sende({t});
        // The greeting and the lines in vorher have left reports of their own; without clearing
        // them meldungen would not be the count for neu.
        a.staende.clear();
        a.sende({f.neu});
        EXPECT_EQ(a.stand().zeilen, f.danach);
        EXPECT_EQ(a.staende.size(), f.meldungen);
    }
}

TEST(TeilenEmpfaengerTest, TheFirstPieceOfASentenceLiesBehindTwoSecondsOfSilence) {
    EmpfaengerAufbau a;
    a.verbinde();
    TonRing& ring = a.ziel->r;
    a.sende({tonStueck(1, 0, 1.5)});
    // The ring holds 48000 samples per second: 2 s of lead are 96000 and the piece of 1.5 s is
    // 72000.
    EXPECT_EQ(ring.available(), 96000 + 72000);
    // Filled with ones so that a read which wrote nothing would fail the check for silence.
    std::vector<float> vorne(96000, 1.0f);
    ring.read(vorne.data(), 96000, 0);
    EXPECT_TRUE(std::all_of(vorne.begin(), vorne.end(), [](float s) { return s == 0; }));
    // Later pieces of the same sentence get no lead.
    a.sende({tonStueck(1, 1, 1.5)});
    // The read took exactly the lead, so the 72000 samples of the first piece still wait and the
    // second piece adds the same number.
    EXPECT_EQ(ring.available(), 72000 * 2);
    // The next sentence fills up to two seconds with what still waits.
    ring.skip(72000 * 2 - 50000);
    // 50000 samples are left waiting here, so the new sentence gets only 46000 of silence to reach
    // 96000, followed by its own 24000. A full lead each time would let the delay grow with every
    // sentence.
    a.sende({tonStueck(2, 0, 0.5)});
    EXPECT_EQ(ring.available(), 96000 + 24000);
    EXPECT_EQ(a.m->gesamt().stuecke, 3);
    // Only decoded speech is counted, not the silence put before it: 72000 + 72000 + 24000 =
    // 168000.
    EXPECT_EQ(a.m->gesamt().stimmeProben, 72000 * 2 + 24000);
    // The right number of samples could also be silence; the peak shows that real sound came out
    // of the decoder.
    EXPECT_GT(a.m->gesamt().stimmeSpitze, 0.4f);
}

// Its teil 0 lost, a piece starts afresh at teil 1: the decoder is reset and the front cut is
// applied again, so no more samples come out than announced.
TEST(TeilenEmpfaengerTest, ALaterPortionOfAnUnseenPieceStartsANewPiece) {
    EmpfaengerAufbau a;
    a.verbinde();
    auto ton = tonStueck(3, 2, 1.0);
    // Portions count from 0, so teil 1 of 2 is the last one and its predecessor was never sent.
    // The piece still counts as one, yields its 48000 samples for 1 s and gets the full lead of a
    // new sentence.
    ton.teil = 1;
    ton.teile = 2;
    a.sende({ton});
    EXPECT_EQ(a.m->gesamt().stuecke, 1);
    EXPECT_EQ(a.m->gesamt().stimmeProben, 48000);
    EXPECT_EQ(a.ziel->r.available(), 96000 + 48000);
}

TEST(TeilenEmpfaengerTest, ARoundTripOfTenSecondsOrANegativeOneChangesNothing) {
    struct Fall {
        double rundlauf;
        bool gezaehlt;
    };
    // The accepted range is 0 up to but not including 10 s: 9.99 is counted, 10 is not. Both ends
    // are tested because a single bad value would distort the percentiles and the clock offset.
    for (const Fall f : {Fall{0.05, true}, Fall{0, true}, Fall{9.99, true}, Fall{10, false},
                         Fall{12, false}, Fall{-0.5, false}}) {
        SCOPED_TRACE(f.rundlauf);
        EmpfaengerAufbau a;
        a.verbinde();
        const double jetzt = a.uhr.monotonicSeconds();
        // The round trip is the local time now minus zeitPing, so a stamp half a second in the
        // future gives -0.5. The host's own zeit plays no part in whether the value is counted.
        a.sende({TeilenNachricht::Pong{.id = 1, .zeitPing = jetzt - f.rundlauf, .zeit = 5}});
        EXPECT_EQ(a.m->gesamt().rundlauf.size(), f.gezaehlt ? 1u : 0u);
    }
}

// The delay is the local start minus the host's start moved by the clock offset of the best
// round trip; without a pong nothing is recorded.
TEST(TeilenEmpfaengerTest, TheDelayJoinsTheHostsStartWithTheLocalOne) {
    for (const bool mitPong : {true, false}) {
        SCOPED_TRACE(mitPong);
        EmpfaengerAufbau a;
        a.verbinde();
        const double t0 = a.uhr.monotonicSeconds();
        // Set against the middle of its round trip, each pong gives the same offset: the first has
        // t0 + 999.8 at the host for t0 - 0.2 here, the second t0 + 999.95 for t0 - 0.05, both
        // 1000 s apart.
        if (mitPong) {
            // Host clock 1000 s ahead; the second pong's shorter round trip wins.
            a.sende({TeilenNachricht::Pong{.id = 1, .zeitPing = t0 - 0.4, .zeit = t0 + 1000 - 0.2}});
            a.sende({TeilenNachricht::Pong{.id = 2, .zeitPing = t0 - 0.1, .zeit = t0 + 1000 - 0.05}});
        }
        a.sende({tonStueck(1, 0, 0.5)});
        a.sende({TeilenNachricht::StueckBeginn{.satz = 1, .stueck = 0, .zeit = t0 + 1000 - 0.5}});
        // The host's start alone is not enough. The local start is known only once the playback
        // has read the first sample of the piece, so nothing may be recorded yet.
        EXPECT_TRUE(a.m->gesamt().verzug.empty());
        // The playback reads the lead and the piece's first sample, stamped 1 s from now.
        std::vector<float> weg(96001);
        // Sample 96000, counted from 0, is the first of the piece. It plays 96000 / 48000 = 2 s
        // after the stamp of the read, at t0 + 3; one sample less would read nothing but lead.
        a.ziel->r.read(weg.data(), 96001, t0 + 1);
        a.queue->advance(0.01);
        if (mitPong) {
            ASSERT_EQ(a.m->gesamt().verzug.size(), 1u);
            // local start t0 + 1 + 2 s of lead; host start t0 - 0.5 in our clock.
            EXPECT_NEAR(a.m->gesamt().verzug[0], 3.5, 1e-6);
        } else {
            EXPECT_TRUE(a.m->gesamt().verzug.empty());
        }
    }
}

// A piece of the same sentence that begins to play more than 0.3 s after the previous one's
// end is a gap; one that follows on at once is none.
TEST(TeilenEmpfaengerTest, APauseWithinASentenceCountsAsAGap) {
    struct Fall {
        double spaeter;  // seconds the second read comes after the continuous time
        std::int64_t luecken;
    };
    // The limit of 0.3 s lies between the second and the third row. A pause of 8 s still counts as
    // one gap, so long pauses are not discarded.
    for (const Fall f : {Fall{0, 0}, Fall{0.2, 0}, Fall{0.5, 1}, Fall{8, 1}}) {
        SCOPED_TRACE(f.spaeter);
        EmpfaengerAufbau a;
        a.verbinde();
        a.sende({tonStueck(1, 0, 0.5)});
        a.sende({tonStueck(1, 1, 0.5)});
        TonRing& ring = a.ziel->r;
        const double t = a.uhr.monotonicSeconds() + 1;
        std::vector<float> weg(96001);
        ring.read(weg.data(), 96001, t);
        a.queue->advance(0.01);
        // This read holds the remaining 23999 samples of the first piece and the first one of the
        // second. That sample therefore plays at t + 2.5 + spaeter, while the first piece, begun
        // at t + 2 and 0.5 s long, ends at t + 2.5; the measured pause is exactly spaeter.
        ring.read(weg.data(), 24000, t + 96001.0 / 48000 + f.spaeter);
        a.queue->advance(0.01);
        EXPECT_EQ(a.m->gesamt().luecken, f.luecken);
    }
}

TEST(TeilenEmpfaengerTest, ASentenceAnnouncedLowersTheOriginalSixSecondsAhead) {
    EmpfaengerAufbau a;
    a.verbinde();
    const double jetzt = a.uhr.monotonicSeconds();
    a.sende({TeilenNachricht::SatzSteht{.satz = 9}});
    ASSERT_EQ(a.ziel->vorab.size(), 1u);
    EXPECT_DOUBLE_EQ(a.ziel->vorab[0], jetzt + 6);
    a.m->stop();
    a.queue->pump();
    // After stop the last value is 0 instead of a time, so a lowering announced earlier does not
    // outlive the listening.
    EXPECT_EQ(a.ziel->vorab.back(), 0);
}

TEST(TeilenEmpfaengerTest, TheRelaysEndGivesItsReasonBeforeAndAfterTheGreeting) {
    struct Fall {
        std::string text;
        Grund vorher;
        Grund nachher;
    };
    // Only voll and zeit mean the same in both states. Before the greeting everything else in the
    // table becomes code; after it unbekannt counts as a lost connection, and a grund that is
    // missing, or one the listener does not know, falls back to anbieter.
    const std::vector<Fall> faelle = {
        {R"({"typ":"ende","grund":"voll"})", Grund::voll, Grund::voll},
        {R"({"typ":"ende","grund":"zeit"})", Grund::zeit, Grund::zeit},
        {R"({"typ":"ende","grund":"unbekannt"})", Grund::code, Grund::verbindung},
        {R"({"typ":"ende","grund":"anbieter"})", Grund::code, Grund::anbieter},
        {R"({"typ":"ende"})", Grund::code, Grund::anbieter},
        {R"({"typ":"ende","grund":"irgendwas"})", Grund::code, Grund::anbieter},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.text);
        for (const bool nachHallo : {false, true}) {
            EmpfaengerAufbau a;
            // With false the greeting is left out: the channel stands, but the listener is still
            // waiting.
            a.verbinde(nachHallo);
            a.text(f.text);
            EXPECT_EQ(a.phase(), Phase::beendet(nachHallo ? f.nachher : f.vorher));
        }
    }
}

TEST(TeilenEmpfaengerTest, OtherRelayTextsChangeNothing) {
    // A known typ without meaning for the listener, text that is no JSON, an object without typ
    // and an unheard-of typ: none of them may disturb a running session.
    for (const std::string text : {R"({"typ":"beigetreten","nr":3})", "kein json", "{}",
                                   R"({"typ":"verwerfen"})"}) {
        SCOPED_TRACE(text);
        EmpfaengerAufbau a;
        a.verbinde();
        a.text(text);
        EXPECT_EQ(a.phase(), Phase::von(Art::hoert));
    }
}

TEST(TeilenEmpfaengerTest, TheHostsEndMessageGivesItsReason) {
    struct Fall {
        TeilenNachricht::Ende ende;
        Grund grund;
    };
    // Only a removal is told apart. An ordinary end and one over the language both reach the
    // listener as anbieter, because in either case the host has finished.
    for (const Fall f : {Fall{TeilenNachricht::Ende::entfernt, Grund::entfernt},
                         Fall{TeilenNachricht::Ende::beendet, Grund::anbieter},
                         Fall{TeilenNachricht::Ende::sprache, Grund::anbieter}}) {
        base::LogCapture log;
        EmpfaengerAufbau a;
        a.verbinde();
        // What follows an ende in the same frame is not handled any more.
        a.sende({TeilenNachricht::EndeNachricht{f.ende},
                 TeilenNachricht::Text{.satz = 1, .text = "danach", .endgueltig = true}});
        EXPECT_EQ(a.phase(), Phase::beendet(f.grund));
        EXPECT_TRUE(a.stand().zeilen.empty());
        EXPECT_TRUE(enthaelt(log.lines(), "Mithören beendet: " + describe(f.grund)));
        // The closing summary is written even when nothing was measured; without a single pong the
        // median appears as a dash instead of a number.
        EXPECT_TRUE(enthaelt(log.lines(), "teilen mithoeren gesamt: rundlauf p50=–s"));
    }
}

TEST(TeilenEmpfaengerTest, ReEntryUsesTheTokenAndGoesBackToListening) {
    base::LogCapture log;
    EmpfaengerAufbau a;
    a.verbinde();
    // Both arrive after the greeting and matter only for the next connection: the room replaces
    // the 482 of the code in the address, and the token replaces the code in the exchange.
    a.sende({TeilenNachricht::Raum{"123"}, TeilenNachricht::Wiederkehr{a.kennung, a.geheimnis}});
    EXPECT_EQ(a.wiederkehr, std::vector<std::string>{"16/32"});
    a.staende.clear();
    a.socket().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue->pump();
    EXPECT_EQ(a.phase(), Phase::von(Art::neuVerbinden));
    // The lost connection alone opens no socket. The second attempt comes from a delayed task,
    // which advance() lets run.
    a.queue->advance(1);
    ASSERT_EQ(a.sockets.size(), 2u);
    EXPECT_EQ(a.socket().url, "ws://127.0.0.1:9/tessora/teilen/hoeren/123");
    a.oeffne();
    const auto pake1 = TeilenProtokoll::Pake1::decode(a.socket().daten.back());
    ASSERT_TRUE(pake1);
    // The Kennung travels in pake1 so that the host can tell which secret belongs to this
    // exchange.
    ASSERT_TRUE(pake1->wiederkehrKennung());
    EXPECT_EQ(*pake1->wiederkehrKennung(), base::Bytes(16, 0x4b));
    a.daten(a.pake2Fuer());
    // No new Hallo was sent. With a token the finished exchange leads straight back to hoert, and
    // wartet does not show up in between, as the list of phases confirms.
    EXPECT_EQ(a.phase(), Phase::von(Art::hoert));
    EXPECT_EQ(phasen(a.staende), (std::vector<Art>{Art::neuVerbinden, Art::hoert}));
    EXPECT_TRUE(enthaelt(log.lines(), "Mithören: wieder verbunden"));
    // A line arriving over the second socket proves that both sides hold the new channel's key,
    // not just that the phase changed.
    a.sende({TeilenNachricht::Text{.satz = 4, .text = "Danke", .endgueltig = true}});
    EXPECT_EQ(a.stand().zeilen.back().text, "Danke");
}

TEST(TeilenEmpfaengerTest, AReconnectionWithoutReEntryTokenEndsWithVerbindung) {
    EmpfaengerAufbau a;
    a.verbinde();
    a.socket().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue->pump();
    a.queue->advance(1);
    // The loss itself is not final, as a second socket is still tried. Listening ends when that
    // socket opens and there is no token to present. The reason is verbindung, not code, since the
    // greeting had already come.
    a.oeffne();
    EXPECT_EQ(a.phase(), Phase::beendet(Grund::verbindung));
}

TEST(TeilenEmpfaengerTest, ADropBeforeTheGreetingEndsWithCode) {
    for (const bool mitKanal : {false, true}) {
        EmpfaengerAufbau a;
        a.starte();
        a.oeffne();
        // A standing channel makes no difference. Until the greeting has come a drop is not
        // followed by a reconnection, because nothing has yet shown that the code was right.
        if (mitKanal) a.daten(a.pake2Fuer());
        a.socket().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
        a.queue->pump();
        EXPECT_EQ(a.phase(), Phase::beendet(Grund::code));
    }
}

TEST(TeilenEmpfaengerTest, NoGreetingWithinTenSecondsEndsWithCode) {
    base::LogCapture log;
    EmpfaengerAufbau a;
    a.verbinde(false);
    // 9.9 s lie just before the deadline and the next 0.2 s carry the clock past it to 10.1 s.
    a.queue->advance(9.9);
    EXPECT_EQ(a.phase(), Phase::von(Art::wartet));
    a.queue->advance(0.2);
    EXPECT_EQ(a.phase(), Phase::beendet(Grund::code));
    EXPECT_TRUE(enthaelt(log.lines(), "Mithören: kein Hallo nach 10"));

    EmpfaengerAufbau b;
    b.verbinde(false);
    b.queue->advance(9.9);
    b.sende({TeilenNachricht::Hallo{.name = "Anna", .quelle = "de", .ziel = "en"}});
    // Moves well past the old deadline. If the greeting at 9.9 s had not cancelled it, this
    // session would end with code while listening.
    b.queue->advance(5);
    EXPECT_EQ(b.phase(), Phase::von(Art::hoert));
}

// A wrong code gives a pake2 the listener computes another key from: its first encrypted
// frame does not open, which before the greeting ends with code.
TEST(TeilenEmpfaengerTest, AFrameThatDoesNotOpenEndsBeforeTheGreetingAndIsDroppedAfter) {
    EmpfaengerAufbau a;
    a.starte();
    a.oeffne();
    a.daten(a.pake2Fuer(base::SecretBytes(base::Bytes{'4', '8', '2', '0', '0', '0'})));
    // The wrong code cannot be seen in pake2 itself, so the listener goes on to wartet just as it
    // would with the right one.
    EXPECT_EQ(a.phase(), Phase::von(Art::wartet));
    a.sende({TeilenNachricht::Hallo{.name = "Anna", .quelle = "de", .ziel = "en"}});
    EXPECT_EQ(a.phase(), Phase::beendet(Grund::code));
    EXPECT_EQ(a.m->verworfen().echtheit, 1);

    EmpfaengerAufbau b;
    b.verbinde();
    base::Bytes kaputt = b.versiegelt({TeilenNachricht::Text{.satz = 1, .text = "x"}});
    // One flipped bit is enough to make the authentication of the frame fail. After the greeting
    // the code is known to be right, so a damaged frame is counted and dropped instead of ending
    // the session.
    kaputt.back() ^= 1;
    b.daten(kaputt);
    EXPECT_EQ(b.phase(), Phase::von(Art::hoert));
    // The channel is unchanged: the next real frame opens.
    b.sende({TeilenNachricht::Text{.satz = 2, .text = "y"}});
    ASSERT_EQ(b.stand().zeilen.size(), 1u);
    EXPECT_EQ(b.stand().zeilen[0].text, "y");
    EXPECT_EQ(b.m->verworfen().echtheit, 1);
}

// A replayed or forged pake2 while the channel stands is ignored; it once ended a running
// listening with "code" although the code was right.
TEST(TeilenEmpfaengerTest, AStrayPake2IsIgnoredWhileTheChannelStands) {
    for (const bool nachHallo : {false, true}) {
        EmpfaengerAufbau a;
        a.starte();
        a.oeffne();
        const base::Bytes pake2 = a.pake2Fuer();
        a.daten(pake2);
        if (nachHallo) a.sende({TeilenNachricht::Hallo{.name = "Anna", .quelle = "de", .ziel = "en"}});
        const auto vorher = a.phase();
        a.daten(pake2);
        base::Bytes anderer = pake2;
        // Changes a byte behind the leading two, so the frame still passes for a pake2 but differs
        // from the one the channel was built with.
        anderer[5] ^= 0x40;
        a.daten(anderer);
        EXPECT_EQ(a.phase(), vorher);
        // Both strays are counted under fremd, apart from echtheit, which counts sealed frames
        // that do not open.
        EXPECT_EQ(a.m->verworfen().fremd, 2);
        // The line has to open with the key agreed before the strays came. It is shown in both
        // rounds, so text is accepted even ahead of the greeting.
        a.sende({TeilenNachricht::Text{.satz = 1, .text = "weiter"}});
        EXPECT_EQ(a.stand().zeilen.size(), 1u);
    }
    // Without a pending exchange it still ends with code.
    EmpfaengerAufbau b;
    b.starte();
    // The socket was never opened here, so no pake1 went out and no exchange is pending. The frame
    // is filled up to 34 bytes so that it is not refused merely for being too short.
    base::Bytes ohne{0x02, 0x01};
    ohne.resize(34, 9);
    b.daten(ohne);
    EXPECT_EQ(b.phase(), Phase::beendet(Grund::code));
}

TEST(TeilenEmpfaengerTest, AMalformedPake2EndsWithCode) {
    // A lone first byte, a body that is too short, and a different second byte. Each arrives while
    // the exchange is pending, where a bad answer is final and is not skipped like a stray one.
    for (const base::Bytes& rahmen : {base::Bytes{0x02}, base::Bytes{0x02, 0x01, 1, 2, 3},
                                      base::Bytes{0x02, 0x07, 0, 0}}) {
        EmpfaengerAufbau a;
        a.starte();
        a.oeffne();
        a.daten(rahmen);
        EXPECT_EQ(a.phase(), Phase::beendet(Grund::code));
    }
}

// The host's room becomes part of the socket path; anything but three digits would let it
// steer that path, so it is ignored.
TEST(TeilenEmpfaengerTest, OnlyAThreeDigitRoomIsTakenForReconnections) {
    struct Fall {
        std::string raum;
        std::string pfad;
    };
    // Where the room is refused, the 482 from the code stays in force. The last row has three
    // full-width digits: they look like a room but take three bytes each in UTF-8, so a test for
    // digits must accept ASCII only.
    const std::vector<Fall> faelle = {
        {"123", "hoeren/123"},   {"../anbieter", "hoeren/482"}, {"12", "hoeren/482"},
        {"1234", "hoeren/482"},  {"12a", "hoeren/482"},         {"", "hoeren/482"},
        {"1/2", "hoeren/482"},   {"１２３", "hoeren/482"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.raum);
        EmpfaengerAufbau a;
        a.verbinde();
        a.sende({TeilenNachricht::Raum{f.raum}, TeilenNachricht::Wiederkehr{a.kennung, a.geheimnis}});
        a.socket().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
        a.queue->pump();
        a.queue->advance(1);
        ASSERT_EQ(a.sockets.size(), 2u);
        EXPECT_EQ(a.socket().url, "ws://127.0.0.1:9/tessora/teilen/" + f.pfad);
    }
}

TEST(TeilenEmpfaengerTest, FinalCloseCodesEndForGood) {
    struct Fall {
        int code;
        Grund grund;
        // Left empty where no particular log line is expected.
        std::string zeile;
    };
    for (const Fall& f : {Fall{4429, Grund::versuche, ""},
                          Fall{1009, Grund::verbindung,
                               "error teilen Mithören: Relay meldet Rahmen zu groß (1009)"}}) {
        base::LogCapture log;
        EmpfaengerAufbau a;
        a.verbinde();
        a.socket().e.geschlossen(f.code, true);
        a.queue->advance(0.5);
        EXPECT_EQ(a.phase(), Phase::beendet(f.grund));
        if (!f.zeile.empty()) {
            EXPECT_TRUE(enthaelt(log.lines(), f.zeile));
        }
        // No delayed task may remain, neither a reconnection nor the periodic pings and
        // statistics. Anything left over would act on a session that has ended.
        EXPECT_EQ(a.queue->pendingDelayed(), 0u);
    }
}

TEST(TeilenEmpfaengerTest, StopSendsEndOnlyOverAStandingChannel) {
    // Before any start nothing happens.
    EmpfaengerAufbau a;
    a.m->stop();
    a.queue->pump();
    EXPECT_EQ(a.phase(), Phase::von(Art::aus));
    EXPECT_TRUE(a.staende.empty());

    // Before the channel: selbst, and nothing sent.
    EmpfaengerAufbau b;
    b.starte();
    b.oeffne();
    // Opening the socket has already sent pake1, so the test compares with this count rather than
    // with zero.
    const std::size_t gesendet = b.socket().daten.size();
    b.m->stop();
    b.queue->pump();
    EXPECT_EQ(b.phase(), Phase::beendet(Grund::selbst));
    EXPECT_EQ(b.sockets[0]->daten.size(), gesendet);

    // Listening: the host hears ende(beendet); a second stop changes nothing.
    EmpfaengerAufbau c;
    c.verbinde();
    c.m->stop();
    c.queue->pump();
    EXPECT_EQ(c.phase(), Phase::beendet(Grund::selbst));
    const auto nachrichten = c.gesendet();
    ASSERT_FALSE(nachrichten.empty());
    const auto* ende = nachrichten.back().als<TeilenNachricht::EndeNachricht>();
    ASSERT_TRUE(ende);
    EXPECT_EQ(ende->grund, TeilenNachricht::Ende::beendet);
    // Clears the reports of the first stop, so that a single report from the second one would be
    // noticed.
    c.staende.clear();
    c.m->stop();
    c.queue->pump();
    EXPECT_TRUE(c.staende.empty());
    EXPECT_EQ(c.queue->pendingDelayed(), 0u);
}

TEST(TeilenEmpfaengerTest, PingsGoOutAfterTwoTenthsThenEveryTwoSeconds) {
    EmpfaengerAufbau a;
    a.verbinde();
    // Collects the send times carried by the pings. They are readings of the listener's own clock,
    // and a pong brings one back as zeitPing to give the round trip.
    auto pings = [&] {
        std::vector<double> zeiten;
        for (const auto& n : a.gesendet()) {
            if (const auto* p = n.als<TeilenNachricht::Ping>()) zeiten.push_back(p->zeit);
        }
        return zeiten;
    };
    const double t0 = a.uhr.monotonicSeconds();
    a.queue->advance(0.15);
    EXPECT_TRUE(pings().empty());
    a.queue->advance(0.1);
    // The clock now stands at t0 + 4.25, past the pings at 0.2, 2.2 and 4.2 s and before the next
    // at 6.2 s, hence exactly three.
    a.queue->advance(4);
    const auto zeiten = pings();
    ASSERT_EQ(zeiten.size(), 3u);
    EXPECT_NEAR(zeiten[0], t0 + 0.2, 1e-9);
    EXPECT_NEAR(zeiten[1], t0 + 2.2, 1e-9);
    EXPECT_NEAR(zeiten[2], t0 + 4.2, 1e-9);
}

TEST(TeilenEmpfaengerTest, TheStatisticsLineComesEveryTenSeconds) {
    base::LogCapture log;
    EmpfaengerAufbau a;
    a.verbinde();
    a.sende({tonStueck(1, 0, 1.5)});
    a.queue->advance(10.05);
    EXPECT_TRUE(enthaelt(log.lines(),
                         "teilen mithoeren: rundlauf p50=–s verzug p50=–s p95=–s n=0 luecken=0 "
                         "stuecke=1 stimme=1.5s spitze="));
    log.clear();
    a.queue->advance(10.05);
    // The counters of this line start afresh after each one, so the piece from the first ten
    // seconds is gone, whereas gesamt() keeps the sums of the session. A peak of 0 has no finite
    // level in decibels and is printed as -inf.
    EXPECT_TRUE(enthaelt(log.lines(), "stuecke=0 stimme=0.0s spitze=-infdBFS bytes=0/min"));
}

}  // namespace
}  // namespace tessora
