/*
 * Carries the owner's calls to the network thread and the socket's events back to the owner's
 * scheduler. Each call queues a lambda that holds the shared core, so the core outlives the
 * owner's object until the last queued call has run. Signals pass through the core, which counts
 * frame sizes, remembers the first error and lets at most one final event out. Calls run in the
 * order they were made, so oeffnen() must come before a send; without a socket a text is dropped
 * and binary data reports false.
 */
#include "NorvKamera/sharing/QtRelaisSocket.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <mutex>
#include <optional>

#include "base/Scheduler.h"

namespace tessora {
namespace {

// The one network thread; it lives as long as the process.
QObject* netz() {
    // A local static is built once even when two threads arrive together. The object has no parent
    // and is moved to the new thread, so calls queued on it run in that thread's event loop.
    static QObject* kontext = [] {
        auto* faden = new QThread;
        faden->setObjectName(QStringLiteral("software.ombrelon.tessora.teilen.netz"));
        faden->start();
        auto* o = new QObject;
        o->moveToThread(faden);
        return o;
    }();
    return kontext;
}

// Qt's texts when it closes with 1009 because a frame or message passed our limit. A frame above
// the limit is refused before any of it is reported, so counting frames alone cannot see it.
bool eigenesLimit(const QString& grund) {
    // The close code alone cannot decide this, because a relay may close with 1009 too; the reason
    // text tells the two cases apart.
    return grund == QLatin1String("Maximum framesize exceeded.") ||
           grund == QLatin1String("Received message is too big.");
}

RelaisSocket::Fehler art(QAbstractSocket::SocketError e) {
    switch (e) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::HostNotFoundError:
            return RelaisSocket::Fehler::abgelehnt;
        case QAbstractSocket::SocketTimeoutError:
            return RelaisSocket::Fehler::zeitueberschreitung;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return RelaisSocket::Fehler::tls;
        case QAbstractSocket::RemoteHostClosedError:
        case QAbstractSocket::NetworkError:
            return RelaisSocket::Fehler::verbindungWeg;
        default:
            return RelaisSocket::Fehler::anderer;
    }
}

}  // namespace

// Shared by the owner's side and the network thread. Qt objects are touched only on the
// network thread; the event hand-over is guarded so nothing is posted once the owner let go.
struct QtRelaisSocket::Kern {
    // Guards aktiv and the posting in melde(). Once schliessen() or abbrechen() has cleared aktiv
    // under this lock, no further event is posted.
    std::mutex sperre;
    bool aktiv = true;
    // Not owned. It is used only under the lock while aktiv is set, so it must stay valid until
    // the owner lets go.
    base::Scheduler* scheduler = nullptr;
    Ereignisse ereignisse;
    Optionen optionen;

    // Network thread only.
    QWebSocket* ws = nullptr;
    // A child of the socket, deleted together with it.
    QTimer* uhr = nullptr;
    bool verbunden = false;
    bool gemeldet = false;  // the one final event (closed or failed) went out
    qint64 unterwegs = 0;   // bytes of the message under way
    bool zuGross = false;
    bool schliessRahmen = false;  // a closing handshake ran, so the close code is a real one
    // The first error reported; after the socket has opened it waits here until disconnected
    // decides the final event.
    std::optional<Fehler> fehler;

    template <class F>
    void melde(F f) {
        // The lock covers the post as well as the check, otherwise the owner could let go between
        // the two. The task carries its own copy of the handlers and does not need the core when
        // it runs.
        std::lock_guard lock(sperre);
        if (!aktiv) return;
        scheduler->post([e = ereignisse, f = std::move(f)]() mutable { f(e); });
    }

    // The first call wins and later ones do nothing, so a disconnect that follows a reported
    // time-out adds no second event. With an error given, code and vomGegenueber are not used.
    void ende(std::optional<Fehler> f, int code, bool vomGegenueber) {
        if (gemeldet) return;
        gemeldet = true;
        if (uhr) uhr->stop();
        if (f) {
            melde([f = *f](const Ereignisse& e) { e.fehlgeschlagen(f); });
        } else {
            melde([code, vomGegenueber](const Ereignisse& e) { e.geschlossen(code, vomGegenueber); });
        }
    }

    // Adds up the frames of one message. With a limit of 65536, frames of 40000 and 30000 bytes
    // make 70000 and set zuGross; the last frame clears the sum, but the flag stays for the
    // disconnect.
    void frame(qint64 groesse, bool letzter) {
        unterwegs += groesse;
        if (unterwegs > optionen.groessteNachricht) zuGross = true;
        if (letzter) unterwegs = 0;
    }

    void oeffne(const QString& url, const std::shared_ptr<Kern>& selbst);
};

void QtRelaisSocket::Kern::oeffne(const QString& url, const std::shared_ptr<Kern>& selbst) {
    // Runs on the network thread, as it must: a child object has to be created in the thread of
    // its parent.
    ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, netz());
    ws->setMaxAllowedIncomingFrameSize(static_cast<quint64>(optionen.groessteNachricht));
    ws->setMaxAllowedIncomingMessageSize(static_cast<quint64>(optionen.groessteNachricht));
    if (!optionen.caDatei.empty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(optionen.caDatei.string())));
        ws->setSslConfiguration(tls);
    }
    // The connections hold the core weakly, since a strong reference would keep it alive for as
    // long as the socket exists.
    std::weak_ptr<Kern> schwach = selbst;
    QWebSocket* eigen = ws;
    // Signals still queued after the owner let go find another or no socket in the core.
    auto lebt = [schwach, eigen]() -> std::shared_ptr<Kern> {
        auto k = schwach.lock();
        return k && k->ws == eigen ? k : nullptr;
    };
    QObject::connect(ws, &QWebSocket::connected, ws, [lebt] {
        auto k = lebt();
        // A connection that succeeds after the time-out was reported must not announce itself as
        // open.
        if (!k || k->gemeldet) return;
        k->verbunden = true;
        k->uhr->stop();
        k->melde([](const Ereignisse& e) { e.geoeffnet(); });
    });
    QObject::connect(ws, &QWebSocket::textFrameReceived, ws, [lebt](const QString& f, bool letzter) {
        // The limit counts bytes on the wire, so the text is measured in UTF-8: an "ä" is one
        // QChar but two bytes.
        if (auto k = lebt()) k->frame(f.toUtf8().size(), letzter);
    });
    QObject::connect(ws, &QWebSocket::binaryFrameReceived, ws, [lebt](const QByteArray& f, bool letzter) {
        if (auto k = lebt()) k->frame(f.size(), letzter);
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [lebt](const QString& t) {
        auto k = lebt();
        if (!k || k->gemeldet) return;
        k->melde([t = t.toStdString()](const Ereignisse& e) { e.text(t); });
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [lebt](const QByteArray& d) {
        auto k = lebt();
        if (!k || k->gemeldet) return;
        k->melde([d = base::Bytes(d.begin(), d.end())](const Ereignisse& e) { e.daten(d); });
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws, [lebt](QAbstractSocket::SocketError e) {
        auto k = lebt();
        if (!k) return;
        if (!k->fehler) k->fehler = art(e);
        // Before the socket opened no disconnected follows; once open, it does, and tells
        // whether the relay sent a Close frame.
        if (!k->verbunden) k->ende(k->fehler, 0, false);
    });
    QObject::connect(ws, &QWebSocket::aboutToClose, ws, [lebt] {
        if (auto k = lebt()) k->schliessRahmen = true;
    });
    QObject::connect(ws, &QWebSocket::disconnected, ws, [lebt] {
        auto k = lebt();
        if (!k) return;
        const int code = static_cast<int>(k->ws->closeCode());
        // Tested first, because an overrun can also leave an error or a closing handshake behind,
        // and either branch below would then report the wrong cause.
        if (k->zuGross || (code == QWebSocketProtocol::CloseCodeTooMuchData && eigenesLimit(k->ws->closeReason()))) {
            // Qt closed by itself with 1009: a drop of ours, not the relay's word.
            k->ende(Fehler::zuGross, 0, false);
        } else if (k->fehler) {
            k->ende(k->fehler, 0, false);
        } else if (k->schliessRahmen) {
            k->ende(std::nullopt, code, true);
        } else {
            // Neither an error nor a handshake was seen, so there is no close code to pass on.
            k->ende(std::nullopt, 0, false);
        }
    });
    // Must exist before open(), because the connected handler stops it without a null check.
    uhr = new QTimer(ws);
    uhr->setSingleShot(true);
    QObject::connect(uhr, &QTimer::timeout, ws, [lebt] {
        auto k = lebt();
        if (!k || k->verbunden) return;
        // Reported before the abort, so that signals raised by the abort cannot settle the final
        // event with another kind.
        k->ende(Fehler::zeitueberschreitung, 0, false);
        k->ws->abort();
    });
    // The 15 s cover the whole way to connected: name lookup, TCP, TLS and the web socket upgrade.
    uhr->start(oeffnenZeit_ms);
    ws->open(QUrl(url));
}

RelaisSocketFabrik QtRelaisSocket::fabrik() { return fabrik(Optionen{}); }

RelaisSocketFabrik QtRelaisSocket::fabrik(Optionen optionen) {
    // The options are captured by value, so the factory can be kept and called again for later
    // attempts.
    return [optionen](base::Scheduler& scheduler, Ereignisse ereignisse) -> std::unique_ptr<RelaisSocket> {
        return std::make_unique<QtRelaisSocket>(scheduler, std::move(ereignisse), optionen);
    };
}

QtRelaisSocket::QtRelaisSocket(base::Scheduler& scheduler, Ereignisse ereignisse, Optionen optionen)
    : m_kern(std::make_shared<Kern>()) {
    m_kern->scheduler = &scheduler;
    m_kern->ereignisse = std::move(ereignisse);
    m_kern->optionen = std::move(optionen);
}

QtRelaisSocket::~QtRelaisSocket() { abbrechen(); }

void QtRelaisSocket::oeffnen(const std::string& url) {
    // The captured pointer keeps the core alive even if the owner's object is destroyed before the
    // call runs.
    QMetaObject::invokeMethod(
        netz(), [k = m_kern, url = QString::fromStdString(url)] { k->oeffne(url, k); }, Qt::QueuedConnection);
}

void QtRelaisSocket::sendeText(const std::string& text) {
    QMetaObject::invokeMethod(
        netz(), [k = m_kern, t = QString::fromStdString(text)] {
            if (k->ws) k->ws->sendTextMessage(t);
        },
        Qt::QueuedConnection);
}

void QtRelaisSocket::sendeDaten(const base::Bytes& daten, std::function<void(bool)> fertig) {
    QMetaObject::invokeMethod(
        netz(),
        [k = m_kern, d = QByteArray(reinterpret_cast<const char*>(daten.data()), static_cast<qsizetype>(daten.size())),
         fertig = std::move(fertig)] {
            // Without a socket n is -1, which equals no size, so ok becomes false. The answer goes
            // through melde(), so fertig is not called once the owner has let go.
            const qint64 n = k->ws ? k->ws->sendBinaryMessage(d) : -1;
            if (fertig) k->melde([ok = n == d.size(), fertig](const Ereignisse&) { fertig(ok); });
        },
        Qt::QueuedConnection);
}

// Events are switched off before the close is queued, so the owner gets no closed event for a
// close it asked for. Clearing ws makes later queued sends find no socket and signals still under
// way fail the identity check.
void QtRelaisSocket::schliessen(int code) {
    {
        std::lock_guard lock(m_kern->sperre);
        m_kern->aktiv = false;
    }
    QMetaObject::invokeMethod(
        netz(), [k = m_kern, code] {
            if (!k->ws) return;
            k->ws->close(static_cast<QWebSocketProtocol::CloseCode>(code));
            k->ws->deleteLater();
            k->ws = nullptr;
        },
        Qt::QueuedConnection);
}

void QtRelaisSocket::abbrechen() {
    {
        std::lock_guard lock(m_kern->sperre);
        // After schliessen() this returns early; the destructor calls here too and must not turn
        // an orderly close into an abort.
        if (!m_kern->aktiv) return;
        m_kern->aktiv = false;
    }
    QMetaObject::invokeMethod(
        netz(), [k = m_kern] {
            if (!k->ws) return;
            k->ws->abort();
            k->ws->deleteLater();
            k->ws = nullptr;
        },
        Qt::QueuedConnection);
}

}  // namespace tessora
