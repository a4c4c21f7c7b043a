/*
 * Runs a relay on the loopback address that joins one host with up to ten listeners per session.
 * Each accepted socket is peeked at first: plain HTTP requests are answered here, web-socket
 * upgrades are handed on unread. A POST creates a session with a token and a three-digit room; the
 * host then connects with the token and listeners with the room. Frames between them carry the
 * listener's number as an extra first byte on the host's side only. Sessions live in m_sitzungen
 * until beende erases them, so socket handlers look theirs up again by token on each event.
 */
#include "Relais.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace teilenrelay {
namespace {

const QString prefix = QStringLiteral("/tessora/teilen");
// Listener numbers therefore run from 1 to 10 and fit the single byte in front of a frame.
constexpr int hoechstensHoerer = 10;
// A listener's frame must fit the host's 64 KiB message with the number in front; a larger one
// closes that listener with 1009, as the service's relay does.
constexpr quint64 groessterHoererRahmen = 65535;
// Bounds what is peeked: a request head that has not ended within this many bytes gets its
// connection aborted.
constexpr qsizetype kopfGrenze = 16384;

// Accepts TLS when asked: every connection is encrypted before we peek at its request.
class Server final : public QTcpServer {
public:
    Server(bool tls, QList<QSslCertificate> kette, QSslKey key)
        : m_tls(tls), m_kette(std::move(kette)), m_key(std::move(key)) {}

protected:
    // The encrypted socket has to be queued by hand with addPendingConnection, or
    // nextPendingConnection would never return it. The handshake goes on in the background, and
    // readers see decrypted bytes only.
    void incomingConnection(qintptr handle) override {
        if (!m_tls) {
            QTcpServer::incomingConnection(handle);
            return;
        }
        auto* s = new QSslSocket(this);
        // The descriptor could not be taken over, so nothing is queued and the socket object is
        // freed here.
        if (!s->setSocketDescriptor(handle)) {
            delete s;
            return;
        }
        s->setLocalCertificateChain(m_kette);
        s->setPrivateKey(m_key);
        // Clients are not asked for a certificate.
        s->setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(s, &QSslSocket::sslErrors, s, [s](const QList<QSslError>&) { s->abort(); });
        s->startServerEncryption();
        addPendingConnection(s);
    }

private:
    bool m_tls;
    QList<QSslCertificate> m_kette;
    QSslKey m_key;
};

std::string utf8(const QString& s) { return s.toStdString(); }

// A value that cannot be encoded becomes an empty message.
QString steuer(nlohmann::json j) { return QString::fromStdString(tessora::base::encodeProtocol(j).valueOr(std::string{})); }

}  // namespace

Relais::Relais(Einstellungen e) : m_e(std::move(e)) {}

Relais::~Relais() {
    if (m_mitschnitt) std::fclose(m_mitschnitt);
}

// False when a certificate, key or recording file cannot be opened, when the certificate or key
// does not parse, or when the port cannot be bound.
bool Relais::starte() {
    if (m_e.tls) {
        QFile z(m_e.zertifikat), k(m_e.schluessel);
        if (!z.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return false;
        m_kette = QSslCertificate::fromData(z.readAll(), QSsl::Pem);
        m_schluessel = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
        // The key's algorithm is not known beforehand, so RSA is tried first and then EC. The
        // first attempt read the file to its end, hence the seek back.
        if (m_schluessel.isNull()) {
            k.seek(0);
            m_schluessel = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
        }
        if (m_kette.isEmpty() || m_schluessel.isNull()) return false;
    }
    if (!m_e.mitschnitt.isEmpty()) {
        m_mitschnitt = std::fopen(m_e.mitschnitt.toLocal8Bit().constData(), "w");
        if (!m_mitschnitt) return false;
    }
    m_server = std::make_unique<Server>(m_e.tls, m_kette, m_schluessel);
    // Never listens itself: it only gets sockets through handleConnection, and these are already
    // decrypted, so it runs in non-secure mode even with TLS on.
    m_ws = std::make_unique<QWebSocketServer>(QStringLiteral("teilen-relay"), QWebSocketServer::NonSecureMode);
    connect(m_ws.get(), &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* ws = m_ws->nextPendingConnection()) webSocket(ws);
    });
    // One signal can stand for several waiting connections, so the queue is drained each time.
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server->nextPendingConnection()) neueVerbindung(s);
    });
    // With port 0 the system picks a free port, which port() then reports.
    return m_server->listen(QHostAddress::LocalHost, m_e.port);
}

quint16 Relais::port() const { return m_server ? m_server->serverPort() : 0; }

QString Relais::basis() const {
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_e.tls ? "https" : "http").arg(port()).arg(prefix);
}

void Relais::log(const nlohmann::json& zeile) {
    std::printf("%s\n", tessora::base::encodeProtocol(zeile).valueOr(std::string("{}")).c_str());
    std::fflush(stdout);
}

// The log gets the frame's first byte, or -1 for an empty frame, and its size; the full bytes go
// only into the recording, if one was asked for. Callers pass the frame without the listener
// number in front.
void Relais::mitschneiden(const char* richtung, int nr, const QByteArray& rahmen) {
    log({{"ereignis", "rahmen"}, {"richtung", richtung}, {"nr", nr},
         {"art", rahmen.isEmpty() ? -1 : static_cast<unsigned char>(rahmen[0])}, {"bytes", rahmen.size()}});
    if (!m_mitschnitt) return;
    const std::string zeile = tessora::base::encodeProtocol(
        nlohmann::json{{"richtung", richtung}, {"nr", nr}, {"hex", rahmen.toHex().toStdString()}}).valueOr("{}");
    std::fprintf(m_mitschnitt, "%s\n", zeile.c_str());
    std::fflush(m_mitschnitt);
}

void Relais::neueVerbindung(QTcpSocket* socket) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { anfrageLesen(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came in before readyRead was connected raise no new signal, so they are looked at
    // right away.
    if (socket->bytesAvailable() > 0) anfrageLesen(socket);
}

// Runs again on each arrival and only peeks until the request is complete, so a partial request
// stays in the socket untouched. It also leaves an upgrade request whole for the web-socket
// server.
void Relais::anfrageLesen(QTcpSocket* socket) {
    const QByteArray blick = socket->peek(kopfGrenze);
    const qsizetype ende = blick.indexOf("\r\n\r\n");
    if (ende < 0) {
        if (blick.size() >= kopfGrenze) socket->abort();
        return;
    }
    const QList<QByteArray> zeilen = blick.left(ende).split('\n');
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> start = zeilen.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> kopf;
    for (qsizetype i = 1; i < zeilen.size(); ++i) {
        const qsizetype doppel = zeilen[i].indexOf(':');
        // Names are lowercased for the lookups below; lines without a name before the colon are
        // skipped, and of a repeated header the last one counts.
        if (doppel > 0) kopf.insert(zeilen[i].left(doppel).trimmed().toLower(), zeilen[i].mid(doppel + 1).trimmed());
    }
    if (kopf.value("upgrade").toLower() == "websocket") {
        // The handshake stays in the socket for the web-socket server to read.
        socket->disconnect(this);
        // Both handlers were connected with the socket itself as receiver, so this call is the one
        // that removes them. Otherwise anfrageLesen would go on reading the web-socket stream as
        // HTTP.
        disconnect(socket, nullptr, socket, nullptr);
        m_ws->handleConnection(socket);
        return;
    }
    const qsizetype laenge = kopf.value("content-length", "0").toLongLong();
    // The peek ends at 16384 bytes, so for a longer body bytesAvailable decides whether everything
    // has arrived. Until then the next readyRead tries again.
    if (blick.size() < ende + 4 + laenge && socket->bytesAvailable() < ende + 4 + laenge) return;
    socket->read(ende + 4);
    const QByteArray body = socket->read(laenge);
    if (start.size() < 2) {
        antworte(socket, 400, {});
        return;
    }
    http(socket, start[0], QString::fromUtf8(start[1]), kopf, body);
}

// Each answer ends its connection, so a socket carries one request; disconnectFromHost still sends
// what was written.
void Relais::antworte(QTcpSocket* socket, int status, const QByteArray& body) {
    QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n";
    if (!body.isEmpty()) r += "Content-Type: application/json\r\n";
    r += "\r\n" + body;
    socket->write(r);
    socket->disconnectFromHost();
    log({{"ereignis", "http"}, {"status", status}});
}

// Draws until it hits a number not handed out before, padded to three digits, so 7 becomes "007".
// Numbers stay marked as used after their session ends, so an old code does not lead into a new
// session.
QString Relais::neuerRaum() {
    for (;;) {
        const QString raum = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000), 3, 10, QLatin1Char('0'));
        if (!m_vergebeneRaeume.contains(raum)) {
            m_vergebeneRaeume.insert(raum);
            return raum;
        }
    }
}

Relais::Sitzung* Relais::sitzungMitToken(const QString& token) {
    for (auto& [nr, s] : m_sitzungen) {
        // An empty token matches no session.
        if (!token.isEmpty() && s->token == token) return s.get();
    }
    return nullptr;
}

// A session answers to its earlier rooms as well as the current one, until the host discards a
// room with "verwerfen".
Relais::Sitzung* Relais::sitzungMitRaum(const QString& raum) {
    for (auto& [nr, s] : m_sitzungen) {
        if (s->raeume.contains(raum) && !s->verworfen.contains(raum)) return s.get();
    }
    return nullptr;
}

void Relais::http(QTcpSocket* socket, const QByteArray& methode, const QString& ziel,
                  const QHash<QByteArray, QByteArray>& kopf, const QByteArray& body) {
    const QUrl url(ziel);
    QString pfad = url.path();
    log({{"ereignis", "anfrage"}, {"methode", methode.toStdString()}, {"pfad", utf8(pfad)}});
    // Test paths come first and are taken with any method, with or without the prefix; the rest
    // must be a POST below the prefix.
    if (pfad.startsWith(QStringLiteral("/_test/")) || pfad.startsWith(prefix + QStringLiteral("/_test/"))) {
        // 7 is the length of "/_test/", so "/_test/ende" passes on "ende".
        testAnfrage(socket, pfad.mid(pfad.indexOf(QStringLiteral("/_test/")) + 7), url.query());
        return;
    }
    if (!pfad.startsWith(prefix + '/') || methode != "POST") {
        antworte(socket, 404, {});
        return;
    }
    pfad = pfad.mid(prefix.size() + 1);
    auto antwortJson = [&](const Sitzung& s) {
        return QByteArray::fromStdString(tessora::base::encodeProtocol(
            nlohmann::json{{"ablauf_s", m_e.ablaufS}, {"raum", utf8(s.raum)}, {"token", utf8(s.token)}}).valueOr("{}"));
    };
    if (pfad == QLatin1String("sitzung")) {
        // A status set through the test path answers exactly one request and is then forgotten.
        if (m_naechsterStatus) {
            const int status = *m_naechsterStatus;
            m_naechsterStatus.reset();
            antworte(socket, status, {});
            return;
        }
        const auto doc = tessora::base::parseJson(body.toStdString());
        const auto geraet = doc ? tessora::base::getString(*doc, "geraet") : tessora::base::Expected<std::string, tessora::base::JsonReadError>(tessora::base::unexpected(tessora::base::JsonReadError::missing));
        if (!geraet) {
            antworte(socket, 400, {});
            return;
        }
        const bool ersetzen = tessora::base::getBool(*doc, "ersetzen").valueOr(false);
        // One session per device: a second request gets 409 unless it asks to replace the old one.
        for (auto it = m_sitzungen.begin(); it != m_sitzungen.end(); ++it) {
            if (it->second->geraet != QString::fromStdString(*geraet)) continue;
            if (!ersetzen) {
                antworte(socket, 409, {});
                return;
            }
            beende(*it->second, QStringLiteral("ersetzt"), true);
            // beende has erased the entry that the iterator points to, so the loop must not go on.
            break;
        }
        auto s = std::make_unique<Sitzung>();
        s->geraet = QString::fromStdString(*geraet);
        s->token = m_e.token.isEmpty() ? QString::fromLatin1(QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                                                            QByteArray::number(QRandomGenerator::global()->generate64(), 16))
                                       : m_e.token;
        s->raum = neuerRaum();
        s->raeume.insert(s->raum);
        const int nr = m_naechsteSitzung++;
        s->uhr = new QTimer(this);
        s->uhr->setSingleShot(true);
        // The timer keeps the session's number instead of a pointer, as the session may be gone by
        // then. Numbers only count up, so a late timeout cannot hit a newer session.
        connect(s->uhr, &QTimer::timeout, this, [this, nr] {
            auto it = m_sitzungen.find(nr);
            if (it != m_sitzungen.end()) beende(*it->second, QStringLiteral("zeit"), true);
        });
        s->uhr->start(m_e.sitzungS * 1000);
        log({{"ereignis", "sitzung"}, {"raum", utf8(s->raum)}, {"token_laenge", s->token.size()}, {"ersetzen", ersetzen}});
        // Built before the session is moved into the map, which leaves s empty.
        const QByteArray a = antwortJson(*s);
        m_sitzungen.emplace(nr, std::move(s));
        antworte(socket, 200, a);
        return;
    }
    if (pfad == QLatin1String("sitzung/neuer-code")) {
        const QByteArray auth = kopf.value("authorization");
        Sitzung* s = auth.startsWith("Bearer ") ? sitzungMitToken(QString::fromUtf8(auth.mid(7))) : nullptr;
        if (!s) {
            antworte(socket, 401, {});
            return;
        }
        // The former room stays in raeume, so listeners can still join with the old code.
        s->raum = neuerRaum();
        s->raeume.insert(s->raum);
        log({{"ereignis", "neuer-code"}, {"raum", utf8(s->raum)}});
        antworte(socket, 200, antwortJson(*s));
        return;
    }
    antworte(socket, 404, {});
}

// Searches across all sessions and returns the first match: the first connected host for
// "anbieter", otherwise the first listener with that number. Text that is no number becomes 0,
// which no listener has.
QWebSocket* Relais::ziel(const QString& nr) {
    for (auto& [n, s] : m_sitzungen) {
        if (nr == QLatin1String("anbieter")) {
            if (s->anbieter) return s->anbieter;
            continue;
        }
        auto it = s->hoerer.find(nr.toInt());
        if (it != s->hoerer.end()) return it->second;
    }
    return nullptr;
}

// Steers the running relay from outside: sets the next status, closes or cuts a socket, sends a
// large frame, ends the sessions or changes their rooms. An unknown command or a missing target
// gets 404, and an action is logged and answered with 200 after it is done.
void Relais::testAnfrage(QTcpSocket* socket, const QString& was, const QString& queryText) {
    const QUrlQuery q(queryText);
    const QString nr = q.queryItemValue(QStringLiteral("nr"));
    if (was == QLatin1String("sitzung")) {
        m_naechsterStatus = q.queryItemValue(QStringLiteral("status")).toInt();
    } else if (was == QLatin1String("schliessen") || was == QLatin1String("trennen") || was == QLatin1String("gross")) {
        QWebSocket* ws = ziel(nr);
        if (!ws) {
            antworte(socket, 404, {});
            return;
        }
        if (was == QLatin1String("schliessen")) {
            ws->close(static_cast<QWebSocketProtocol::CloseCode>(q.queryItemValue(QStringLiteral("code")).toInt()));
        } else if (was == QLatin1String("trennen")) {
            // Drops the connection without a close frame, unlike the close with a code above.
            ws->abort();
        } else {
            ws->sendBinaryMessage(QByteArray(q.queryItemValue(QStringLiteral("bytes")).toInt(), '\x03'));
        }
    } else if (was == QLatin1String("ende")) {
        // beende erases from m_sitzungen, so the sessions are collected before any is ended; their
        // addresses hold because the map stores pointers.
        std::vector<Sitzung*> alle;
        for (auto& [n, s] : m_sitzungen) alle.push_back(s.get());
        for (Sitzung* s : alle) beende(*s, q.queryItemValue(QStringLiteral("grund")), true);
    } else if (was == QLatin1String("raum")) {
        for (auto& [n, s] : m_sitzungen) {
            s->raum = neuerRaum();
            s->raeume.insert(s->raum);
            if (s->anbieter) s->anbieter->sendTextMessage(steuer({{"raum", utf8(s->raum)}, {"typ", "raum"}}));
        }
    } else {
        antworte(socket, 404, {});
        return;
    }
    log({{"ereignis", "test"}, {"was", utf8(was)}, {"nr", utf8(nr)}});
    antworte(socket, 200, {});
}

// Destroys the session: s is dangling once this returns, and callers must not touch it again.
void Relais::beende(Sitzung& s, const QString& grund, bool anbieterSchliessen) {
    // Listeners hear only "zeit" or "anbieter": for a replaced session the host is told "ersetzt"
    // and its listeners "anbieter".
    const QString hoererGrund = grund == QLatin1String("zeit") ? grund : QStringLiteral("anbieter");
    // Taken out first: a close may report the listener gone at once, whose handler would
    // otherwise erase from the map this loop walks.
    const auto hoerer = std::exchange(s.hoerer, {});
    for (const auto& [nr, ws] : hoerer) {
        ws->sendTextMessage(steuer({{"grund", utf8(hoererGrund)}, {"typ", "ende"}}));
        ws->close();
    }
    if (s.anbieter && anbieterSchliessen) {
        // The host that ended the session itself hears nothing back.
        if (grund != QLatin1String("anbieter")) {
            nlohmann::json ende{{"typ", "ende"}};
            if (!grund.isEmpty()) ende["grund"] = utf8(grund);
            s.anbieter->sendTextMessage(steuer(ende));
        }
        s.anbieter->close();
    }
    s.anbieter = nullptr;
    log({{"ereignis", "sitzung-ende"}, {"grund", utf8(grund)}});
    for (auto it = m_sitzungen.begin(); it != m_sitzungen.end(); ++it) {
        if (it->second.get() == &s) {
            // Deleted later because this may run inside the timer's own timeout signal.
            if (s.uhr) s.uhr->deleteLater();
            m_sitzungen.erase(it);
            return;
        }
    }
}

void Relais::webSocket(QWebSocket* ws) {
    ws->setParent(this);
    const QUrl url = ws->requestUrl();
    const QString pfad = url.path();
    connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    if (pfad == prefix + QStringLiteral("/anbieter")) {
        const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        Sitzung* s = sitzungMitToken(token);
        log({{"ereignis", "anbieter"}, {"token_laenge", token.size()}, {"angenommen", s != nullptr}});
        if (!s) {
            ws->sendTextMessage(steuer({{"grund", "unbekannt"}, {"typ", "ende"}}));
            ws->close();
            return;
        }
        // A new connection with the same token takes over from the old host. Handlers compare the
        // socket with s->anbieter, so late events of the old one change nothing.
        if (s->anbieter) s->anbieter->close();
        s->anbieter = ws;
        const QString tok = s->token;
        connect(ws, &QWebSocket::textMessageReceived, this, [this, tok, ws](const QString& text) {
            Sitzung* s = sitzungMitToken(tok);
            if (s && s->anbieter == ws) anbieterText(*s, text);
        });
        connect(ws, &QWebSocket::binaryMessageReceived, this, [this, tok, ws](const QByteArray& daten) {
            Sitzung* s = sitzungMitToken(tok);
            if (!s || s->anbieter != ws || daten.isEmpty()) return;
            // The first byte names the listener and is stripped: 02 aa bb sends aa bb to listener
            // 2. A frame for an absent listener is recorded but goes nowhere.
            const int nr = static_cast<unsigned char>(daten[0]);
            auto it = s->hoerer.find(nr);
            mitschneiden("zum-hoerer", nr, daten.mid(1));
            if (it != s->hoerer.end()) it->second->sendBinaryMessage(daten.mid(1));
        });
        // The session and its listeners outlast a lost host, which can connect again with its
        // token.
        connect(ws, &QWebSocket::disconnected, this, [this, tok, ws] {
            Sitzung* s = sitzungMitToken(tok);
            if (s && s->anbieter == ws) s->anbieter = nullptr;
            log({{"ereignis", "anbieter-weg"}});
        });
        return;
    }
    const QString hoeren = prefix + QStringLiteral("/hoeren/");
    Sitzung* s = pfad.startsWith(hoeren) ? sitzungMitRaum(pfad.mid(hoeren.size())) : nullptr;
    if (!s) {
        log({{"ereignis", "hoerer-abgewiesen"}});
        ws->sendTextMessage(steuer({{"typ", "ende"}}));
        ws->close();
        return;
    }
    // Takes the lowest free number: with 1 and 3 in use the next listener becomes 2. Numbers are
    // reused after a listener leaves.
    int nr = 1;
    while (s->hoerer.count(nr)) ++nr;
    if (nr > hoechstensHoerer) {
        log({{"ereignis", "voll"}});
        ws->sendTextMessage(steuer({{"grund", "voll"}, {"typ", "ende"}}));
        ws->close();
        return;
    }
    const QString raum = pfad.mid(hoeren.size());
    // Qt closes the socket with 1009 when this is exceeded, which the disconnected handler below
    // looks for.
    ws->setMaxAllowedIncomingFrameSize(groessterHoererRahmen);
    ws->setMaxAllowedIncomingMessageSize(groessterHoererRahmen);
    s->hoerer[nr] = ws;
    s->hoererRaum[nr] = raum;
    const QString tok = s->token;
    log({{"ereignis", "hoerer"}, {"nr", nr}, {"raum", utf8(raum)}});
    // The room is sent along because the listener may have come through an older code that is
    // still valid.
    if (s->anbieter) s->anbieter->sendTextMessage(steuer({{"nr", nr}, {"raum", utf8(raum)}, {"typ", "neu"}}));
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, tok, ws, nr](const QByteArray& daten) {
        Sitzung* s = sitzungMitToken(tok);
        // The number may belong to another socket by now, so the entry must still hold this one.
        if (!s || s->hoerer.count(nr) == 0 || s->hoerer[nr] != ws) return;
        mitschneiden("zum-anbieter", nr, daten);
        // Without a host the frame is recorded and then dropped.
        if (s->anbieter) s->anbieter->sendBinaryMessage(QByteArray(1, static_cast<char>(nr)) + daten);
    });
    connect(ws, &QWebSocket::disconnected, this, [this, tok, ws, nr] {
        Sitzung* s = sitzungMitToken(tok);
        // A listener already taken out by "entfernen" or by beende is not found here, so its
        // departure is reported once.
        if (!s || s->hoerer.count(nr) == 0 || s->hoerer[nr] != ws) return;
        if (ws->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            log({{"ereignis", "hoerer-zu-gross"}, {"nr", nr}});
        }
        hoererWeg(*s, nr);
    });
}

// Forgets the listener and tells the host, but leaves the socket alone; whoever needs its room
// must read it before.
void Relais::hoererWeg(Sitzung& s, int nr) {
    s.hoerer.erase(nr);
    s.hoererRaum.erase(nr);
    log({{"ereignis", "hoerer-weg"}, {"nr", nr}});
    if (s.anbieter) s.anbieter->sendTextMessage(steuer({{"nr", nr}, {"typ", "weg"}}));
}

// Text that is not JSON or has no "typ" gives an empty type, is logged and matches no branch; doc
// is therefore valid wherever it is read below.
void Relais::anbieterText(Sitzung& s, const QString& text) {
    const auto doc = tessora::base::parseJson(text.toStdString());
    const std::string typ = doc ? tessora::base::getString(*doc, "typ").valueOr(std::string{}) : std::string{};
    log({{"ereignis", "steuer"}, {"typ", typ}});
    if (typ == "entfernen") {
        const auto nr = tessora::base::getInt(*doc, "nr");
        if (nr && s.hoerer.count(static_cast<int>(*nr))) {
            QWebSocket* ws = s.hoerer[static_cast<int>(*nr)];
            // Kept before hoererWeg erases it, since a following "verwerfen" refers to this room.
            s.entferntAusRaum = s.hoererRaum[static_cast<int>(*nr)];
            hoererWeg(s, static_cast<int>(*nr));
            // Closed after the entry is gone, so the disconnected handler does not report the
            // listener a second time.
            ws->close();
        }
    } else if (typ == "verwerfen") {
        // Discards the room the last removed listener came through, or the current one if none is
        // noted. After a change from 123 to 456, removing a listener of 123 and then discarding
        // shuts 123 and keeps 456 open. Connected listeners stay; only new ones are turned away.
        s.verworfen.insert(s.entferntAusRaum.isEmpty() ? s.raum : s.entferntAusRaum);
        s.entferntAusRaum.clear();
    } else if (typ == "ende") {
        beende(s, QStringLiteral("anbieter"), true);
    }
}

}  // namespace teilenrelay
