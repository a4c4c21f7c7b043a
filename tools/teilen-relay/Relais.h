#pragma once
// teilen-relay's core: a stand-in for the sharing service and its relay on 127.0.0.1, for tests
// and probes. One port serves the HTTP session requests and the web sockets of host and
// listeners, plus the /_test/ fault injection. Thread: main (Qt event loop). Logs one JSON line
// per event on stdout; tokens only as their length.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace teilenrelay {

struct Einstellungen {
    quint16 port = 0;
    QString token;           // empty: a fresh random one per session
    int ablaufS = 600;
    int sitzungS = 14400;
    bool tls = false;
    QString zertifikat;      // with tls: server certificate chain and key, PEM
    QString schluessel;
    QString mitschnitt;      // every forwarded binary frame as a JSON line
};

class Relais final : public QObject {
public:
    explicit Relais(Einstellungen e);
    ~Relais() override;

    // False when the port cannot be bound or the TLS files do not load.
    bool starte();
    quint16 port() const;
    QString basis() const;

private:
    struct Sitzung {
        QString geraet;
        QString token;
        QString raum;
        QSet<QString> raeume;      // every room handed out; joinable until discarded
        QSet<QString> verworfen;
        QWebSocket* anbieter = nullptr;
        std::map<int, QWebSocket*> hoerer;
        std::map<int, QString> hoererRaum;  // the room each listener came in through
        // The room of the listener the host removed last. The host removes a wrong guesser and
        // then discards "the current room"; its new-code request travels on another
        // connection and can arrive before the discard, so the discard names this room.
        QString entferntAusRaum;
        QTimer* uhr = nullptr;
    };

    void neueVerbindung(QTcpSocket* socket);
    void anfrageLesen(QTcpSocket* socket);
    void http(QTcpSocket* socket, const QByteArray& methode, const QString& pfad,
              const QHash<QByteArray, QByteArray>& kopf, const QByteArray& body);
    void antworte(QTcpSocket* socket, int status, const QByteArray& body);
    void testAnfrage(QTcpSocket* socket, const QString& was, const QString& query);
    void webSocket(QWebSocket* ws);
    void anbieterText(Sitzung& s, const QString& text);
    void hoererWeg(Sitzung& s, int nr);
    void beende(Sitzung& s, const QString& grund, bool anbieterSchliessen);
    QString neuerRaum();
    Sitzung* sitzungMitToken(const QString& token);
    Sitzung* sitzungMitRaum(const QString& raum);
    QWebSocket* ziel(const QString& nr);
    void log(const nlohmann::json& zeile);
    void mitschneiden(const char* richtung, int nr, const QByteArray& rahmen);

    Einstellungen m_e;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QWebSocketServer> m_ws;
    QSslCertificate m_zertifikat;
    QList<QSslCertificate> m_kette;
    QSslKey m_schluessel;
    std::map<int, std::unique_ptr<Sitzung>> m_sitzungen;
    int m_naechsteSitzung = 1;
    QSet<QString> m_vergebeneRaeume;
    std::optional<int> m_naechsterStatus;
    std::FILE* m_mitschnitt = nullptr;
};

}  // namespace teilenrelay
