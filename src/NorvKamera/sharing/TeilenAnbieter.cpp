/*
 * Runs the host's side of a sharing session. It asks the service for a session over HTTP,
 * publishes a code made of the service's room and a secret drawn here, then opens the relay
 * connection and sorts what arrives into control messages and listener frames. Public calls and
 * HTTP answers hop onto one queue, where the state lives; late work finds the host through a weak
 * pointer, and answers must also match the session number. The host must therefore be held by a
 * shared_ptr. Changes reach the observer through setzeStand(), and stop() takes a session down
 * from whatever stage it reached.
 */
#include "NorvKamera/sharing/TeilenAnbieter.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "NorvKamera/sharing/OpusKodierer.h"
#include "NorvKamera/sharing/QtRelaisSocket.h"
#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Crypto.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/Log.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

// Lower bound in seconds for a code's life: an answer of 5 counts as 30, so short values cannot
// make the renewal timer fire in a tight loop.
constexpr std::int64_t kleinsteGueltigkeit = 30;
// Seconds a code lives when its room came in a relay message instead of an HTTP answer.
constexpr std::int64_t relaisGueltigkeit = 600;
// Seconds until the next renewal attempt after a failure other than throttling, or after an
// unusable room.
constexpr double wechselPause = 5;
// Renewal waits after the service throttled, one step per failure in a row.
constexpr std::array<double, 5> drosselWarten{5, 10, 20, 40, 60};
constexpr double schliessVerzug = 0.3;

// HTTP completions arrive on the client's worker and only hop onto the host's queue (see
// zusteller), so an executor that outlives every host is enough here.
class Durchreiche final : public base::Executor {
public:
    void post(std::function<void()> task) override { task(); }
    bool isCurrent() const override { return false; }
    const std::string& label() const override { return m_label; }

private:
    std::string m_label = "software.ombrelon.tessora.teilen.http";
};

base::Executor& durchreiche() {
    static Durchreiche* einzige = new Durchreiche;  // never destroyed: late completions land here
    return *einzige;
}

using Ergebnis = base::Expected<TeilenProtokoll::SitzungAntwort, TeilenProtokoll::SitzungFehler>;

// belegt ends here only when the replacing request was refused as well; the first such answer
// leads to a second request. The return behind the switch covers values outside the enum.
TeilenAnbieter::Fehler alsFehler(const TeilenProtokoll::SitzungFehler& f) {
    using Art = TeilenProtokoll::SitzungFehler::Art;
    switch (f.art) {
        case Art::drossel: return TeilenAnbieter::Fehler::drossel;
        case Art::netz: return TeilenAnbieter::Fehler::netz;
        case Art::dienst:
        case Art::belegt: return TeilenAnbieter::Fehler::dienst;
    }
    return TeilenAnbieter::Fehler::dienst;
}

// The outcome's short form in log lines ("drossel", "dienst(500)").
std::string textForm(const TeilenProtokoll::SitzungFehler& f) {
    using Art = TeilenProtokoll::SitzungFehler::Art;
    switch (f.art) {
        case Art::drossel: return "drossel";
        case Art::netz: return "netz";
        case Art::belegt: return "belegt";
        case Art::dienst: return "dienst(" + std::to_string(f.status) + ")";
    }
    return "dienst";
}

}  // namespace

// Fills each gap in the environment with a default; the HTTP client is made only at the first
// request. The own queue sits in a shared_ptr so that zusteller() can refer to it weakly.
TeilenAnbieter::TeilenAnbieter(Umgebung umgebung)
    : m_queue(umgebung.queue),
      m_uhr(umgebung.uhr),
      m_httpZiel(umgebung.httpZiel),
      m_basis(std::move(umgebung.basis)),
      m_http(std::move(umgebung.http)),
      m_fabrik(std::move(umgebung.fabrik)) {
    if (!m_queue) {
        m_eigeneQueue = std::make_shared<base::SerialQueue>(queueLabel);
        m_queue = m_eigeneQueue.get();
    }
    if (!m_uhr) {
        m_eigeneUhr = std::make_unique<base::SystemClock>();
        m_uhr = m_eigeneUhr.get();
    }
    if (!m_httpZiel) m_httpZiel = &durchreiche();
    if (!m_fabrik) m_fabrik = QtRelaisSocket::fabrik({.groessteNachricht = QtRelaisSocket::anbieterPuffer});
}

TeilenAnbieter::TeilenAnbieter(std::function<std::string()> basis)
    : TeilenAnbieter(Umgebung{.basis = std::move(basis)}) {}

// weak_from_this() has expired by now, so aufQueue() would do nothing here. The connection moves
// into a task of its own, which clears the handlers before closing, and the own queue is stopped
// only after that task was posted.
TeilenAnbieter::~TeilenAnbieter() {
    m_takt.cancel();
    m_ablauf.cancel();
    m_wechselWiederholung.cancel();
    m_pause.cancel();
    if (m_verbindung) {
        // The connection may be touched only on its queue.
        m_queue->post([v = std::move(m_verbindung)] {
            v->onVerbunden = nullptr;
            v->onEmpfang = nullptr;
            v->onAbriss = nullptr;
            v->onAufgegeben = nullptr;
            v->schliessen();
        });
    }
    if (m_eigeneQueue) m_eigeneQueue->stop();
}

std::string TeilenAnbieter::basis() const { return m_basis ? m_basis() : std::string(); }

// The queued task holds the host weakly: it does nothing when the host is gone, and otherwise
// keeps it alive while the work runs.
void TeilenAnbieter::aufQueue(std::function<void(TeilenAnbieter&)> arbeit) {
    m_queue->post([schwach = weak_from_this(), arbeit = std::move(arbeit)] {
        if (auto selbst = schwach.lock()) arbeit(*selbst);
    });
}

// Gives HTTP completions a way back to the queue from a foreign thread. The host is locked only
// once the task runs on the queue, so the completion itself never holds it.
std::function<void(std::function<void(TeilenAnbieter&)>)> TeilenAnbieter::zusteller() {
    const std::weak_ptr<TeilenAnbieter> schwach = weak_from_this();
    auto zustellen = [schwach](base::Scheduler& queue, std::function<void(TeilenAnbieter&)> arbeit) {
        queue.post([schwach, arbeit = std::move(arbeit)] {
            if (auto selbst = schwach.lock()) arbeit(*selbst);
        });
    };
    if (m_eigeneQueue) {
        // Never the host itself: its last reference must not end on the client's own thread,
        // which its client would then have to join.
        return [zustellen, q = std::weak_ptr<base::SerialQueue>(m_eigeneQueue)](auto arbeit) {
            // The lock keeps the queue alive just for the post. If the host has gone and taken its
            // queue along, the answer is dropped.
            if (auto queue = q.lock()) zustellen(*queue, std::move(arbeit));
        };
    }
    // A queue given from outside outlives the host; the completion reaches it only while the
    // host exists.
    return [zustellen, schwach, q = m_queue](auto arbeit) {
        if (schwach.expired()) return;
        zustellen(*q, std::move(arbeit));
    };
}

// Two clocks with separate uses: the monotonic one stamps the session's start, the wall clock the
// time at which a code expires.
double TeilenAnbieter::uhr() const { return m_uhr->monotonicSeconds(); }
double TeilenAnbieter::jetzt() const { return m_uhr->wallTime(); }

void TeilenAnbieter::setzeOnStand(std::function<void(const Stand&)> onStand) {
    // The observer is later called on the host's queue. Setting it does not deliver the current
    // state; the next change does.
    aufQueue([onStand = std::move(onStand)](TeilenAnbieter& a) mutable { a.m_onStand = std::move(onStand); });
}

// Callers copy m_stand, change the copy and hand it back, so an unchanged copy causes no call. The
// member is assigned first, so an observer that leads back here already meets the new state.
void TeilenAnbieter::setzeStand(Stand neu) {
    if (neu == m_stand) return;
    m_stand = std::move(neu);
    if (m_onStand) m_onStand(m_stand);
}

// A broken connection still counts as sharing, so codes are renewed while the relay is being
// reached again.
bool TeilenAnbieter::teiltGerade() const {
    return m_stand.phase.art == Phase::Art::teilt || m_stand.phase.art == Phase::Art::neuVerbinden;
}

void TeilenAnbieter::starte(TeilenAnmeldung anmeldung, std::string name) {
    aufQueue([anmeldung = std::move(anmeldung), name = std::move(name)](TeilenAnbieter& a) mutable {
        a.starteAufQueue(std::move(anmeldung), std::move(name));
    });
}

void TeilenAnbieter::beende() {
    aufQueue([](TeilenAnbieter& a) { a.stop(true); });
}

void TeilenAnbieter::setzeZurueck() {
    aufQueue([](TeilenAnbieter& a) {
        Stand s = a.m_stand;
        // Only this flag is cleared; phase and code stay as they are.
        s.fehlversuch = false;
        a.setzeStand(std::move(s));
    });
}

void TeilenAnbieter::starteAufQueue(TeilenAnmeldung anmeldung, std::string name) {
    const Phase::Art art = m_stand.phase.art;
    // A start during a running session is ignored. From off or from an error it goes ahead.
    if (art == Phase::Art::startet || art == Phase::Art::teilt || art == Phase::Art::neuVerbinden) {
        return;
    }
    m_anmeldung = std::move(anmeldung);
    m_name = std::move(name);
    // Made before any request, so a refusing codec does not leave a session open at the service.
    auto kodierer = OpusKodierer::erzeuge();
    if (!kodierer) {
        Stand s = m_stand;
        s.phase = Phase::mitFehler(Fehler::opus);
        setzeStand(std::move(s));
        return;
    }
    m_kodierer = std::move(kodierer);
    // Built from scratch rather than copied, which drops the code and error of an earlier session.
    Stand s;
    s.phase = Phase::startet();
    s.ohneKanal = !m_richtung.has_value();
    setzeStand(std::move(s));
    m_zahlen = Zahlen{.seit = uhr()};
    // Raised before the request goes out, so answers to an earlier session's requests no longer
    // match.
    ++m_sitzungNr;
    m_codeWechselLaeuft = false;
    m_fehlversuchZeiten.clear();
    m_drosselFolge = 0;
    sitzungAnfordern(false);
}

void TeilenAnbieter::sitzungAnfordern(bool ersetzen) {
    if (!m_http) m_http = std::make_shared<base::HttpClient>();
    TeilenProtokoll::SitzungAnfrage anfrage;
    anfrage.geraet = m_anmeldung ? m_anmeldung->geraet : std::string();
    anfrage.ersetzen = ersetzen;
    const std::uint64_t nr = m_sitzungNr;
    m_http->send(TeilenProtokoll::sitzungAnfrage(basis(), anfrage), *m_httpZiel,
                 [zustellen = zusteller(), nr, ersetzen](base::HttpResult ergebnis) {
                     // The answer is parsed in the capture, on the executor that delivers it; only
                     // the result crosses to the queue, where the number is compared.
                     zustellen([nr, ersetzen, e = TeilenProtokoll::sitzungErgebnis(ergebnis)](TeilenAnbieter& a) {
                         if (nr == a.m_sitzungNr) a.sitzungErhalten(ersetzen, e);
                     });
                 });
}

void TeilenAnbieter::sitzungErhalten(bool ersetzen, const Ergebnis& ergebnis) {
    if (m_stand.phase.art != Phase::Art::startet) return;
    if (!ergebnis) {
        const auto& f = ergebnis.error();
        // A busy answer to the plain request leads to one more request, this time replacing the
        // other session. If that is busy too, it falls through to the error, so the two cannot
        // loop.
        if (f.art == TeilenProtokoll::SitzungFehler::Art::belegt && !ersetzen) {
            sitzungAnfordern(true);
            return;
        }
        log.error("Teilen: Sitzung nicht bekommen (%{public}s)", textForm(f));
        Stand s = m_stand;
        s.phase = Phase::mitFehler(alsFehler(f));
        setzeStand(std::move(s));
        return;
    }
    // Stored before the code and the connection are made, because both the renewal and the relay
    // address read it.
    m_token = base::SecretBytes(base::toBytes(ergebnis->token));
    if (!neuerCode(ergebnis->raum, ergebnis->ablaufS)) {
        // Without a room no listener can join; a session that shows an error runs nothing.
        stop(false);
        Stand s = m_stand;
        s.phase = Phase::mitFehler(Fehler::dienst);
        setzeStand(std::move(s));
        return;
    }
    // The code is already published here, so the first listener's message can be compared with its
    // room.
    verbindungAufbauen();
    starteTakt();
}

// Draws three digits with equal chances. Below 64000 each result from 000 to 999 has exactly 64
// values: the bytes 0x12 0x34 give 4660 and so "660", while 0xFA 0x00 gives 64000 and is drawn
// again. A draw of fewer than two bytes is repeated as well.
std::string TeilenAnbieter::geheimZiehen(const std::function<base::Bytes(std::size_t)>& zufall) {
    // 64000 is the largest multiple of 1000 below 2^16: values above it are drawn again.
    for (;;) {
        const base::Bytes b = zufall(2);
        if (b.size() < 2) continue;
        const unsigned wert = (unsigned(b[0]) << 8) | b[1];
        if (wert >= 64000) continue;
        char text[4];
        // The padding keeps leading zeros, so 5007 becomes "007"; the fourth char holds the
        // terminator.
        std::snprintf(text, sizeof text, "%03u", wert % 1000);
        return text;
    }
}

// Publishes a code with a fresh secret and restarts its expiry. On an invalid room it returns
// false before touching anything, so the old code stays and the caller decides about a retry.
bool TeilenAnbieter::neuerCode(const std::string& raum, std::int64_t gueltig) {
    const std::string geheim = geheimZiehen([](std::size_t n) { return base::randomBytes(n); });
    if (!TeilenCode::dreiZiffern(raum) || !TeilenCode::dreiZiffern(geheim)) {
        log.error("Teilen: Raum vom Server ungültig");
        return false;
    }
    // Must be worked out before setzeStand() replaces the code it compares with.
    const bool neuerRaum = !m_stand.code || m_stand.code->raum != raum;
    const double dauer = static_cast<double>(std::max(gueltig, kleinsteGueltigkeit));
    Stand s = m_stand;
    s.code = TeilenCode{raum, geheim};
    s.codeBis = jetzt() + dauer;
    s.codePause.reset();
    setzeStand(std::move(s));
    // Listeners are told only about a changed room; a new secret for the same room is not sent to
    // them.
    if (neuerRaum) rundsenden({TeilenNachricht::Raum{raum}});
    m_ablauf.cancel();
    // Renewal hangs on this timer, not on codeBis. Cancelling the old one first leaves a single
    // expiry running, that of the newest code.
    m_ablauf = m_queue->after(dauer, [schwach = weak_from_this()] {
        if (auto a = schwach.lock()) a->codeWechseln();
    });
    log.notice("Teilen: neuer Code (Raum vom Server), gültig %ld s", static_cast<long>(gueltig));
    return true;
}

void TeilenAnbieter::codeWechseln() {
    // While wrong guesses pause new codes, only the pause's end renews.
    if (!m_token || m_codeWechselLaeuft || m_stand.codePause) return;
    if (!m_http) m_http = std::make_shared<base::HttpClient>();
    m_codeWechselLaeuft = true;
    // This request takes the place of a waiting retry, which would otherwise ask a second time.
    m_wechselWiederholung.cancel();
    const std::uint64_t nr = m_sitzungNr;
    m_http->send(TeilenProtokoll::neuerCodeAnfrage(basis(), base::toString(*m_token)), *m_httpZiel,
                 [zustellen = zusteller(), nr](base::HttpResult ergebnis) {
                     zustellen([nr, e = TeilenProtokoll::sitzungErgebnis(ergebnis)](TeilenAnbieter& a) {
                         // A newer session has its own renewal bookkeeping.
                         if (nr == a.m_sitzungNr) a.codeWechselErhalten(e);
                     });
                 });
}

void TeilenAnbieter::codeWechselErhalten(const Ergebnis& ergebnis) {
    // Cleared before the early return, otherwise no further renewal could start in this session.
    m_codeWechselLaeuft = false;
    // The pause may have begun while the request was under way; its answer must then not publish a
    // code.
    if (!teiltGerade() || m_stand.codePause) return;
    if (!ergebnis) {
        const auto& f = ergebnis.error();
        double warten = wechselPause;
        if (f.art == TeilenProtokoll::SitzungFehler::Art::drossel) {
            // Throttled answers wait 5, 10, 20, 40 and then 60 s; the index stops at 4, so the
            // sixth waits 60 s too. Other failures wait 5 s and do not move the step.
            warten = drosselWarten[std::min<std::size_t>(m_drosselFolge, drosselWarten.size() - 1)];
            ++m_drosselFolge;
        }
        log.error("Teilen: neuer Code fehlgeschlagen (%{public}s), neuer Versuch in %ld s", textForm(f),
                  static_cast<long>(warten));
        wechselSpaeter(warten);
        return;
    }
    m_drosselFolge = 0;
    // The answer's token is not used: the session keeps its own.
    if (!neuerCode(ergebnis->raum, ergebnis->ablaufS)) wechselSpaeter(wechselPause);
}

void TeilenAnbieter::wechselSpaeter(double sekunden) {
    // At most one retry is pending: a new one replaces the old.
    m_wechselWiederholung.cancel();
    m_wechselWiederholung = m_queue->after(sekunden, [schwach = weak_from_this()] {
        if (auto a = schwach.lock()) a->codeWechseln();
    });
}

// Derives the relay's address from the service's base and gives nothing when the base is relative,
// has no host or does not parse strictly.
std::optional<std::string> TeilenAnbieter::relaisAdresse(const std::string& basis,
                                                         const std::string& token) {
    QUrl url(QString::fromStdString(basis), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    QString pfad = url.path();
    // With the slash added, the paths "/a" and "/a/" both end up as "/a/anbieter".
    if (!pfad.endsWith(QLatin1Char('/'))) pfad += QLatin1Char('/');
    pfad += QStringLiteral("anbieter");
    url.setPath(pfad);
    // Only a plain http base leads to ws; any other scheme becomes wss.
    url.setScheme(url.scheme() == QStringLiteral("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    QUrlQuery query;
    // The token is percent-encoded beforehand because QUrlQuery leaves a "+" as it is, and many
    // servers read that as a space. Encoded, it travels as %2B.
    query.addQueryItem(QStringLiteral("token"),
                       QString::fromStdString(token).toUtf8().toPercentEncoding());
    url.setQuery(query);
    // A web socket address must not carry a fragment.
    url.setFragment(QString());
    if (!url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

void TeilenAnbieter::verbindungAufbauen() {
    // A function instead of a fixed string: each time it is asked, it reads the base and token of
    // that moment, and it gives nothing once the session's token is gone.
    auto adresse = [schwach = weak_from_this()]() -> std::optional<std::string> {
        auto a = schwach.lock();
        if (!a || !a->m_token) return std::nullopt;
        return relaisAdresse(a->basis(), base::toString(*a->m_token));
    };
    m_verbindung = TeilenVerbindung::erzeuge(*m_queue, *m_uhr, true, std::move(adresse), m_fabrik);
    // The host owns the connection, so handlers with a strong reference would form a cycle that
    // keeps both alive.
    const std::weak_ptr<TeilenAnbieter> schwach = weak_from_this();
    m_verbindung->onVerbunden = [schwach](bool erstes) {
        auto a = schwach.lock();
        if (!a) return;
        Stand s = a->m_stand;
        s.phase = Phase::teilt();
        a->setzeStand(std::move(s));
        log.notice("Teilen: mit dem Relay verbunden%{public}s", erstes ? "" : " (wieder)");
    };
    m_verbindung->onEmpfang = [schwach](const TeilenVerbindung::Empfang& empfang) {
        auto a = schwach.lock();
        if (!a) return;
        if (const auto* text = std::get_if<TeilenVerbindung::Text>(&empfang)) {
            a->steuerEmpfangen(text->text);
        } else {
            a->datenEmpfangen(std::get<TeilenVerbindung::Daten>(empfang).bytes);
        }
    };
    m_verbindung->onAbriss = [schwach](std::optional<RelaisSocket::Fehler>) {
        auto a = schwach.lock();
        if (!a) return;
        // Only the phase changes. Guests, code and token stay, so a reconnect carries on the same
        // session.
        Stand s = a->m_stand;
        s.phase = Phase::neuVerbinden();
        a->setzeStand(std::move(s));
    };
    m_verbindung->onAufgegeben = [schwach] {
        auto a = schwach.lock();
        if (!a) return;
        log.error("Teilen: Relay 60 s nicht erreichbar, Teilen beendet");
        // No farewell is sent, as the relay is out of reach. stop() must come before the error is
        // set, since it ends by putting the phase to off.
        a->stop(false);
        Stand s = a->m_stand;
        s.phase = Phase::mitFehler(Fehler::verbindung);
        a->setzeStand(std::move(s));
    };
    // Called last, when all handlers are in place, so that no early event is lost.
    m_verbindung->verbinden();
}

void TeilenAnbieter::sendeSteuer(const TeilenProtokoll::Steuer& steuer) {
    if (m_verbindung) m_verbindung->sendeText(steuer.encode());
}

void TeilenAnbieter::steuerEmpfangen(const std::string& text) {
    const auto steuer = TeilenProtokoll::Steuer::decode(text);
    if (!steuer) {
        ++m_verworfen.unlesbar;
        return;
    }
    const auto nummer = [&]() -> std::optional<std::uint8_t> {
        // Checked before the narrowing: 256 would otherwise turn into listener 0.
        if (!steuer->nr || *steuer->nr < 0 || *steuer->nr > 255) return std::nullopt;
        return static_cast<std::uint8_t>(*steuer->nr);
    };
    if (steuer->typ == "neu") {
        const auto nr = nummer();
        if (!nr) {
            ++m_verworfen.fremd;
            return;
        }
        // True when the message names a room other than the published one. Without a room in the
        // message, or without a code, it is false.
        const bool nurWiederkehr = steuer->raum && m_stand.code && *steuer->raum != m_stand.code->raum;
        gastAufnehmen(*nr, nurWiederkehr);
        aktualisiereMithoerer();
    } else if (steuer->typ == "weg") {
        const auto nr = nummer();
        if (!nr) {
            ++m_verworfen.fremd;
            return;
        }
        entferneGast(*nr, false);
    } else if (steuer->typ == "raum") {
        if (!steuer->raum) return;
        // The room already in use brings no new code, so the secret that listeners were given
        // stays valid.
        if (m_stand.code && m_stand.code->raum == *steuer->raum) return;
        // During the pause no code is published; its end brings the next one.
        if (m_stand.codePause) return;
        if (!neuerCode(*steuer->raum, relaisGueltigkeit)) wechselSpaeter(wechselPause);
    } else if (steuer->typ == "ende") {
        const std::string grund = steuer->grund.value_or("");
        log.notice("Teilen: Relay beendet (%{public}s)", steuer->grund ? grund : std::string("–"));
        // Stops first and sets the error afterwards, because stop() resets the state. The reason
        // "zeit" thus ends in an error phase, while a reason not listed below leaves the phase at
        // off.
        stop(true);
        std::optional<Fehler> fehler;
        if (grund == "zeit") fehler = Fehler::zeit;
        if (grund == "ersetzt") fehler = Fehler::ersetzt;
        if (grund == "unbekannt") fehler = Fehler::dienst;
        if (fehler) {
            Stand s = m_stand;
            s.phase = Phase::mitFehler(*fehler);
            setzeStand(std::move(s));
        }
    }
}

void TeilenAnbieter::datenEmpfangen(const base::Bytes& daten) {
    const auto teile = TeilenProtokoll::nummerUndRahmen(daten);
    if (!teile) {
        ++m_verworfen.kurz;
        return;
    }
    // The number is checked before the size, so an oversized frame can be put down to one known
    // listener.
    if (teile->nummer < 1 || teile->nummer > hoechstensMithoerer) {
        ++m_verworfen.fremd;
        return;
    }
    // The limit applies to the whole message, whereas the size passed on leaves out the one byte
    // of the number.
    if (daten.size() > groessterRahmen) {
        zuGrosserRahmen(teile->nummer, daten.size() - 1);
        return;
    }
    rahmenVon(teile->nummer, teile->rahmen);
}

// Ends the session and brings the host back to off; a second call does nothing. Farewells go
// first, while guests and connection still exist, then the connection is detached and the rest
// cleared. A caller that wants to show an error sets it afterwards.
void TeilenAnbieter::stop(bool benachrichtigen) {
    if (m_stand.phase.art == Phase::Art::aus) return;
    if (benachrichtigen) {
        for (auto& [nr, gast] : m_gaeste) {
            // Guests in another phase get no farewell of their own.
            if (std::holds_alternative<Gast::Verbunden>(gast.phase)) {
                einreihen(nr, TeilenNachricht::EndeNachricht{TeilenNachricht::Ende::beendet}, true);
            }
        }
        TeilenProtokoll::Steuer ende;
        ende.typ = "ende";
        sendeSteuer(ende);
    }
    if (m_verbindung) {
        // Moving the pointer out empties the member at once, so nothing more is sent through it.
        // The delayed task then holds the connection until it closes, and with its handlers
        // cleared it cannot call back into a session started meanwhile.
        auto v = std::move(m_verbindung);
        v->onVerbunden = nullptr;
        v->onEmpfang = nullptr;
        v->onAbriss = nullptr;
        v->onAufgegeben = nullptr;
        v->neuverbinden = false;
        // Closed a little later, so that the last frames can leave.
        m_queue->after(schliessVerzug, [v] { v->schliessen(); });
    }
    m_takt.cancel();
    m_ablauf.cancel();
    m_wechselWiederholung.cancel();
    m_pause.cancel();
    m_gaeste.clear();
    m_wiederkehr.clear();
    m_letzterText.clear();
    m_token.reset();
    m_fehlversuchZeiten.clear();
    m_drosselFolge = 0;
    // Answers still under way now carry an old number and are dropped. They can therefore no
    // longer clear m_codeWechselLaeuft, which is why it is reset here.
    ++m_sitzungNr;
    m_codeWechselLaeuft = false;
    // A fresh state, so code, pause and failure flag vanish together with the session.
    Stand s;
    s.phase = Phase::aus();
    s.ohneKanal = !m_richtung.has_value();
    setzeStand(std::move(s));
    log.notice("Teilen beendet");
}

}  // namespace tessora
