// The relay connection's state machine over a scripted socket: back-off, give-up, final codes,
// counters and the log, driven by a manual clock.

#include "NorvKamera/sharing/TeilenVerbindung.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/ManualScheduler.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

// What one scripted socket was asked to do; the test fires its events.
struct Skript {
    // Held by shared_ptr from both the script and the SkriptSocket, so a test can still inspect
    // it, or fire its events, after the connection has let go of the socket. A geschlossen of -1
    // means schliessen was not called.
    struct Socket {
        std::string url;
        RelaisSocket::Ereignisse e;
        std::vector<std::string> texte;
        std::vector<base::Bytes> daten;
        // Completion callbacks of the data sends, at the same index as their bytes in daten. They
        // wait here until a test calls one with success or failure.
        std::vector<std::function<void(bool)>> fertig;
        int geschlossen = -1;
        bool abgebrochen = false;
    };
    std::vector<std::shared_ptr<Socket>> sockets;
    // Refuse every new socket at once (the relay is down).
    bool ablehnen = false;
};

// Records calls and does nothing by itself, apart from the refusal in oeffnen. It neither opens
// nor finishes a send until the test fires the event.
class SkriptSocket final : public RelaisSocket {
public:
    SkriptSocket(base::Scheduler& s, std::shared_ptr<Skript::Socket> z, bool ablehnen)
        : m_s(s), m_z(std::move(z)), m_ablehnen(ablehnen) {}
    void oeffnen(const std::string& url) override {
        m_z->url = url;
        if (m_ablehnen) {
            // The refusal is posted, not called from within oeffnen, so the connection hears of it
            // only when the queue runs. The task carries its own copy of the events and does not
            // depend on this socket still being there.
            auto e = m_z->e;
            m_s.post([e] { e.fehlgeschlagen(Fehler::abgelehnt); });
        }
    }
    void sendeText(const std::string& t) override { m_z->texte.push_back(t); }
    void sendeDaten(const base::Bytes& d, std::function<void(bool)> f) override {
        m_z->daten.push_back(d);
        m_z->fertig.push_back(std::move(f));
    }
    void schliessen(int code) override { m_z->geschlossen = code; }
    void abbrechen() override { m_z->abgebrochen = true; }

private:
    base::Scheduler& m_s;
    std::shared_ptr<Skript::Socket> m_z;
    bool m_ablehnen;
};

// Goes into the address below and is searched for in the log lines later, so it must be a text
// that would not occur there by chance.
const std::string token = "geheimes-token-4711";

// The order of the members matters: the queue is built on the clock, and v comes last, so it is
// destroyed before the things it was given. The callbacks capture this, so an Aufbau must stay
// where it was created.
struct Aufbau {
    base::ManualClock uhr;
    base::ManualScheduler queue{uhr, "teilen-test"};
    Skript skript;
    std::vector<std::string> ereignisse;
    std::shared_ptr<TeilenVerbindung> v;

    explicit Aufbau(bool neuverbinden = true) {
        v = TeilenVerbindung::erzeuge(
            queue, uhr, neuverbinden,
            [] { return std::optional<std::string>("ws://127.0.0.1:1/tessora/teilen/anbieter?token=" + token); },
            [this](base::Scheduler& s, RelaisSocket::Ereignisse e) {
                auto z = std::make_shared<Skript::Socket>();
                z->e = std::move(e);
                skript.sockets.push_back(z);
                // ablehnen is read anew for each socket, so it has to be set before the attempt it
                // should affect.
                return std::make_unique<SkriptSocket>(s, z, skript.ablehnen);
            });
        // Each callback becomes one line of text, so a test can compare the order of events as
        // well as their content.
        v->onVerbunden = [this](bool erstes) { ereignisse.push_back(erstes ? "verbunden erstes" : "verbunden"); };
        v->onEmpfang = [this](const TeilenVerbindung::Empfang& e) {
            if (auto* t = std::get_if<TeilenVerbindung::Text>(&e)) ereignisse.push_back("text " + t->text);
            if (auto* d = std::get_if<TeilenVerbindung::Daten>(&e)) ereignisse.push_back("daten " + std::to_string(d->bytes.size()));
        };
        v->onAbriss = [this](std::optional<RelaisSocket::Fehler> f) {
            ereignisse.push_back(std::string("abriss ") + (f ? describe(*f) : "nil"));
        };
        v->onAufgegeben = [this] { ereignisse.push_back("aufgegeben"); };
        v->onGeschlossen = [this](int code) { ereignisse.push_back("geschlossen " + std::to_string(code)); };
    }
    // Needs at least one socket, so verbinden and a pump come first. After a retry it means the
    // new socket; hold sockets[n] to keep hold of an older one.
    Skript::Socket& letzter() { return *skript.sockets.back(); }
    void oeffne() {
        letzter().e.geoeffnet();
        // The event alone is not enough: the connection handles it on the queue, so the queue must
        // run before a test looks at the result.
        queue.pump();
    }
};

// The waits are 0.5, 1, 2, 4 and then 8 s each, which add up to 0.5, 1.5, 3.5, 7.5, 15.5, 23.5 and
// so on. After the attempt at 55.5 s the next would fall at 63.5 s, past the limit, so the series
// ends at 60 s without it.
TEST(TeilenVerbindungTest, ARelayDownFromTheStartIsRetriedOnTheBackoffAndGivenUpAt60s) {
    Aufbau a;
    a.skript.ablehnen = true;
    const double start = a.uhr.bootSeconds();
    std::vector<double> versuche;
    a.v->verbinden();
    a.queue.pump();
    // Jumps from one due time to the next instead of stepping evenly, so the attempt times come
    // out exact. The bound of 200 keeps an endless series from hanging the test.
    for (int i = 0; i < 200 && !a.v->beendet(); ++i) {
        const std::size_t vorher = a.skript.sockets.size();
        const double due = a.queue.nextDue();
        if (due < 0) break;
        a.queue.advance(due - a.uhr.monotonicSeconds());
        // Not every due task is an attempt, so a time is noted only if a socket was added. The
        // very first attempt ran before the loop and is not in the list.
        if (a.skript.sockets.size() > vorher) versuche.push_back(a.uhr.bootSeconds() - start);
    }
    EXPECT_EQ(versuche, (std::vector<double>{0.5, 1.5, 3.5, 7.5, 15.5, 23.5, 31.5, 39.5, 47.5, 55.5}));
    // No drop is reported, as the connection was never open.
    EXPECT_EQ(a.ereignisse, std::vector<std::string>{"aufgegeben"});
    EXPECT_DOUBLE_EQ(a.uhr.bootSeconds() - start, 60.0);
    EXPECT_TRUE(a.v->beendet());
    EXPECT_EQ(a.queue.pendingDelayed(), 0u);
}

// The series counts boot time: a wall clock set back or forth changes nothing, sleep counts.
TEST(TeilenVerbindungTest, WallClockStepsDoNotMoveTheGiveUp) {
    Aufbau a;
    a.skript.ablehnen = true;
    a.v->verbinden();
    a.queue.pump();
    a.uhr.setWallTime(1'000'000'000);
    a.queue.advance(30);
    EXPECT_FALSE(a.v->beendet());
    a.uhr.setWallTime(2'000'000'000);
    // 30 + 29.9 = 59.9 s is just under the limit; the next 0.2 s cross it, whatever the wall clock
    // was set to in between.
    a.queue.advance(29.9);
    EXPECT_FALSE(a.v->beendet());
    a.queue.advance(0.2);
    EXPECT_TRUE(a.v->beendet());

    Aufbau b;
    b.skript.ablehnen = true;
    b.v->verbinden();
    b.queue.pump();
    // Only half a second passes awake, but the 61 s of sleep count, so the retry timer finds the
    // limit exceeded and gives up.
    b.uhr.sleep(61);
    b.queue.advance(0.5);
    EXPECT_EQ(b.ereignisse, std::vector<std::string>{"aufgegeben"});
}

TEST(TeilenVerbindungTest, ADropWhileConnectedReportsOnceAndAReopeningResetsTheBackoff) {
    Aufbau a;
    a.v->verbinden();
    a.queue.pump();
    a.oeffne();
    a.queue.advance(10);
    a.letzter().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue.pump();
    EXPECT_TRUE(a.skript.sockets[0]->abgebrochen);
    EXPECT_EQ(a.ereignisse, (std::vector<std::string>{"verbunden erstes", "abriss Verbindung unterbrochen"}));
    // The retry fails while connecting: no second report.
    a.queue.advance(0.5);
    // The first wait of the series was 0.5 s; the refusal below makes the next one 1.0 s.
    ASSERT_EQ(a.skript.sockets.size(), 2u);
    a.letzter().e.fehlgeschlagen(RelaisSocket::Fehler::abgelehnt);
    a.queue.pump();
    a.queue.advance(1.0);
    ASSERT_EQ(a.skript.sockets.size(), 3u);
    a.oeffne();
    // Without "erstes": the connection had been open before, and that is remembered across the
    // drop.
    EXPECT_EQ(a.ereignisse.back(), "verbunden");
    // A new series starts at 0.5 s again.
    a.letzter().e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue.pump();
    // 0.49 s and then 0.02 s enclose the 0.5 s mark. Had the old series gone on, the wait would be
    // longer and the fourth socket would be missing.
    a.queue.advance(0.49);
    EXPECT_EQ(a.skript.sockets.size(), 3u);
    a.queue.advance(0.02);
    EXPECT_EQ(a.skript.sockets.size(), 4u);
    // Two drops while open, two reports; the refused retry between them added none.
    EXPECT_EQ(std::count(a.ereignisse.begin(), a.ereignisse.end(), "abriss Verbindung unterbrochen"), 2);
}

// A code is final only if it is in endgueltig and came from the other side. If either is missing,
// the close counts as a drop, reported with nil because there is no socket error behind it.
TEST(TeilenVerbindungTest, AFinalCloseCodeEndsTheConnectionAndOnlyThen) {
    struct Fall {
        std::set<int> endgueltig;
        int code;
        bool vomGegenueber;
        std::vector<std::string> erwartet;
    };
    const std::vector<Fall> faelle{
        {{4429, 1009}, 4429, true, {"verbunden erstes", "geschlossen 4429"}},
        {{4429, 1009}, 1009, true, {"verbunden erstes", "geschlossen 1009"}},
        // A 1009 our own socket made is no word of the relay's: an ordinary drop.
        {{4429, 1009}, 1009, false, {"verbunden erstes", "abriss nil"}},
        {{}, 4429, true, {"verbunden erstes", "abriss nil"}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.code);
        Aufbau a;
        a.v->endgueltig = f.endgueltig;
        a.v->verbinden();
        a.queue.pump();
        a.oeffne();
        a.letzter().e.geschlossen(f.code, f.vomGegenueber);
        a.queue.pump();
        // The close is confirmed 0.3 s later.
        EXPECT_EQ(a.ereignisse.size(), 1u);
        a.queue.advance(0.3);
        EXPECT_EQ(a.ereignisse, f.erwartet);
        // Far longer than any wait or the 60 s limit. In the two drop cases the scripted retry
        // socket neither opens nor fails, so no event is added there either.
        a.queue.advance(120);
        EXPECT_EQ(a.ereignisse, f.erwartet) << "nothing after the final code";
    }
}

// zuGross is a failure seen by our own socket, not a close code from the relay. It therefore leads
// to a retry after 0.5 s even though 1009 is among the final codes.
TEST(TeilenVerbindungTest, AnOversizedMessageIsADropCountedAsTooLarge) {
    Aufbau a;
    a.v->endgueltig = {4429, 1009};
    a.v->verbinden();
    a.queue.pump();
    a.oeffne();
    a.letzter().e.fehlgeschlagen(RelaisSocket::Fehler::zuGross);
    a.queue.pump();
    EXPECT_EQ(a.v->verworfen().zuGross, 1);
    EXPECT_EQ(a.ereignisse.back(), "abriss Nachricht zu groß");
    a.queue.advance(0.5);
    EXPECT_EQ(a.skript.sockets.size(), 2u);
}

// The refused first attempt leaves the connection waiting for its retry. After schliessen, 120 s
// cover both that retry and the 60 s limit: no second socket appears and aufgegeben is not
// reported.
TEST(TeilenVerbindungTest, ClosingDuringAWaitLeavesNothingBehind) {
    Aufbau a;
    a.skript.ablehnen = true;
    a.v->verbinden();
    a.queue.pump();
    a.v->schliessen();
    a.queue.advance(120);
    EXPECT_TRUE(a.ereignisse.empty());
    EXPECT_EQ(a.skript.sockets.size(), 1u);
}

// What is sent before the opening is dropped, not kept for later. That is why one text and one
// data message are found on the socket afterwards, although two of each were handed over.
TEST(TeilenVerbindungTest, SendsCountOnlyWhileOpen) {
    Aufbau a;
    a.v->verbinden();
    a.queue.pump();
    a.v->sendeText("{\"typ\":\"ende\"}");
    a.v->sendeDaten(base::Bytes(100, 1));
    EXPECT_EQ(a.v->rahmenGesendet(), 0);
    EXPECT_TRUE(a.letzter().texte.empty());
    a.oeffne();
    a.v->sendeText("{\"typ\":\"ende\"}");
    a.v->sendeDaten(base::Bytes(100, 1));
    // Text and data both count as frames, which makes 2, but the bytes are those of the data
    // message alone: 100, without the length of the text.
    EXPECT_EQ(a.v->bytesGesendet(), 100);
    EXPECT_EQ(a.v->rahmenGesendet(), 2);
    EXPECT_EQ(a.letzter().texte.size(), 1u);
    ASSERT_EQ(a.letzter().daten.size(), 1u);
    // Messages go to the owner; a failed send is a drop.
    a.letzter().e.text("hallo");
    a.letzter().e.daten(base::Bytes(3, 0));
    a.letzter().fertig[0](false);
    a.queue.pump();
    EXPECT_EQ(a.ereignisse, (std::vector<std::string>{"verbunden erstes", "text hallo", "daten 3",
                                                      "abriss Verbindung unterbrochen"}));
}

TEST(TeilenVerbindungTest, EventsOfAnEarlierSocketAreIgnored) {
    Aufbau a;
    a.v->verbinden();
    a.queue.pump();
    a.oeffne();
    // Keeps the first socket's record, as letzter() means the second one from the retry on.
    auto alt = a.skript.sockets[0];
    alt->e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue.pump();
    a.queue.advance(0.5);
    ASSERT_EQ(a.skript.sockets.size(), 2u);
    const auto vorher = a.ereignisse;
    // Any of these would show if it were taken: the text as a message, the opening as "verbunden",
    // the failure as a drop. The second socket is still connecting, so a late opening must not be
    // credited to it.
    alt->e.text("spaet");
    alt->e.geoeffnet();
    alt->e.fehlgeschlagen(RelaisSocket::Fehler::verbindungWeg);
    a.queue.advance(1);
    EXPECT_EQ(a.ereignisse, vorher);
}

// With reconnecting off, a drop goes straight to aufgegeben and no abriss is reported before it.
TEST(TeilenVerbindungTest, WithoutReconnectingADropGivesUpAndWithoutAddressToo) {
    Aufbau a(false);
    a.v->verbinden();
    a.queue.pump();
    a.oeffne();
    a.letzter().e.fehlgeschlagen(RelaisSocket::Fehler::tls);
    a.queue.pump();
    EXPECT_EQ(a.ereignisse, (std::vector<std::string>{"verbunden erstes", "aufgegeben"}));

    base::LogCapture log;
    base::ManualClock uhr;
    base::ManualScheduler q(uhr);
    bool aufgegeben = false;
    // The socket factory can be null here because without an address the connection gives up
    // before it needs one. It does so within verbinden itself, so the queue is not pumped.
    auto v = TeilenVerbindung::erzeuge(q, uhr, true, [] { return std::nullopt; }, nullptr);
    v->onAufgegeben = [&] { aufgegeben = true; };
    v->verbinden();
    EXPECT_TRUE(aufgegeben);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error teilen Teilen: keine Adresse"});
}

// The address carries the session token; neither it nor the URL may reach the log.
TEST(TeilenVerbindungTest, NoLogLineCarriesTheAddressOrItsToken) {
    // Declared outside the blocks, so it also catches what is logged while the connections are
    // torn down, and the lines are read after both are gone.
    base::LogCapture log;
    {
        Aufbau a;
        a.v->endgueltig = {4429};
        a.v->verbinden();
        a.queue.pump();
        a.oeffne();
        // In each round the 20 s are ample for the first retry after 0.5 s. The new socket then
        // waits to be opened, which ends the series, so the limit of 60 s is not reached.
        for (auto f : {RelaisSocket::Fehler::tls, RelaisSocket::Fehler::zeitueberschreitung,
                       RelaisSocket::Fehler::zuGross, RelaisSocket::Fehler::anderer}) {
            a.letzter().e.fehlgeschlagen(f);
            a.queue.advance(20);
            a.oeffne();
        }
        // 4000 is not in endgueltig, so it is a drop. The first 0.5 s let the 0.3 s confirmation
        // pass, the 20 s after it cover the retry.
        a.letzter().e.geschlossen(4000, true);
        a.queue.advance(0.5);
        a.queue.advance(20);
        a.oeffne();
        a.letzter().e.geschlossen(4429, true);
        a.queue.advance(1);
        EXPECT_EQ(a.ereignisse.back(), "geschlossen 4429");
    }
    {
        // A refusal without reconnecting takes a different path, which logs the line "Verbindung
        // zu" looked for below.
        Aufbau b(false);
        b.v->verbinden();
        b.queue.pump();
        b.letzter().e.fehlgeschlagen(RelaisSocket::Fehler::abgelehnt);
        b.queue.pump();
    }
    const auto lines = log.lines();
    // With no lines at all the loop would pass without having checked anything. The expected lines
    // at the end likewise prove that the paths of interest did log.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
        EXPECT_EQ(line.find("ws://"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "notice teilen Teilen: Relay schließt mit 4000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "notice teilen Teilen: Verbindung zu (Verbindung abgelehnt)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice teilen Teilen: Verbindung weg seit 0.0 s, neuer Versuch in 0.5 s"),
              lines.end());
}

// The address reaches the socket unchanged, token included. Having a socket is not yet being
// connected: aufgebaut turns true only with the opened event.
TEST(TeilenVerbindungTest, TheFirstOpeningIsReportedAsFirst) {
    Aufbau a;
    a.v->verbinden();
    a.queue.pump();
    EXPECT_EQ(a.letzter().url, "ws://127.0.0.1:1/tessora/teilen/anbieter?token=" + token);
    EXPECT_FALSE(a.v->aufgebaut());
    a.oeffne();
    EXPECT_TRUE(a.v->aufgebaut());
    EXPECT_EQ(a.ereignisse, std::vector<std::string>{"verbunden erstes"});
}

}  // namespace
}  // namespace tessora

namespace tessora {
namespace {

// The session token travels to this address: only https counts, or http to this machine.
TEST(StandardBasisTest, TakesOnlyEncryptedOrLoopbackRelays) {
    struct Fall {
        std::string wert;
        bool genommen;
        std::string schema;  // logged when refused
    };
    const std::vector<Fall> faelle{
        {"https://relay.example/tessora/teilen", true, ""},
        {"http://127.0.0.1:4000/tessora/teilen", true, ""},
        {"http://127.8.9.10/x", true, ""},
        {"http://[::1]:4000/x", true, ""},
        {"http://localhost:4000/x", true, ""},
        {"http://relay.example/x", false, "http"},
        {"http://128.0.0.1/x", false, "http"},
        {"wss://relay.example/x", false, "wss"},
        {"ftp://relay.example/x", false, "ftp"},
        {"relay.example", false, ""},
        {"kein url %%", false, ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wert);
        // A new capture for each case, so the exact comparison sees this case's lines alone.
        base::LogCapture log;
        auto defaults = base::UserDefaults::inMemory();
        ASSERT_TRUE(defaults.set("TeilenRelay", base::DefaultsValue(f.wert)));
        const std::string basis = standardBasis(defaults);
        if (f.genommen) {
            EXPECT_EQ(basis, f.wert);
            EXPECT_TRUE(log.lines().empty());
        } else {
            // A refused setting falls back to the built-in address. The log names its scheme but
            // not the value itself.
            EXPECT_EQ(basis, eingebauteBasis());
            EXPECT_EQ(log.lines(), std::vector<std::string>{"notice teilen TeilenRelay nicht übernommen: " + f.schema});
        }
    }
    // With nothing set, the built-in address applies; it is written out here so that a change to
    // it is noticed.
    auto leer = base::UserDefaults::inMemory();
    EXPECT_EQ(standardBasis(leer), "https://teilen.tessora.invalid/tessora/teilen");
}

}  // namespace
}  // namespace tessora
