// The Qt relay socket and the relay connection against teilen-relay on 127.0.0.1, plain and over
// TLS: frames both ways, the host side's number prefix, final codes, oversized messages and
// the log. Waits are generous bounds for a loaded machine, never measurements.

#include "NorvKamera/sharing/QtRelaisSocket.h"

#include <QByteArray>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
// Goes to the relay on its command line and into the host's address. The log checks below search
// for it, so it must be a text that would not turn up by chance.
const std::string token = "relais-test-token-0815";

// One teilen-relay child for a test.
class Relais {
public:
    // Starts the relay and reads what it prints: first its base address, then with TLS the path of
    // its CA certificate. Port 0 lets the system pick a free port, so tests do not collide.
    explicit Relais(bool tls = false) {
        test::qtTestApp();
        QStringList args{"--port", "0", "--token", QString::fromStdString(token)};
        if (tls) args << "--tls";
        m_p.setProgram(QStringLiteral(TESSORA_BINARY_DIR "/tools/teilen-relay"));
        m_p.setArguments(args);
        m_p.start();
        EXPECT_TRUE(m_p.waitForStarted(10000));
        const QString erste = zeile();
        EXPECT_TRUE(erste.startsWith("teilen-relay: ")) << erste.toStdString();
        // Cuts off the 14 characters of "teilen-relay: ", so the address remains.
        basis = erste.mid(14).toStdString();
        if (tls) ca = zeile().mid(3).toStdString();
        const auto b = QString::fromStdString(basis);
        port = static_cast<quint16>(b.section(':', 2).section('/', 0, 0).toUInt());
    }
    // Waits after the kill, so the child has ended before its QProcess is destroyed.
    ~Relais() {
        m_p.kill();
        m_p.waitForFinished(5000);
    }

    // POST to the relay's port; the reply's status and body.
    std::pair<int, std::string> post(const std::string& pfad, const std::string& body = {}) {
        QSslSocket s;
        if (ca.empty()) {
            s.connectToHost(QStringLiteral("127.0.0.1"), port);
            EXPECT_TRUE(s.waitForConnected(5000));
        } else {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // Replaces the default authorities for this one socket, so the relay's own certificate
            // is accepted.
            tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(ca)));
            s.setSslConfiguration(tls);
            s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            EXPECT_TRUE(s.waitForEncrypted(5000));
        }
        s.write(QByteArray::fromStdString("POST " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body));
        QByteArray antwort;
        while (s.waitForReadyRead(5000)) antwort += s.readAll();
        // The loop ends when the relay closes or stays silent for 5 s; this picks up what is still
        // buffered.
        antwort += s.readAll();
        // "HTTP/1.1 " is nine characters, so the status stands at 9 to 11. Without a reply the
        // result is 0, which fails the callers' check for 200.
        const int status = antwort.mid(9, 3).toInt();
        return {status, antwort.mid(antwort.indexOf("\r\n\r\n") + 4).toStdString()};
    }

    // Opens a session and returns the name of its room, which listeners put into their address. A
    // JSON object without "raum" gives an empty name.
    std::string raum() {
        const auto [status, body] = post("/tessora/teilen/sitzung", R"({"geraet":"test","produkt":"tessora"})");
        EXPECT_EQ(status, 200);
        return nlohmann::json::parse(body, nullptr, false).value("raum", "");
    }

    std::string basis;
    // Empty for a plain relay; post decides by this whether to encrypt.
    std::string ca;
    quint16 port = 0;

private:
    // Waits up to 10 s for each piece of output until a whole line is there. On a timeout it
    // returns what has come, possibly nothing, and the constructor's check of the first line then
    // fails.
    QString zeile() {
        while (!m_p.canReadLine()) {
            if (!m_p.waitForReadyRead(10000)) break;
        }
        return QString::fromUtf8(m_p.readLine()).trimmed();
    }
    QProcess m_p;
};

// One relay connection with what it reported.
struct Ende {
    // Queue and clock are handed to the connection, so they are declared before it and outlive
    // this struct's hold on it.
    base::MainQueue queue;
    base::SystemClock uhr;
    // Each callback adds one text in the order it happens, so a test can compare the whole course
    // of a connection and notice an extra reconnect too.
    std::vector<std::string> ereignisse;
    std::vector<base::Bytes> daten;
    std::vector<std::string> texte;
    std::shared_ptr<TeilenVerbindung> v;

    // Gives the connection the same address on each attempt. With neuverbinden off, a failed
    // attempt ends it instead of leading to the next one.
    Ende(std::string adresse, QtRelaisSocket::Optionen optionen, bool neuverbinden = true) {
        v = TeilenVerbindung::erzeuge(queue, uhr, neuverbinden, [adresse] { return std::optional(adresse); },
                                      QtRelaisSocket::fabrik(optionen));
        // The first connection and a later one get different texts. hat compares whole texts, so
        // waiting for "verbunden" means waiting for a reconnect.
        v->onVerbunden = [this](bool erstes) { ereignisse.push_back(erstes ? "verbunden erstes" : "verbunden"); };
        v->onEmpfang = [this](const TeilenVerbindung::Empfang& e) {
            if (auto* t = std::get_if<TeilenVerbindung::Text>(&e)) texte.push_back(t->text);
            if (auto* d = std::get_if<TeilenVerbindung::Daten>(&e)) daten.push_back(d->bytes);
        };
        v->onAbriss = [this](std::optional<RelaisSocket::Fehler> f) {
            ereignisse.push_back(std::string("abriss ") + (f ? describe(*f) : "nil"));
        };
        v->onAufgegeben = [this] { ereignisse.push_back("aufgegeben"); };
        v->onGeschlossen = [this](int code) { ereignisse.push_back("geschlossen " + std::to_string(code)); };
    }
    ~Ende() {
        // A connection that has already ended by itself is not closed again.
        if (!v->beendet()) v->schliessen();
    }
    bool hat(const std::string& e) const { return std::find(ereignisse.begin(), ereignisse.end(), e) != ereignisse.end(); }
};

std::string ws(const std::string& basis, const std::string& pfad) {
    const bool tls = basis.rfind("https", 0) == 0;
    return (tls ? "wss" : "ws") + basis.substr(tls ? 5 : 4) + pfad;
}

bool enthaelt(const std::vector<std::string>& texte, const std::string& teil) {
    return std::any_of(texte.begin(), texte.end(), [&](const std::string& t) { return t.find(teil) != std::string::npos; });
}

// A listener in the room, as the listener side sets it up, once its socket stands.
std::unique_ptr<Ende> hoererIn(Relais& relais, const std::string& raum) {
    // Lives on the heap because the callbacks hold its this pointer, so it must keep its place
    // when it is returned.
    auto hoerer = std::make_unique<Ende>(ws(relais.basis, "/hoeren/" + raum), QtRelaisSocket::Optionen{});
    // Close codes after which the listener ends instead of reconnecting. They are set before it
    // connects.
    hoerer->v->endgueltig = {4429, 1009};
    hoerer->v->verbinden();
    EXPECT_TRUE(test::pumpUntil([&] { return hoerer->hat("verbunden erstes"); }, 10s));
    return hoerer;
}

TEST(QtRelaisSocketTest, CarriesTextAndFramesBothWaysWithTheHostsNumberPrefix) {
    base::LogCapture log;
    Relais relais;
    const std::string raum = relais.raum();
    Ende anbieter(ws(relais.basis, "/anbieter?token=" + token), {});
    anbieter.v->verbinden();
    ASSERT_TRUE(test::pumpUntil([&] { return anbieter.hat("verbunden erstes"); }, 10s));

    Ende hoerer(ws(relais.basis, "/hoeren/" + raum), {});
    hoerer.v->endgueltig = {4429, 1009};
    hoerer.v->verbinden();
    // Waits for both sides, since the listener's connection and the host's notice arrive on
    // different sockets in no fixed order.
    ASSERT_TRUE(test::pumpUntil([&] { return hoerer.hat("verbunden erstes") && enthaelt(anbieter.texte, "\"neu\""); }, 10s));
    EXPECT_EQ(anbieter.texte.back(), R"({"nr":1,"raum":")" + raum + R"(","typ":"neu"})");

    hoerer.v->sendeDaten(base::Bytes{1, 1, 2, 3});
    ASSERT_TRUE(test::pumpUntil([&] { return !anbieter.daten.empty(); }, 10s));
    // The relay has put the listener's number, 1, in front of the four bytes it sent.
    EXPECT_EQ(anbieter.daten[0], (base::Bytes{1, 1, 1, 2, 3}));
    // The other way round, the first byte names the listener: the relay takes the 1 off, and
    // listener 1 receives {2, 1, 9}.
    anbieter.v->sendeDaten(base::Bytes{1, 2, 1, 9});
    ASSERT_TRUE(test::pumpUntil([&] { return !hoerer.daten.empty(); }, 10s));
    EXPECT_EQ(hoerer.daten[0], (base::Bytes{2, 1, 9}));
    // Counts the host's four bytes with the number prefix, although three reach the listener.
    EXPECT_EQ(anbieter.v->bytesGesendet(), 4);
    EXPECT_EQ(hoerer.v->rahmenGesendet(), 1);

    // The host ends the session: the listener hears why and is closed, an ordinary drop.
    anbieter.v->sendeText(R"({"typ":"ende"})");
    ASSERT_TRUE(test::pumpUntil([&] { return enthaelt(hoerer.texte, "anbieter"); }, 10s));
    EXPECT_EQ(hoerer.texte.back(), R"({"grund":"anbieter","typ":"ende"})");
    // The token is part of the host's address, so any log line that quoted the address would give
    // it away.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(QtRelaisSocketTest, A4429OnAListenerIsFinal) {
    Relais relais;
    auto zeiger = hoererIn(relais, relais.raum());
    Ende& hoerer = *zeiger;
    EXPECT_EQ(relais.post("/_test/schliessen?nr=1&code=4429").first, 200);
    ASSERT_TRUE(test::pumpUntil([&] { return hoerer.v->beendet(); }, 10s));
    // The exact list also proves that no reconnect followed the final code.
    EXPECT_EQ(hoerer.ereignisse, (std::vector<std::string>{"verbunden erstes", "geschlossen 4429"}));
}

// Qt closes with 1009 by itself when a message passes 64 KiB; that used to end listening as if
// the relay had refused our frames.
TEST(QtRelaisSocketTest, AnOversizedMessageIsADropAndOnlyTheRelays1009IsFinal) {
    base::LogCapture log;
    Relais relais;
    auto zeiger = hoererIn(relais, relais.raum());
    Ende& hoerer = *zeiger;
    EXPECT_EQ(relais.post("/_test/gross?nr=1&bytes=70000").first, 200);
    // Waits for the second connection, with a longer bound because the drop and the new attempt
    // both have to happen first.
    ASSERT_TRUE(test::pumpUntil([&] { return hoerer.hat("verbunden"); }, 20s));
    EXPECT_EQ(hoerer.ereignisse,
              (std::vector<std::string>{"verbunden erstes", "abriss Nachricht zu groß", "verbunden"}));
    // The dropped message is also counted, so it can be told from a plain loss of the connection.
    EXPECT_EQ(hoerer.v->verworfen().zuGross, 1);

    EXPECT_EQ(relais.post("/_test/schliessen?nr=1&code=1009").first, 200);
    ASSERT_TRUE(test::pumpUntil([&] { return hoerer.v->beendet(); }, 10s));
    EXPECT_EQ(hoerer.ereignisse.back(), "geschlossen 1009");
    // First connection, drop, reconnect, final close: nothing else was reported in between.
    EXPECT_EQ(hoerer.ereignisse.size(), 4u);
    // Neither the relay's address nor the room's path may reach the log.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
        EXPECT_EQ(line.find("hoeren/"), std::string::npos) << line;
    }
}

// The host's one connection carries every listener: a frame too large for us must arrive whole,
// so the host can refuse its sender, and must not end the connection. The relay itself closes
// (1009) a listener whose frame cannot reach the host within 64 KiB.
TEST(QtRelaisSocketTest, TheHostsConnectionTakesAnOversizedFrameAndTheRelayClosesItsListener) {
    Relais relais;
    const std::string raum = relais.raum();
    Ende anbieter(ws(relais.basis, "/anbieter?token=" + token),
                  {.groessteNachricht = QtRelaisSocket::anbieterPuffer});
    anbieter.v->verbinden();
    ASSERT_TRUE(test::pumpUntil([&] { return anbieter.hat("verbunden erstes"); }, 10s));
    // Here nr names the host's own connection instead of a listener's number.
    EXPECT_EQ(relais.post("/_test/gross?nr=anbieter&bytes=70000").first, 200);
    ASSERT_TRUE(test::pumpUntil([&] { return !anbieter.daten.empty(); }, 10s));
    EXPECT_EQ(anbieter.daten[0].size(), 70000u);

    Ende hoerer(ws(relais.basis, "/hoeren/" + raum), {});
    hoerer.v->endgueltig = {4429, 1009};
    hoerer.v->verbinden();
    ASSERT_TRUE(test::pumpUntil([&] { return hoerer.hat("verbunden erstes"); }, 10s));
    // Whether the listener reads the 1009 before the relay's socket goes is up to the timing;
    // what counts is that the frame went no further and the listener's place was freed.
    hoerer.v->sendeDaten(base::Bytes(QtRelaisSocket::groessteNachricht, 0x03));
    ASSERT_TRUE(test::pumpUntil([&] { return enthaelt(anbieter.texte, "\"weg\""); }, 10s));
    // Still just the 70000 bytes from before; the listener's frame, one byte longer with its
    // number in front, was not passed on.
    EXPECT_EQ(anbieter.daten.size(), 1u);
    // The host's connection came through both oversized frames without a drop.
    EXPECT_EQ(anbieter.ereignisse, std::vector<std::string>{"verbunden erstes"});
}

TEST(QtRelaisSocketTest, ADroppedConnectionCarriesNoCloseCode) {
    base::LogCapture log;
    Relais relais;
    Ende anbieter(ws(relais.basis, "/anbieter?token=" + token), {});
    relais.raum();
    anbieter.v->verbinden();
    ASSERT_TRUE(test::pumpUntil([&] { return anbieter.hat("verbunden erstes"); }, 10s));
    EXPECT_EQ(relais.post("/_test/trennen?nr=anbieter").first, 200);
    ASSERT_TRUE(test::pumpUntil([&] { return anbieter.hat("verbunden"); }, 20s));
    // The wait above is for a reconnect, so the entry between the two connections is the drop.
    EXPECT_EQ(anbieter.ereignisse[1], "abriss Verbindung unterbrochen");
    for (const std::string& line : log.lines()) {
        // A cut connection has no close code, so the log must not claim one.
        EXPECT_EQ(line.find("schließt mit"), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

TEST(QtRelaisSocketTest, TlsWithTheTestCaConnectsAndAnUntrustedCertificateIsRefused) {
    base::LogCapture log;
    Relais relais(true);
    ASSERT_FALSE(relais.ca.empty());
    ASSERT_EQ(relais.basis.rfind("https://", 0), 0u);
    const std::string raum = relais.raum();
    {
        // The relay's CA is the one option set here. The inner scope closes this listener before
        // the next one tries.
        Ende hoerer(ws(relais.basis, "/hoeren/" + raum), {relais.ca});
        hoerer.v->verbinden();
        ASSERT_TRUE(test::pumpUntil([&] { return hoerer.hat("verbunden erstes"); }, 10s));
        hoerer.v->sendeText("{}");
    }
    // Same room, but without the test CA, so the certificate is unknown to it. Reconnecting is
    // off, so the refusal shows as one final result.
    Ende fremd(ws(relais.basis, "/hoeren/" + raum), {}, false);
    fremd.v->verbinden();
    ASSERT_TRUE(test::pumpUntil([&] { return fremd.v->beendet(); }, 20s));
    // Gave up without having connected once, so there was no drop to report either.
    EXPECT_EQ(fremd.ereignisse, std::vector<std::string>{"aufgegeben"});
    // Kept as a copy, because the search below needs its begin and end from the same vector.
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "notice teilen Teilen: Verbindung zu (Sichere Verbindung gescheitert)"),
              lines.end());
    for (const std::string& line : lines) EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
}

}  // namespace
}  // namespace tessora
