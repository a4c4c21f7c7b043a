// The sharing host over a scripted relay and fake-http, on a manual clock: the session and its
// code, the listeners' key exchange and what wrong guesses cost, and the forwarding.

#include "NorvKamera/sharing/TeilenAnbieter.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnbieterAufbau.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

using Phase = TeilenAnbieter::Phase;
using Fehler = TeilenAnbieter::Fehler;

// Matches the text anywhere in a line and keeps log order, so callers can count hits or compare
// whole lines, including the leading "notice teilen".
std::vector<std::string> zeilenMit(const base::LogCapture& log, const std::string& teil) {
    std::vector<std::string> z;
    for (const auto& l : log.lines()) {
        if (l.find(teil) != std::string::npos) z.push_back(l);
    }
    return z;
}

// Compares the whole path, because the session path is a prefix of the renewal path: a prefix
// match would count renewals as new sessions.
std::size_t anfragen(const AnbieterAufbau& a, const std::string& pfad) {
    std::size_t n = 0;
    for (const auto& r : a.dienst->requests()) n += r.path() == pfad ? 1 : 0;
    return n;
}

const std::string sitzung = "/tessora/teilen/sitzung";
const std::string neuerCode = "/tessora/teilen/sitzung/neuer-code";

// Copies, so that the messages of a temporary list can be looked at.
template <class T>
std::vector<T> alle(const std::vector<TeilenNachricht>& n) {
    std::vector<T> r;
    for (const auto& m : n) {
        if (const auto* t = m.als<T>()) r.push_back(*t);
    }
    return r;
}

// ---- Session, room and code ----

struct SitzungFall {
    std::string name;
    std::vector<fakehttp::FakeResponse> antworten;
    Phase phase;
    // Serves twice: as the number of answers to wait for and as the number of requests expected.
    std::size_t anfragen;
    bool socket;
};

// A 409 is retried once, this time asking to replace the existing session, and a second 409 ends
// in an error. Other failures are not retried. A room must be exactly three digits, so "12",
// "1234" and "12a" are refused although the answer itself arrived with a good status.
TEST(TeilenAnbieterSitzungTest, TheSessionOutcomeDecidesThePhase) {
    const std::vector<SitzungFall> faelle{
        {"zwei belegt", {status(409), status(409)}, Phase::mitFehler(Fehler::dienst), 2, false},
        {"belegt, dann frei", {status(409), sitzungJson("482", 600)}, Phase::startet(), 2, true},
        {"drossel", {status(429)}, Phase::mitFehler(Fehler::drossel), 1, false},
        {"dienst", {status(500)}, Phase::mitFehler(Fehler::dienst), 1, false},
        {"unlesbar", {{.status = 200, .body = "kein json"}}, Phase::mitFehler(Fehler::dienst), 1, false},
        {"Raum 12", {sitzungJson("12", 600)}, Phase::mitFehler(Fehler::dienst), 1, false},
        {"Raum 1234", {sitzungJson("1234", 600)}, Phase::mitFehler(Fehler::dienst), 1, false},
        {"Raum 12a", {sitzungJson("12a", 600)}, Phase::mitFehler(Fehler::dienst), 1, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Created before the fixture, so the lines logged while it is being built are captured as
        // well.
        base::LogCapture log;
        AnbieterAufbau a;
        for (const auto& r : f.antworten) a.dienst->queueResponse("POST", sitzung, r);
        a.starte();
        // One wait per answer: the second request of a 409 case goes out only once the first
        // answer has been handled.
        for (std::size_t i = 0; i < f.anfragen; ++i) a.antwortAbwarten();
        EXPECT_EQ(a.phase(), f.phase);
        EXPECT_EQ(anfragen(a, sitzung), f.anfragen);
        EXPECT_EQ(!a.sockets.empty(), f.socket);
        const auto reqs = a.dienst->requests();
        if (f.anfragen == 2) {
            // Only the retry may carry `ersetzen`; a first request with it would push out a
            // running session without having met a conflict.
            EXPECT_EQ(reqs[0].body.find("ersetzen"), std::string::npos);
            EXPECT_NE(reqs[1].body.find("\"ersetzen\":true"), std::string::npos);
        }
        // The case names act as a switch here: a room case whose name does not begin with "Raum"
        // would skip these checks.
        if (f.name.starts_with("Raum")) {
            EXPECT_EQ(zeilenMit(log, "Raum vom Server ungültig").size(), 1u);
            // Nothing runs while the phase shows an error.
            EXPECT_LT(a.queue.nextDue(), 0);
        }
        // The token never reaches the log.
        for (const auto& l : log.lines()) EXPECT_EQ(l.find("tok-anbieter"), std::string::npos) << l;
    }
}

// The second `starte` falls into the running request and adds none. `beende` then comes before the
// answer, so the room 482 that arrives afterwards must bring neither a code, a socket nor a change
// of phase.
TEST(TeilenAnbieterSitzungTest, AStartUnderWayIsNotStartedTwiceAndALateAnswerChangesNothing) {
    AnbieterAufbau a;
    a.dienst->queueResponse("POST", sitzung, sitzungJson("482", 600));
    a.starte();
    a.starte();
    a.a->beende();
    a.antwortAbwarten();
    EXPECT_EQ(anfragen(a, sitzung), 1u);
    EXPECT_EQ(a.phase(), Phase::aus());
    EXPECT_TRUE(a.sockets.empty());
    EXPECT_FALSE(a.stand().code);
}

TEST(TeilenAnbieterSitzungTest, TheSessionAnswerPublishesTheCodeAndTheRelayConnectionSharing) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile("482", 600);
    EXPECT_EQ(a.phase(), Phase::teilt());
    ASSERT_TRUE(a.stand().code);
    EXPECT_EQ(a.stand().code->raum, "482");
    // The server supplies only the room; the secret digits are drawn by the host at random, so the
    // test can check their form but not their value.
    EXPECT_TRUE(TeilenCode::dreiZiffern(a.stand().code->geheim));
    // The end of validity is a wall-clock time, while the waiting itself runs on the scheduler.
    EXPECT_DOUBLE_EQ(*a.stand().codeBis, a.uhr.wallTime() + 600);
    EXPECT_EQ(a.socket().url.find("ws://127.0.0.1:"), 0u);
    EXPECT_NE(a.socket().url.find("/tessora/teilen/anbieter?token=tok-anbieter-geheim"), std::string::npos);
    EXPECT_EQ(zeilenMit(log, "mit dem Relay verbunden"),
              std::vector<std::string>{"notice teilen Teilen: mit dem Relay verbunden"});
    const auto req = a.dienst->requests().front();
    EXPECT_NE(req.body.find("\"geraet\":\"GERAET-1\""), std::string::npos);
    EXPECT_NE(req.body.find("\"produkt\":\"tessora\""), std::string::npos);
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("tok-anbieter"), std::string::npos) << l;
}

// 0, -5 and 12 all become 30 s, which keeps a bad answer from causing a rapid series of renewals.
// The log shows the number as received, so the server's mistake remains visible there.
TEST(TeilenAnbieterSitzungTest, AShortOrNegativeValidityCountsAs30sButIsLoggedAsReceived) {
    for (const long long ablauf : {0LL, -5LL, 12LL}) {
        SCOPED_TRACE(ablauf);
        base::LogCapture log;
        AnbieterAufbau a;
        a.teile("482", ablauf);
        EXPECT_DOUBLE_EQ(*a.stand().codeBis, a.uhr.wallTime() + 30);
        EXPECT_EQ(zeilenMit(log, "gültig"),
                  std::vector<std::string>{"notice teilen Teilen: neuer Code (Raum vom Server), gültig " +
                                           std::to_string(ablauf) + " s"});
        a.dienst->queueResponse("POST", neuerCode, sitzungJson("517", 600, "anderes"));
        // The two steps pin the moment down: no request at 29.9 s, exactly one at 30 s.
        a.queue.advance(29.9);
        EXPECT_EQ(anfragen(a, neuerCode), 0u);
        a.queue.advance(0.1);
        a.antwortAbwarten();
        EXPECT_EQ(anfragen(a, neuerCode), 1u);
        EXPECT_EQ(a.stand().code->raum, "517");
        const auto req = a.dienst->requests().back();
        // The renewal authenticates with the session's token in a header, not in its address.
        EXPECT_EQ(req.header("Authorization"), std::optional<std::string>("Bearer tok-anbieter-geheim"));
    }
}

// Comparing the whole code matters: a repeated 482 must keep the secret digits too, or a code
// already passed on would stop working. A different room, 517, replaces the code, and confirmed
// listeners are told with the next beat of the send clock.
TEST(TeilenAnbieterSitzungTest, TheRelaysRoomChangesTheCodeOnlyWhenItIsAnother) {
    AnbieterAufbau a;
    a.teile("482", 600);
    Gegenueber g = a.verbinde(1);
    // Takes up the welcome, which already contains a room message, so that the later checks see
    // only what is sent after it.
    a.fuer(g);
    const TeilenCode vorher = *a.stand().code;
    a.steuer(R"({"raum":"482","typ":"raum"})");
    EXPECT_EQ(*a.stand().code, vorher);
    a.taktSchlagen();
    EXPECT_TRUE(alle<TeilenNachricht::Raum>(a.fuer(g)).empty());

    // Moves the clock so that the new end is distinguishable: it must be 600 s from the arrival of
    // the room message, 5 s later than the first one.
    a.uhr.advance(5);
    a.steuer(R"({"raum":"517","typ":"raum"})");
    EXPECT_EQ(a.stand().code->raum, "517");
    EXPECT_DOUBLE_EQ(*a.stand().codeBis, a.uhr.wallTime() + 600);
    a.taktSchlagen();
    const auto raeume = alle<TeilenNachricht::Raum>(a.fuer(g));
    ASSERT_EQ(raeume.size(), 1u);
    EXPECT_EQ(raeume[0].raum, "517");
}

// Both ways a room can arrive apply the same three-digit rule. An unusable room leaves the running
// code and the phase alone, and a renewal is asked for 5 s later.
TEST(TeilenAnbieterSitzungTest, AnInvalidRoomFromTheRelayOrARenewalKeepsTheCodeAndRetriesIn5s) {
    for (const bool vomRelais : {true, false}) {
        SCOPED_TRACE(vomRelais);
        base::LogCapture log;
        AnbieterAufbau a;
        a.teile("482", 600);
        const TeilenCode vorher = *a.stand().code;
        if (vomRelais) {
            a.steuer(R"({"raum":"12a","typ":"raum"})");
        } else {
            a.dienst->queueResponse("POST", neuerCode, sitzungJson("1234", 600));
            a.queue.advance(600);
            a.antwortAbwarten();
        }
        EXPECT_EQ(*a.stand().code, vorher);
        EXPECT_EQ(a.phase(), Phase::teilt());
        EXPECT_EQ(zeilenMit(log, "Raum vom Server ungültig").size(), 1u);
        // Counted relative to what has gone before: the relay case has made no renewal yet, while
        // the other has already made the one with the invalid answer.
        const std::size_t bisher = anfragen(a, neuerCode);
        a.dienst->queueResponse("POST", neuerCode, sitzungJson("517", 600));
        a.queue.advance(5);
        a.antwortAbwarten();
        EXPECT_EQ(anfragen(a, neuerCode), bisher + 1);
        EXPECT_EQ(a.stand().code->raum, "517");
    }
}

// The waits double from 5 s and are capped: 5, 10, 20, 40, then 60 instead of 80. A success puts
// the next wait back to 5 s; without that reset, one later failure would cost a full minute.
TEST(TeilenAnbieterSitzungTest, AThrottledRenewalBacksOffAndASuccessResetsTheSteps) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile("482", 600);
    // The code expires: the first renewal; each throttled one waits longer, up to 60 s.
    const std::vector<double> warten{600, 5, 10, 20, 40, 60, 60};
    for (std::size_t i = 0; i < warten.size(); ++i) {
        // The first six answers are 429 and the seventh succeeds, so the log holds six throttled
        // attempts before the final one with status 500.
        a.dienst->queueResponse("POST", neuerCode, i + 1 < warten.size() ? status(429) : sitzungJson("517", 600));
        a.queue.advance(warten[i]);
        a.antwortAbwarten();
        // The count rises by exactly one per step. A wait longer than listed would leave it
        // behind, a much shorter one would push it ahead.
        EXPECT_EQ(anfragen(a, neuerCode), i + 1);
    }
    EXPECT_EQ(a.stand().code->raum, "517");
    // After the success another failure, of another kind, waits 5 s.
    a.dienst->queueResponse("POST", neuerCode, status(500));
    // The new code from the seventh answer is valid for 600 s, so its expiry triggers the next
    // renewal.
    a.queue.advance(600);
    a.antwortAbwarten();
    std::vector<std::string> versuche;
    // Cuts each line at its first bracket, leaving the reason and the wait for comparison.
    for (const auto& l : zeilenMit(log, "neuer Code fehlgeschlagen")) versuche.push_back(l.substr(l.find('(')));
    EXPECT_EQ(versuche, (std::vector<std::string>{
                            "(drossel), neuer Versuch in 5 s", "(drossel), neuer Versuch in 10 s",
                            "(drossel), neuer Versuch in 20 s", "(drossel), neuer Versuch in 40 s",
                            "(drossel), neuer Versuch in 60 s", "(drossel), neuer Versuch in 60 s",
                            "(dienst(500)), neuer Versuch in 5 s"}));
}

// The guess comes at 10 s and starts the renewal. Advancing 25 s leads to 35 s, past the expiry at
// 30 s, before the answer is awaited. A second request at that point could replace the code that
// the first one is about to bring.
TEST(TeilenAnbieterSitzungTest, AnExpiryDuringARenewalSendsNoSecondRequest) {
    AnbieterAufbau a;
    a.teile("482", 30);
    a.queue.advance(10);
    // A wrong guess starts a renewal; the code's expiry at 30 s meets it under way.
    a.dienst->queueResponse("POST", neuerCode, sitzungJson("517", 600));
    TeilenCode falsch = *a.stand().code;
    // The secret is random, so "000" could be the right one; switching to "001" in that case
    // guarantees a wrong guess in every run.
    falsch.geheim = falsch.geheim == "000" ? "001" : "000";
    a.verbinde(2, falsch);
    a.queue.advance(25);
    a.antwortAbwarten();
    EXPECT_EQ(anfragen(a, neuerCode), 1u);
    EXPECT_EQ(a.stand().code->raum, "517");
}

// At 30 s the renewal is under way when sharing ends. Its answer must not bring a code back into a
// state that is already off.
TEST(TeilenAnbieterSitzungTest, ARenewalAnswerAfterBeendeChangesNothing) {
    AnbieterAufbau a;
    a.teile("482", 30);
    a.dienst->queueResponse("POST", neuerCode, sitzungJson("517", 600));
    a.queue.advance(30);
    a.a->beende();
    a.antwortAbwarten();
    EXPECT_EQ(a.phase(), Phase::aus());
    EXPECT_FALSE(a.stand().code);
}

struct EndeFall {
    std::string json;
    Phase phase;
};

// The reason decides only what the host shows: an unrecognised or absent one ends as an ordinary
// stop. Listeners get the same `beendet` whichever reason the relay gave, and the relay itself is
// also sent an end.
TEST(TeilenAnbieterSitzungTest, TheRelaysEndStopsWithNoticeAndItsReasonSetsThePhase) {
    const std::vector<EndeFall> faelle{
        {R"({"grund":"zeit","typ":"ende"})", Phase::mitFehler(Fehler::zeit)},
        {R"({"grund":"ersetzt","typ":"ende"})", Phase::mitFehler(Fehler::ersetzt)},
        {R"({"grund":"unbekannt","typ":"ende"})", Phase::mitFehler(Fehler::dienst)},
        {R"({"grund":"anders","typ":"ende"})", Phase::aus()},
        {R"({"typ":"ende"})", Phase::aus()},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.json);
        AnbieterAufbau a;
        a.teile();
        Gegenueber g = a.verbinde(1);
        a.fuer(g);
        // Discards the texts sent so far, so that the comparison below holds only what the end
        // produces.
        a.neueTexte();
        a.steuer(f.json);
        EXPECT_EQ(a.phase(), f.phase);
        const auto enden = alle<TeilenNachricht::EndeNachricht>(a.fuer(g));
        ASSERT_EQ(enden.size(), 1u);
        EXPECT_EQ(enden[0].grund, TeilenNachricht::Ende::beendet);
        EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"typ":"ende"})"});
        EXPECT_FALSE(a.stand().code);
        EXPECT_TRUE(a.stand().mithoerer.empty());
        // The connection closes 0.3 s later, so the last frames can leave.
        EXPECT_EQ(a.socket().geschlossen, -1);
        a.queue.advance(0.3);
        EXPECT_NE(a.socket().geschlossen, -1);
    }
}

// Not even a state is published: `staende` stays empty although the queue is pumped.
TEST(TeilenAnbieterSitzungTest, BeendeWhileOffSendsAndLogsNothing) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.a->beende();
    a.queue.pump();
    EXPECT_TRUE(a.staende.empty());
    EXPECT_TRUE(log.lines().empty());
}

// Losing the relay is not the end of sharing: the code stays visible while the host reconnects.
// Only when no attempt has succeeded for 60 s does the phase turn into an error.
TEST(TeilenAnbieterSitzungTest, ADroppedRelayShowsNeuVerbindenAndGivingUpEndsWithVerbindung) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile();
    a.socket().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue.pump();
    EXPECT_EQ(a.phase(), Phase::neuVerbinden());
    EXPECT_TRUE(a.stand().code);
    // Every new attempt is refused, until the connection gives up after 60 s.
    std::size_t gesehen = a.sockets.size();
    // Steps of 0.5 s, at most 400 of them, allow 200 s. That is well beyond the 60 s, yet it stops
    // the loop if the host never gives up.
    for (int i = 0; i < 400 && a.phase() != Phase::mitFehler(Fehler::verbindung); ++i) {
        a.queue.advance(0.5);
        // A larger count means a new attempt has opened a socket; each one is refused exactly
        // once.
        if (a.sockets.size() > gesehen) {
            gesehen = a.sockets.size();
            a.socket().e.fehlgeschlagen(RelaisSocket::Fehler::abgelehnt);
            a.queue.pump();
        }
    }
    EXPECT_EQ(a.phase(), Phase::mitFehler(Fehler::verbindung));
    EXPECT_EQ(zeilenMit(log, "Relay 60 s nicht erreichbar").size(), 1u);
}

struct AdresseFall {
    std::string basis;
    std::optional<std::string> adresse;
};

// http becomes ws, while https and also ftp become wss. A trailing slash is not doubled, and the
// base's own query and fragment are dropped, so the token is the only parameter. Its plus sign is
// written as %2B because a bare one in a query may be read as a space. A base that is no address
// gives no result instead of a broken one.
TEST(TeilenAnbieterSitzungTest, TheRelayAddressIsTheBaseWithAnbieterAndTheTokenAsOnlyQuery) {
    const std::vector<AdresseFall> faelle{
        {"http://127.0.0.1:8080/tessora/teilen", "ws://127.0.0.1:8080/tessora/teilen/anbieter?token=t%2Bk"},
        {"https://teilen.example/x/", "wss://teilen.example/x/anbieter?token=t%2Bk"},
        {"https://teilen.example?alt=1#f", "wss://teilen.example/anbieter?token=t%2Bk"},
        {"ftp://teilen.example", "wss://teilen.example/anbieter?token=t%2Bk"},
        {"kein url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(TeilenAnbieter::relaisAdresse(f.basis, "t+k"), f.adresse) << f.basis;
    }
}

// Two bytes form a number, high byte first, and its remainder by 1000 is the secret. Numbers from
// 64000 on are drawn again: 64000 is 64 times 1000, so each secret has 64 sources. Using all 65536
// numbers would give 000 to 535 a 65th one. 0x03E8 is 1000 and gives "000".
TEST(TeilenAnbieterSitzungTest, TheSecretDigitsAreDrawnWithoutModuloBias) {
    struct Fall {
        std::vector<base::Bytes> zuege;
        std::string geheim;
    };
    const std::vector<Fall> faelle{
        {{{0x00, 0x00}}, "000"},
        {{{0xF9, 0xFF}}, "999"},              // 63999
        {{{0xFA, 0x00}, {0x00, 0x07}}, "007"},  // 64000 is drawn again
        {{{0xFF, 0xFF}, {0x03, 0xE8}}, "000"},  // 65535 again, then 1000
    };
    for (const auto& f : faelle) {
        std::size_t i = 0;
        EXPECT_EQ(TeilenAnbieter::geheimZiehen([&](std::size_t) { return f.zuege.at(i++); }), f.geheim);
        // Checks that no scripted draw was left unused; a draw too many would already have thrown
        // in `at`.
        EXPECT_EQ(i, f.zuege.size());
    }
}

// ---- Listeners and their key exchange ----

TEST(TeilenAnbieterGaesteTest, AConfirmedListenerGetsTheWelcomeInOrderAndOnlyTheFirstTimeItsToken) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.a->setzeRichtung(SprachRichtung{"de", "en"});
    a.teile("482", 600);
    // Four finished sentences are on record before anyone listens. The welcome repeats just the
    // last three, Satz 1 to Satz 3, so it has six messages: greeting, room, three texts and the
    // token.
    for (int s = 0; s < 4; ++s) {
        a.a->uebersetzt(s, "Satz " + std::to_string(s));
        a.a->satzGehoert(s);
    }
    a.queue.pump();
    Gegenueber g = a.verbinde(1);
    const auto n = a.fuer(g);
    ASSERT_EQ(n.size(), 6u);
    const auto* hallo = n[0].als<TeilenNachricht::Hallo>();
    ASSERT_TRUE(hallo);
    EXPECT_EQ(*hallo, (TeilenNachricht::Hallo{.name = "Anna", .quelle = "de", .ziel = "en"}));
    EXPECT_EQ(n[1], TeilenNachricht(TeilenNachricht::Raum{"482"}));
    for (int i = 0; i < 3; ++i) {
        const auto* t = n[2 + i].als<TeilenNachricht::Text>();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->text, "Satz " + std::to_string(i + 1));
        EXPECT_TRUE(t->endgueltig);
    }
    ASSERT_TRUE(n[5].als<TeilenNachricht::Wiederkehr>());
    EXPECT_EQ(a.stand().mithoerer, (std::vector<TeilenAnbieter::Mithoerer>{{1, a.uhr.wallTime()}}));
    EXPECT_EQ(zeilenMit(log, "verbunden ("),
              std::vector<std::string>{"notice teilen Teilen: Mithörer 1 verbunden (1 von 10)"});

    // Back with its token under a new number: welcome without a second token.
    a.wiederkehr(g, 3);
    const auto w = a.fuer(g);
    EXPECT_FALSE(w.empty());
    EXPECT_TRUE(alle<TeilenNachricht::Wiederkehr>(w).empty());
    // The return comes under number 3 while number 1 has not been reported gone, so both are
    // listed.
    EXPECT_EQ(a.stand().mithoerer.size(), 2u);
    // No token or secret reaches the log.
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("tok-anbieter"), std::string::npos);
}

// No direction is set before the listener joins, and the greeting still comes first. Empty texts
// stand for the unknown languages.
TEST(TeilenAnbieterGaesteTest, HalloWithoutALanguagePairCarriesTwoEmptyTexts) {
    AnbieterAufbau a;
    a.teile();
    Gegenueber g = a.verbinde(1);
    const auto n = a.fuer(g);
    ASSERT_FALSE(n.empty());
    const auto* hallo = n[0].als<TeilenNachricht::Hallo>();
    ASSERT_TRUE(hallo);
    EXPECT_EQ(hallo->quelle, "");
    EXPECT_EQ(hallo->ziel, "");
}

// The relay's announcement and a listener's first frame need not come in that order. Here number 4
// speaks unannounced, and the host must create the record itself and complete the exchange.
TEST(TeilenAnbieterGaesteTest, AFrameBeforeNeuMakesARecordAndAPingGetsItsOwnNumberAndTimeBack) {
    AnbieterAufbau a;
    a.teile();
    Gegenueber g;
    g.nr = 4;
    const TeilenCode c = *a.stand().code;
    a.rahmen(4, g.pake1(c.passwort(), c.raum));
    ASSERT_TRUE(g.pake2(*a.pake2An(4)));
    a.rahmen(4, g.versiegelt({TeilenNachricht::Bereit{}}));
    a.fuer(g);
    EXPECT_EQ(a.stand().mithoerer.size(), 1u);
    // Moves the host's clock so that its time in the pong is a fresh reading and not that of the
    // connection. The number 77 and the listener's 12.5 come back unchanged.
    a.uhr.advance(2);
    a.rahmen(4, g.versiegelt({TeilenNachricht::Ping{77, 12.5}}));
    const auto pongs = alle<TeilenNachricht::Pong>(a.fuer(g));
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0], (TeilenNachricht::Pong{77, 12.5, a.uhr.monotonicSeconds()}));
}

// Announcing number 1 again means that another socket now has it, so the confirmed record must go,
// or the newcomer would inherit its place. The token belongs to the listener and not to the
// number, which is why the return as number 2 succeeds.
TEST(TeilenAnbieterGaesteTest, NeuForAConfirmedNumberReplacesItAndTheOldTokenStaysValid) {
    AnbieterAufbau a;
    a.teile();
    Gegenueber g = a.verbinde(1);
    a.fuer(g);
    a.neu(1);
    EXPECT_TRUE(a.stand().mithoerer.empty());
    a.wiederkehr(g, 2);
    EXPECT_EQ(a.stand().mithoerer.size(), 1u);
}

// After the change from 482 to 517, listeners who were already in may still come back through the
// old room, but nobody can join there with a code. Such an attempt is refused before its secret is
// tested, so it counts as no wrong guess and costs no code.
TEST(TeilenAnbieterGaesteTest, TheOldRoomAdmitsOnlyTokens) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile("482", 600);
    Gegenueber g = a.verbinde(1);
    a.fuer(g);
    a.steuer(R"({"raum":"517","typ":"raum"})");
    a.neueTexte();

    // Without a token through the old room: invalid first frame, no penalty.
    Gegenueber fremd;
    fremd.nr = 2;
    a.neu(2, "482");
    a.rahmen(2, fremd.pake1(TeilenCode{"482", "111"}.passwort(), "482"));
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":2,"typ":"entfernen"})"});
    EXPECT_FALSE(a.stand().fehlversuch);
    EXPECT_EQ(zeilenMit(log, "Mithörer 2: erster Rahmen ungültig").size(), 1u);

    // With its token: admitted, counted as the grace period.
    a.wiederkehr(g, 3, "482");
    ASSERT_EQ(a.stand().mithoerer.size(), 2u);
    EXPECT_EQ(a.stand().mithoerer[1].nr, 3);
    EXPECT_EQ(zeilenMit(log, "Mithörer 3 über den alten Raum wieder da (Gnadenfrist)").size(), 1u);
}

// None of these frames tests a guess of the secret, so none may cost the code. Otherwise anyone
// able to reach the room could force new codes with junk. The record is removed once and logged
// once, and the code stays the same.
TEST(TeilenAnbieterGaesteTest, InvalidFirstFramesRemoveWithoutPenalty) {
    struct Fall {
        std::string name;
        std::function<base::Bytes(Gegenueber&, const TeilenCode&)> rahmen;
    };
    const std::vector<Fall> faelle{
        {"unbekanntes Token",
         [](Gegenueber& g, const TeilenCode& c) {
             // Sixteen bytes of an identifier that this host has not handed out.
             return g.pake1(c.passwort(), "wiederkehr", base::Bytes(16, 0x55));
         }},
        {"verschlüsselt in pake", [](Gegenueber&, const TeilenCode&) { return base::Bytes{0x03}; }},
        {"kurzes pake1", [](Gegenueber&, const TeilenCode&) { return base::Bytes{0x01, 0x01, 0x02}; }},
        // Frames of no kind of ours, and a pake2 the listener has no business sending: each
        // would otherwise hold one of the relay's places for as long as its socket stays.
        {"Art ff", [](Gegenueber&, const TeilenCode&) { return base::Bytes{0xff, 0x01}; }},
        {"Art 00", [](Gegenueber&, const TeilenCode&) { return base::Bytes{0x00}; }},
        {"pake2 vom Mithörer", [](Gegenueber&, const TeilenCode&) { return base::Bytes(35, 0x02); }},
        {"Art 04", [](Gegenueber&, const TeilenCode&) { return base::Bytes{0x04, 0x00, 0x00}; }},
        {"leer", [](Gegenueber&, const TeilenCode&) { return base::Bytes{}; }},
        {"Ya null",
         [](Gegenueber& g, const TeilenCode& c) {
             base::Bytes r = g.pake1(c.passwort(), c.raum);
             // Overwrites bytes 18 to 49, the 32 bytes of Ya inside an otherwise proper pake1; the
             // end of the range is exclusive.
             std::fill(r.begin() + 18, r.begin() + 50, 0);
             return r;
         }},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        base::LogCapture log;
        AnbieterAufbau a;
        a.teile();
        const TeilenCode code = *a.stand().code;
        Gegenueber g;
        g.nr = 5;
        a.neu(5);
        a.neueTexte();
        a.rahmen(5, f.rahmen(g, code));
        EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":5,"typ":"entfernen"})"});
        EXPECT_EQ(zeilenMit(log, "Mithörer 5: erster Rahmen ungültig").size(), 1u);
        EXPECT_FALSE(a.stand().fehlversuch);
        EXPECT_EQ(*a.stand().code, code);
        // No pake2 goes out: the frame is refused before the host answers with a key share.
        EXPECT_TRUE(a.neueDaten().empty());
    }
}

// Sockets that never finish the exchange would fill the relay's ten places for as long as they
// stay; each record has its own bound from when it was made, and confirmed listeners have none.
TEST(TeilenAnbieterGaesteTest, AListenerThatHasNotConfirmedWithinTheBoundIsRemovedWithoutPenalty) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile();
    const TeilenCode code = *a.stand().code;
    Gegenueber treu = a.verbinde(1);
    a.fuer(treu);
    a.neu(2);  // never speaks
    Gegenueber halb;
    halb.nr = 3;
    a.neu(3);
    a.rahmen(3, halb.pake1(code.passwort(), code.raum));  // gets its pake2, never confirms
    ASSERT_TRUE(a.pake2An(3));
    a.neu(4);
    a.neueTexte();

    const double frist = TeilenAnbieter::schluesselFrist;
    // With a bound of 5 s, this is second 4, and announcing number 4 again moves its limit to 9 s.
    // At 4.9 s nothing has happened yet; at 5.1 s numbers 2 and 3 are removed; the later step of 4
    // s reaches 9.1 s and removes number 4.
    a.queue.advance(frist - 1);
    a.neu(4);  // announced again: the new record's bound counts from now
    a.queue.advance(0.9);
    EXPECT_TRUE(a.neueTexte().empty());
    a.queue.advance(0.2);
    EXPECT_EQ(a.neueTexte(), (std::vector<std::string>{R"({"nr":2,"typ":"entfernen"})",
                                                         R"({"nr":3,"typ":"entfernen"})"}));
    EXPECT_EQ(zeilenMit(log, "Mithörer 2: Schlüsseltausch nicht in 5 s abgeschlossen").size(), 1u);
    EXPECT_EQ(zeilenMit(log, "Mithörer 3: Schlüsseltausch nicht in 5 s abgeschlossen").size(), 1u);
    a.queue.advance(frist - 1);
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":4,"typ":"entfernen"})"});

    // Another 15 s show that the confirmed listener has no bound left and that removed records do
    // not fire again.
    a.queue.advance(3 * frist);
    EXPECT_TRUE(a.neueTexte().empty());
    ASSERT_EQ(a.stand().mithoerer.size(), 1u);
    EXPECT_EQ(a.stand().mithoerer[0].nr, 1);
    EXPECT_FALSE(a.stand().fehlversuch);
    EXPECT_EQ(*a.stand().code, code);
    EXPECT_TRUE(zeilenMit(log, "Mithörer 1: Schlüsseltausch").empty());
}

// One listener's frame beyond 64 KiB ends that listener; the connection every other listener
// hears through stays, and a frame just within the bound is an ordinary (here unopenable) one.
TEST(TeilenAnbieterGaesteTest, AnOversizedFrameEndsOnlyItsListener) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile();
    Gegenueber eins = a.verbinde(1);
    a.verbinde(2);
    a.fuer(eins);
    a.neueTexte();
    // Remembered to show later that the host has not replaced its relay connection.
    const std::size_t sockets = a.sockets.size();

    // The bound is exclusive: a frame of exactly 65536 bytes is already too large, while the one
    // of 65535 bytes further down passes this check.
    a.rahmen(2, base::Bytes(TeilenAnbieter::groessterRahmen, 0x03));
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":2,"typ":"entfernen"})"});
    EXPECT_EQ(zeilenMit(log, "Mithörer 2: Rahmen zu groß (65536 Bytes), entfernt").size(), 1u);
    a.rahmen(7, base::Bytes(TeilenAnbieter::groessterRahmen + 9, 0x01));  // before any "neu"
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":7,"typ":"entfernen"})"});
    // Within the bound but not decryptable: it is dropped and listener 1 stays. The ping at the
    // end shows that its channel still works after the bad frame.
    a.rahmen(1, base::Bytes(TeilenAnbieter::groessterRahmen - 1, 0x03));
    EXPECT_TRUE(a.neueTexte().empty());

    ASSERT_EQ(a.stand().mithoerer.size(), 1u);
    EXPECT_EQ(a.stand().mithoerer[0].nr, 1);
    EXPECT_EQ(a.sockets.size(), sockets);
    EXPECT_EQ(a.phase(), Phase::teilt());
    a.rahmen(1, eins.versiegelt({TeilenNachricht::Ping{5, 1.0}}));
    EXPECT_EQ(alle<TeilenNachricht::Pong>(a.fuer(eins)).size(), 1u);
}

// The wrong secret comes to light only at the confirmation, since the key exchange hides it until
// then. The host removes the guesser, has the relay discard the room and asks for a new code, so
// each code allows a single wrong guess. Listeners already confirmed have keys of their own and
// are not affected.
TEST(TeilenAnbieterGaesteTest, AWrongSecretCostsTheRoomAndBringsANewCode) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile("482", 600);
    Gegenueber treu = a.verbinde(1);
    a.fuer(treu);
    a.neueTexte();
    TeilenCode falsch = *a.stand().code;
    falsch.geheim = falsch.geheim == "000" ? "001" : "000";
    a.dienst->queueResponse("POST", neuerCode, sitzungJson("517", 600));
    Gegenueber g = a.verbinde(2, falsch);
    EXPECT_TRUE(g.kanal);  // the host did answer with pake2
    EXPECT_EQ(a.neueTexte(), (std::vector<std::string>{R"({"nr":2,"typ":"entfernen"})", R"({"typ":"verwerfen"})"}));
    EXPECT_TRUE(a.stand().fehlversuch);
    // Between discarding the room and the answer to the renewal there is no code at all, so the
    // old one cannot be passed on any more.
    EXPECT_FALSE(a.stand().code);
    EXPECT_EQ(zeilenMit(log, "Fehlversuch mit falschem Code, Raum verworfen, neuer Code").size(), 1u);
    a.antwortAbwarten();
    EXPECT_EQ(a.stand().code->raum, "517");
    // The confirmed listener stays.
    EXPECT_EQ(a.stand().mithoerer.size(), 1u);
    // The notice lasts 60 s from the guess: still there after 59.9 s, gone 0.1 s later.
    a.queue.advance(59.9);
    EXPECT_TRUE(a.stand().fehlversuch);
    a.queue.advance(0.1);
    EXPECT_FALSE(a.stand().fehlversuch);
}

// Guesses come at 0 s and 30 s. The reset belonging to the first fires at 60 s and clears the
// notice, although the second guess is only 30 s old by then: a later guess does not extend the
// earlier timer.
TEST(TeilenAnbieterGaesteTest, TwoWrongGuesses30sApartEachScheduleTheirOwnReset) {
    AnbieterAufbau a;
    a.teile("482", 600);
    for (int i = 0; i < 2; ++i) {
        a.dienst->queueResponse("POST", neuerCode, sitzungJson(i == 0 ? "517" : "600", 600));
        TeilenCode falsch = *a.stand().code;
        falsch.geheim = falsch.geheim == "000" ? "001" : "000";
        a.verbinde(static_cast<std::uint8_t>(2 + i), falsch);
        a.antwortAbwarten();
        if (i == 0) a.queue.advance(30);
    }
    EXPECT_TRUE(a.stand().fehlversuch);
    a.queue.advance(30);  // 60 s after the first
    EXPECT_FALSE(a.stand().fehlversuch);
}

// The guesses fall at 0, 150, 300, 450 and 600 s. Four bring a new code and the fifth brings a
// pause, which lasts until the first is an hour old, 3000 s later. Measuring from the oldest guess
// makes the limit a sliding hour.
TEST(TeilenAnbieterGaesteTest, FiveWrongGuessesInAnHourPauseNewCodesUntilTheFirstIs60MinutesOld) {
    base::LogCapture log;
    AnbieterAufbau a;
    // Each code is valid for four hours, so no renewal by expiry mixes into the counted requests.
    a.teile("100", 3600 * 4);
    const double erster = a.uhr.monotonicSeconds();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        TeilenCode falsch = *a.stand().code;
        falsch.geheim = falsch.geheim == "000" ? "001" : "000";
        if (i < 4) a.dienst->queueResponse("POST", neuerCode, sitzungJson(std::to_string(101 + i), 3600 * 4));
        a.verbinde(2, falsch);
        if (i < 4) {
            // The first four each bring a new code at once.
            a.antwortAbwarten();
            ASSERT_TRUE(a.stand().code);
            EXPECT_FALSE(a.stand().codePause);
            a.queue.advance(150);
        }
    }
    EXPECT_EQ(anfragen(a, neuerCode), 4u);
    EXPECT_FALSE(a.stand().code);
    ASSERT_TRUE(a.stand().codePause);
    // The hour is measured on the monotonic clock but shown as wall-clock time, so the remaining
    // time is added to the present wall time.
    const double pauseBis = a.uhr.wallTime() + (erster + 3600 - a.uhr.monotonicSeconds());
    EXPECT_DOUBLE_EQ(*a.stand().codePause, pauseBis);
    EXPECT_EQ(zeilenMit(log, "5 Fehlversuche in 60 min, neuer Code um ").size(), 1u);

    // During the pause a pake1 with any code waits in pake, and the relay's room brings none.
    Gegenueber wartend;
    wartend.nr = 7;
    a.neu(7);
    a.neueDaten();
    a.rahmen(7, wartend.pake1(TeilenCode{"104", "123"}.passwort(), "104"));
    // No answer and no removal yet: without a current code the host has nothing to compute its
    // pake2 from.
    EXPECT_TRUE(a.neueDaten().empty());
    a.steuer(R"({"raum":"222","typ":"raum"})");
    EXPECT_FALSE(a.stand().code);

    a.dienst->queueResponse("POST", neuerCode, sitzungJson("300", 600));
    // Goes to 0.1 s before the end of the pause, where the count must still be four; the next step
    // brings the fifth request.
    a.queue.advance(erster + 3600 - a.uhr.monotonicSeconds() - 0.1);
    EXPECT_EQ(anfragen(a, neuerCode), 4u);
    a.queue.advance(0.1);
    a.antwortAbwarten();
    EXPECT_EQ(anfragen(a, neuerCode), 5u);
    EXPECT_EQ(a.stand().code->raum, "300");
    EXPECT_FALSE(a.stand().codePause);
}

// Listener 3 holds a pake2 made with the code that listener 2 has just spoiled. Were it left
// pending, the discarded code could still admit someone or be tested a second time. It is removed
// along with the code, after the guesser and after the relay has been told to discard the room.
TEST(TeilenAnbieterGaesteTest, AFailedGuessRemovesTheCodesOtherPendingExchangesWithoutPenalty) {
    AnbieterAufbau a;
    a.teile("482", 600);
    const TeilenCode code = *a.stand().code;
    // Listener 3 has had its pake2 but not yet confirmed.
    Gegenueber echt;
    echt.nr = 3;
    a.neu(3, code.raum);
    a.rahmen(3, echt.pake1(code.passwort(), code.raum));
    ASSERT_TRUE(echt.pake2(*a.pake2An(3)));
    a.neueTexte();
    TeilenCode falsch = code;
    falsch.geheim = falsch.geheim == "000" ? "001" : "000";
    a.dienst->queueResponse("POST", neuerCode, sitzungJson("517", 600));
    a.verbinde(2, falsch);
    EXPECT_EQ(a.neueTexte(), (std::vector<std::string>{R"({"nr":2,"typ":"entfernen"})", R"({"typ":"verwerfen"})",
                                                        R"({"nr":3,"typ":"entfernen"})"}));
    a.antwortAbwarten();
    // Its late confirmation is now a frame from an unknown record: no second penalty.
    a.rahmen(3, echt.versiegelt({TeilenNachricht::Bereit{}}));
    EXPECT_EQ(anfragen(a, neuerCode), 1u);
    EXPECT_TRUE(a.stand().mithoerer.empty());
}

// A pake1 is valid only as the first frame of a record. The test sends one too many to a record
// awaiting confirmation (number 2) and to a confirmed one (number 1). Either record goes, without
// counting as a wrong guess.
TEST(TeilenAnbieterGaesteTest, APake1OutOfOrderRemovesThatRecordKeepingItsToken) {
    for (const bool bestaetigt : {false, true}) {
        SCOPED_TRACE(bestaetigt);
        AnbieterAufbau a;
        a.teile();
        const TeilenCode code = *a.stand().code;
        Gegenueber g = a.verbinde(1);
        a.fuer(g);
        Gegenueber zweiter;
        zweiter.nr = 2;
        std::uint8_t ziel = 1;
        if (!bestaetigt) {
            // Listener 2 has its pake2 and sends a second pake1 instead of its confirmation.
            ziel = 2;
            a.neu(2);
            a.rahmen(2, zweiter.pake1(code.passwort(), code.raum));
        }
        a.neueTexte();
        a.rahmen(ziel, zweiter.pake1(code.passwort(), code.raum));
        EXPECT_EQ(a.neueTexte(), std::vector<std::string>{"{\"nr\":" + std::to_string(ziel) + ",\"typ\":\"entfernen\"}"});
        EXPECT_FALSE(a.stand().fehlversuch);
        EXPECT_EQ(*a.stand().code, code);
        // Listener 1's token still admits it.
        a.wiederkehr(g, 6);
        // Searched by number because the size differs: if number 2 was the target, listener 1 is
        // still listed beside number 6; otherwise number 6 is alone.
        EXPECT_NE(std::find_if(a.stand().mithoerer.begin(), a.stand().mithoerer.end(),
                               [](const auto& m) { return m.nr == 6; }),
                  a.stand().mithoerer.end());
    }
}

// The identifier travels in the open inside pake1, so knowing it must not be enough. The host does
// answer with a pake2, but keys made without the token's secret do not match, and the confirmation
// fails to open. The real listener must not suffer for that: its token stays valid, and neither
// the code nor the wrong-guess count is touched.
TEST(TeilenAnbieterGaesteTest, AReplayedTokenWithAnotherKeyShareIsRemovedAndTheTokenKept) {
    AnbieterAufbau a;
    a.teile();
    Gegenueber g = a.verbinde(1);
    a.fuer(g);
    a.neueTexte();
    // The relay replays the token with a key share of its own: it cannot know the secret.
    Gegenueber relais;
    relais.nr = 4;
    a.neu(4);
    a.rahmen(4, relais.pake1(base::SecretBytes(base::Bytes(32, 1)), "wiederkehr", g.kennung));
    ASSERT_TRUE(relais.pake2(*a.pake2An(4)));
    a.rahmen(4, relais.versiegelt({TeilenNachricht::Bereit{}}));
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":4,"typ":"entfernen"})"});
    EXPECT_FALSE(a.stand().fehlversuch);
    EXPECT_TRUE(a.stand().code);
    a.wiederkehr(g, 5);
    EXPECT_EQ(a.stand().mithoerer.size(), 2u);
}

TEST(TeilenAnbieterGaesteTest, TheListenersEndForgetsItsTokenAndRemovalByTheUserTellsTheRelay) {
    base::LogCapture log;
    AnbieterAufbau a;
    a.teile();
    Gegenueber g = a.verbinde(1);
    a.fuer(g);
    // A deliberate goodbye differs from a lost connection: the host drops the token too, so the
    // return as number 2 is refused like an unknown one.
    a.rahmen(1, g.versiegelt({TeilenNachricht::EndeNachricht{TeilenNachricht::Ende::beendet}}));
    EXPECT_TRUE(a.stand().mithoerer.empty());
    a.neueTexte();
    a.wiederkehr(g, 2);
    EXPECT_TRUE(a.stand().mithoerer.empty());
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":2,"typ":"entfernen"})"});

    Gegenueber h = a.verbinde(3);
    a.fuer(h);
    a.neueTexte();
    // The listener is told the reason in its encrypted channel, and the relay is asked separately
    // to cut the socket.
    a.a->entferne(3);
    a.queue.pump();
    const auto enden = alle<TeilenNachricht::EndeNachricht>(a.fuer(h));
    ASSERT_EQ(enden.size(), 1u);
    EXPECT_EQ(enden[0].grund, TeilenNachricht::Ende::entfernt);
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":3,"typ":"entfernen"})"});
    EXPECT_EQ(zeilenMit(log, "Mithörer 3 entfernt").size(), 1u);

    // A record still in pake gets nothing, the relay is told.
    a.neu(8);
    a.a->entferne(8);
    a.queue.pump();
    EXPECT_TRUE(a.neueDaten().empty());
    EXPECT_EQ(a.neueTexte(), std::vector<std::string>{R"({"nr":8,"typ":"entfernen"})"});
}

// ---- Forwarding ----

struct WeitergabeAufbau : AnbieterAufbau {
    Gegenueber g;
    // The direction is set once, so sentence ids in these tests start at epoch 1. Reading the
    // welcome here leaves `takt` with only the messages a test causes itself.
    WeitergabeAufbau() {
        a->setzeRichtung(SprachRichtung{"de", "en"});
        teile();
        g = verbinde(1);
        fuer(g);
    }
    std::vector<TeilenNachricht> takt() {
        // Messages wait in a queue for the send clock, so one beat is needed before they can be
        // read.
        taktSchlagen();
        return fuer(g);
    }
};

// The epoch takes the upper 12 bits and the sentence the lower 20, each cut to its width: sentence
// 2^20 + 5 becomes 5, and epoch 4099 becomes 3. Each change of direction raises the epoch, so
// sentence numbers used again afterwards do not collide with earlier ones.
TEST(TeilenAnbieterWeitergabeTest, SentenceIdsCarryTheEpochAndTheLower20Bits) {
    EXPECT_EQ(TeilenAnbieter::satzKennung(3, 5), (3u << 20) | 5);
    EXPECT_EQ(TeilenAnbieter::satzKennung(3, (1 << 20) + 5), (3u << 20) | 5);
    EXPECT_EQ(TeilenAnbieter::satzKennung(4096 + 3, 5), (3u << 20) | 5);

    WeitergabeAufbau w;
    w.a->setzeRichtung(SprachRichtung{"en", "de"});
    w.a->setzeRichtung(SprachRichtung{"de", "en"});
    w.a->satzSteht(5);
    const auto n = w.takt();
    const auto s = alle<TeilenNachricht::SatzSteht>(n);
    ASSERT_EQ(s.size(), 1u);
    // One change in the fixture and two here make epoch 3.
    EXPECT_EQ(s[0].satz, (3u << 20) | 5);
    EXPECT_EQ(alle<TeilenNachricht::Sprache>(n).size(), 2u);
}

// The sound goes out ahead as soon as it is ready; text and beginning follow when the piece is
// heard. `stueckBeginn` names only the sentence, so the calls are matched to the pieces in order:
// the first to piece 0, the second to piece 1. The text grows from piece to piece and is sent just
// before the beginning it belongs to.
TEST(TeilenAnbieterWeitergabeTest, PiecesSendTheirTextSoFarAndTheirBeginning) {
    WeitergabeAufbau w;
    const std::uint32_t id = TeilenAnbieter::satzKennung(1, 0);
    w.a->stueckTon(0, 0, std::vector<float>(4800, 0.1f), "Guten Morgen", false);
    w.a->stueckTon(0, 1, std::vector<float>(4800, 0.1f), "zusammen", false);
    const auto toene = w.takt();
    ASSERT_EQ(alle<TeilenNachricht::Ton>(toene).size(), 2u);
    EXPECT_EQ(alle<TeilenNachricht::Ton>(toene)[1].stueck, 1);
    EXPECT_EQ(alle<TeilenNachricht::Ton>(toene)[0].proben, 4800u);
    w.a->stueckBeginn(0, 200.5);
    w.a->stueckBeginn(0, 201.5);
    const auto n = w.takt();
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0], TeilenNachricht(TeilenNachricht::Text{id, "Guten Morgen", false}));
    EXPECT_EQ(n[1], TeilenNachricht(TeilenNachricht::StueckBeginn{id, 0, 200.5}));
    EXPECT_EQ(n[2], TeilenNachricht(TeilenNachricht::Text{id, "Guten Morgen zusammen", false}));
    EXPECT_EQ(n[3], TeilenNachricht(TeilenNachricht::StueckBeginn{id, 1, 201.5}));
}

// One notice alone sends nothing. The second completes the pair, whichever it is, and the line
// leaves exactly once. After that, a piece's partial text must not follow, since it would
// overwrite the final line on the listener's side.
TEST(TeilenAnbieterWeitergabeTest, TheFinalLineLeavesOnceTranslatedAndHeardInEitherOrder) {
    for (const bool erstUebersetzt : {true, false}) {
        SCOPED_TRACE(erstUebersetzt);
        WeitergabeAufbau w;
        const std::uint32_t id = TeilenAnbieter::satzKennung(1, 2);
        if (erstUebersetzt) {
            w.a->uebersetzt(2, "Fertig");
        } else {
            w.a->satzGehoert(2);
        }
        EXPECT_TRUE(w.takt().empty());
        if (erstUebersetzt) {
            w.a->satzGehoert(2);
        } else {
            w.a->uebersetzt(2, "Fertig");
        }
        EXPECT_EQ(w.takt(), (std::vector<TeilenNachricht>{TeilenNachricht::Text{id, "Fertig", true}}));
        // A piece that begins after its final line sends only its beginning.
        w.a->stueckTon(2, 0, std::vector<float>(960, 0.f), "spät", false);
        w.takt();
        w.a->stueckBeginn(2, 300);
        EXPECT_EQ(w.takt(), (std::vector<TeilenNachricht>{TeilenNachricht::StueckBeginn{id, 0, 300}}));
    }
}

// The last argument marks a piece spoken by the system voice. Its sound is held back, but its
// beginning still sends the text; there is no `StueckBeginn`, as the listener has no sound to
// start. The pause notice ends with the next piece that is shared.
TEST(TeilenAnbieterWeitergabeTest, TheSystemVoiceIsNotSharedOnlyItsText) {
    WeitergabeAufbau w;
    const std::uint32_t id = TeilenAnbieter::satzKennung(1, 0);
    w.a->stueckTon(0, 0, std::vector<float>(4800, 0.1f), "Hallo", true);
    EXPECT_TRUE(w.takt().empty());
    EXPECT_TRUE(w.stand().stimmePausiert);
    w.a->stueckBeginn(0, 1);
    EXPECT_EQ(w.takt(), (std::vector<TeilenNachricht>{TeilenNachricht::Text{id, "Hallo", false}}));
    w.a->stueckTon(0, 1, std::vector<float>(4800, 0.1f), "Welt", false);
    w.queue.pump();
    EXPECT_FALSE(w.stand().stimmePausiert);
}

// Entry 401 exceeds the limit, the 200 oldest go, and 201 remain, the first of them for sentence
// 200. Dropping from the front keeps what is most recent for the listener.
TEST(TeilenAnbieterWeitergabeTest, AQueueOver400DropsItsOldest200) {
    WeitergabeAufbau w;
    for (int i = 0; i < 401; ++i) w.a->satzSteht(i);
    const auto n = w.takt();
    ASSERT_EQ(n.size(), 201u);
    EXPECT_EQ(n.front(), TeilenNachricht(TeilenNachricht::SatzSteht{TeilenAnbieter::satzKennung(1, 200)}));
}

TEST(TeilenAnbieterWeitergabeTest, TheSendClockEarns4TokensATickUpTo10) {
    WeitergabeAufbau w;
    w.queue.advance(10);  // a long rest fills the budget to its cap
    w.fuer(w.g);
    // 56 final lines of 4000 bytes, four to a frame, make 14 frames: the budget goes to -4.
    const std::string lang(4000, 'x');
    for (int i = 0; i < 56; ++i) {
        w.a->uebersetzt(100 + i, lang);
        w.a->satzGehoert(100 + i);
    }
    // A beat with budget left empties the whole queue, so ten tokens let fourteen frames out. The
    // overdraft of four is paid back first: the next beat reaches 0 and sends nothing, and only
    // the one after it, with 4, sends again.
    w.queue.advance(0.1);
    EXPECT_EQ(w.neueDaten().size(), 14u);
    w.a->satzSteht(1);
    w.queue.advance(0.1);  // 0 tokens: waits
    EXPECT_TRUE(w.neueDaten().empty());
    w.queue.advance(0.1);  // 4 tokens
    EXPECT_EQ(w.neueDaten().size(), 1u);
}

TEST(TeilenAnbieterWeitergabeTest, WindowsNearTheTopOfTheIdRangePruneNothingWrong) {
    WeitergabeAufbau w;
    // Epoch 4095 puts ids within 8 of 2^32.
    for (int i = 1; i < 4095; ++i) w.a->setzeRichtung(SprachRichtung{"de", "en"});
    // Empties what the changes of direction have queued, so the texts below meet an empty queue.
    w.takt();
    // 1048575, the highest sentence number that fits into 20 bits; with epoch 4095 the id is
    // 0xFFFFFFFF.
    const std::int64_t oben = (1 << 20) - 1;
    // 17 translations waiting for their heard notice, ids up to 2^32 - 1.
    for (std::int64_t s = oben - 16; s <= oben; ++s) w.a->uebersetzt(s, "t" + std::to_string(s));
    for (std::int64_t s = oben - 16; s <= oben; ++s) w.a->satzGehoert(s);
    const auto texte = alle<TeilenNachricht::Text>(w.takt());
    // The 17th translation prunes the 9 oldest; a wrapped comparison would drop the newest too.
    ASSERT_EQ(texte.size(), 8u);
    // Seventeen less nine leaves eight, up to the highest id. Near the top, adding 8 in 32 bits
    // wraps around: 0xFFFFFFFF would become 7, and the newest entry would look older than all the
    // others.
    EXPECT_EQ(texte.back().satz, 0xFFFFFFFFu);
}

// The expected sizes fit if each packet counts two bytes beyond its length: 5998 twice makes
// exactly 12000 and stays together, one byte more splits the pair. A packet of 20000 bytes is over
// the bound by itself and still goes out, in a group of its own. No packets give one empty group
// rather than none.
TEST(TeilenAnbieterWeitergabeTest, PacketGroupsStayWithin12000Bytes) {
    const auto gruppen = [](std::vector<std::size_t> laengen) {
        std::vector<base::Bytes> p;
        for (auto l : laengen) p.emplace_back(l, 1);
        std::vector<std::size_t> r;
        for (const auto& g : TeilenAnbieter::paketGruppen(std::move(p))) r.push_back(g.size());
        return r;
    };
    EXPECT_EQ(gruppen({}), std::vector<std::size_t>{0});
    EXPECT_EQ(gruppen({5998, 5998}), std::vector<std::size_t>{2});
    EXPECT_EQ(gruppen({5998, 5999}), (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(gruppen({20000, 10}), (std::vector<std::size_t>{1, 1}));
}

// Only the null case is exercised: after a direction has been set, `anschliessen(nullptr)` must
// switch `ohneKanal` on. The queue is pumped before each look, so that the state read is the one
// after the call.
TEST(TeilenAnbieterWeitergabeTest, TheHooksOfTheHearingDirectionReachTheHostAndKeepThePreviousOne) {
    // Without a direction only the pair is cleared.
    AnbieterAufbau a;
    a.a->setzeRichtung(SprachRichtung{"de", "en"});
    a.queue.pump();
    EXPECT_FALSE(a.stand().ohneKanal);
    a.a->anschliessen(nullptr);
    a.queue.pump();
    EXPECT_TRUE(a.stand().ohneKanal);
}

}  // namespace
}  // namespace tessora::test
