/*
 * Keeps one relay socket alive for its owner on a single scheduler queue. verbinden() asks for the
 * address, builds a numbered socket and turns its events into owner callbacks. Errors, failed
 * binary sends and delayed closes meet in abriss(), which ends for good, gives up or schedules
 * erneut(), and that leads back to verbinden(). m_beendet is the one-way end state, m_socketNr
 * ties events to their socket, and m_generation voids send completions from before a change. The
 * owner sets its callbacks and final codes before connecting. The helpers at the top choose the
 * relay address.
 */
#include "NorvKamera/sharing/TeilenVerbindung.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "NorvKamera/sharing/TeilenKonfig.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};
constexpr std::string_view relayKey = "TeilenRelay";
constexpr int normalerSchluss = 1000;
constexpr double hoechsteWartezeit = 8;
constexpr double ersteWartezeit = 0.5;
constexpr double kuerzesteWartezeit = 0.1;

// A plain-text relay may only be this machine, where the token does not cross a network.
bool isLoopback(const QString& host) {
    // Of the host names only this one counts, in any letter case; nothing is resolved, so another
    // name that points to this machine is refused.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    // ntohl puts the first octet on top: 0x7F000001 >> 24 is 127, so the whole 127 block passes.
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::string describe(RelaisSocket::Fehler fehler) {
    switch (fehler) {
        case RelaisSocket::Fehler::abgelehnt: return "Verbindung abgelehnt";
        case RelaisSocket::Fehler::zeitueberschreitung: return "Zeitüberschreitung";
        case RelaisSocket::Fehler::tls: return "Sichere Verbindung gescheitert";
        case RelaisSocket::Fehler::verbindungWeg: return "Verbindung unterbrochen";
        case RelaisSocket::Fehler::zuGross: return "Nachricht zu groß";
        case RelaisSocket::Fehler::anderer: return "Verbindungsfehler";
    }
    // Reached only by a value outside the enumerators, since the switch has no default.
    return "Verbindungsfehler";
}

std::string eingebauteBasis() { return std::string(TeilenKonfig::basis); }

std::string standardBasis(const base::UserDefaults& defaults) {
    // An unset key and an empty text fall back silently. A value that is not text leaves the URL
    // empty, fails the test below and is logged as refused.
    if (!defaults.kind(relayKey)) return eingebauteBasis();
    const auto text = defaults.text(relayKey);
    if (text && text->empty()) return eingebauteBasis();

    QUrl url;
    if (text) url = QUrl(QString::fromStdString(*text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool usable = url.isValid() && !url.host().isEmpty() &&
                        (scheme == QLatin1String("https") ||
                         (scheme == QLatin1String("http") && isLoopback(url.host())));
    if (usable) return url.toString(QUrl::FullyEncoded).toStdString();
    // The scheme alone: the rest of the address may carry credentials.
    log.notice("TeilenRelay nicht übernommen: %{public}s", scheme);
    return eingebauteBasis();
}

std::shared_ptr<TeilenVerbindung> TeilenVerbindung::erzeuge(
    base::Scheduler& scheduler, const base::Clock& uhr, bool neuverbinden,
    std::function<std::optional<std::string>()> adresse, RelaisSocketFabrik fabrik) {
    // The constructor is private, which rules out make_shared. Shared ownership must exist before
    // verbinden(), because its callbacks rely on weak_from_this().
    return std::shared_ptr<TeilenVerbindung>(
        new TeilenVerbindung(scheduler, uhr, neuverbinden, std::move(adresse), std::move(fabrik)));
}

TeilenVerbindung::TeilenVerbindung(base::Scheduler& scheduler, const base::Clock& uhr,
                                   bool neuverbinden_,
                                   std::function<std::optional<std::string>()> adresse,
                                   RelaisSocketFabrik fabrik)
    : neuverbinden(neuverbinden_),
      m_scheduler(scheduler),
      m_uhr(uhr),
      m_adresse(std::move(adresse)),
      m_fabrik(std::move(fabrik)) {}

TeilenVerbindung::~TeilenVerbindung() {
    m_warten.cancel();
    if (m_socket) m_socket->abbrechen();
}

double TeilenVerbindung::jetzt() const { return m_uhr.bootSeconds(); }

void TeilenVerbindung::mussAufQueue(const char* aufruf) const {
    // The members have no lock, so a send or close from another queue would race with the socket
    // events; aborting exposes the wrong call at once.
    if (m_scheduler.isCurrent()) return;
    log.fault("Teilen: %{public}s außerhalb der Queue %{public}s", aufruf, m_scheduler.label());
    std::abort();
}

void TeilenVerbindung::verbinden() {
    if (m_beendet) return;
    const std::optional<std::string> adresse = m_adresse ? m_adresse() : std::nullopt;
    // No address counts as the end, not as a failed attempt: onAufgegeben fires and no retry
    // follows.
    if (!adresse) {
        log.error("Teilen: keine Adresse");
        aufgeben();
        return;
    }
    ++m_generation;
    m_aufgebaut = false;
    m_schliessCode = 0;
    const std::uint64_t nr = ++m_socketNr;
    std::weak_ptr<TeilenVerbindung> schwach = weak_from_this();
    // Gate for every socket event. The number rejects events of a replaced socket; the m_socket
    // test is also needed because the number stays the same between a drop and the next connect.
    // The returned shared_ptr keeps the connection alive while an owner callback runs, even if the
    // owner lets go of it there.
    auto lebt = [schwach, nr]() -> std::shared_ptr<TeilenVerbindung> {
        auto selbst = schwach.lock();
        if (!selbst || selbst->m_beendet || selbst->m_socketNr != nr || !selbst->m_socket) return nullptr;
        return selbst;
    };
    RelaisSocket::Ereignisse e;
    e.geoeffnet = [lebt, nr] {
        if (auto s = lebt()) s->geoeffnet(nr);
    };
    e.daten = [lebt](base::Bytes bytes) {
        if (auto s = lebt(); s && s->onEmpfang) s->onEmpfang(Daten{std::move(bytes)});
    };
    e.text = [lebt](std::string text) {
        if (auto s = lebt(); s && s->onEmpfang) s->onEmpfang(Text{std::move(text)});
    };
    e.geschlossen = [lebt, nr](int code, bool vomGegenueber) {
        if (auto s = lebt()) s->geschlossen(nr, code, vomGegenueber);
    };
    e.fehlgeschlagen = [lebt, nr](RelaisSocket::Fehler f) {
        if (auto s = lebt()) s->fehlgeschlagen(nr, f);
    };
    m_socket = m_fabrik ? m_fabrik(m_scheduler, std::move(e)) : nullptr;
    if (!m_socket) {
        aufgeben();
        return;
    }
    m_socket->oeffnen(*adresse);
}

void TeilenVerbindung::geoeffnet(std::uint64_t /*socket*/) {
    // True only when the very first attempt opens. After a drop, or when an earlier attempt
    // failed, m_abrissSeit is set and the owner gets false.
    const bool erstes = !m_abrissSeit && !m_schonVerbunden;
    m_aufgebaut = true;
    m_schonVerbunden = true;
    m_abrissSeit.reset();
    m_versuch = 0;
    // Called last, with m_aufgebaut already true, so the owner can send from inside the callback.
    if (onVerbunden) onVerbunden(erstes);
}

void TeilenVerbindung::geschlossen(std::uint64_t socket, int code, bool vomGegenueber) {
    // Only a Close frame of the relay carries its code; a code our own library made is no word
    // of the relay's.
    m_schliessCode = vomGegenueber ? code : 0;
    std::weak_ptr<TeilenVerbindung> schwach = weak_from_this();
    // Waits 0.3 s so that an error event following the close can reach abriss() first and bring
    // its reason; the code stored above still applies then. In that case the socket is gone or has
    // a new number, and this check does nothing.
    m_scheduler.after(schliessPruefung, [schwach, socket] {
        auto selbst = schwach.lock();
        if (selbst && selbst->m_socket && selbst->m_socketNr == socket) selbst->abriss(std::nullopt);
    });
}

void TeilenVerbindung::fehlgeschlagen(std::uint64_t /*socket*/, RelaisSocket::Fehler fehler) {
    if (fehler == RelaisSocket::Fehler::zuGross) {
        ++m_verworfen.zuGross;
        // Clearing the code keeps an oversized message from ending the connection as a final
        // close; it goes through the normal reconnect path.
        m_schliessCode = 0;
    }
    abriss(fehler);
}

void TeilenVerbindung::socketWeg() {
    if (m_socket) m_socket->abbrechen();
    m_socket.reset();
}

void TeilenVerbindung::abriss(std::optional<RelaisSocket::Fehler> fehler) {
    // The first report for a socket wins; a later one finds m_socket empty and cannot count as a
    // second attempt.
    if (m_beendet || !m_socket) return;
    const int code = m_schliessCode;
    if (code != 0) log.notice("Teilen: Relay schließt mit %ld", static_cast<long>(code));
    // A final code skips both onAbriss and onAufgegeben; the owner hears only onGeschlossen, after
    // the state is already ended.
    if (endgueltig.contains(code)) {
        m_beendet = true;
        ++m_generation;
        socketWeg();
        m_warten.cancel();
        if (onGeschlossen) onGeschlossen(code);
        return;
    }
    const bool hatteGeoeffnet = m_aufgebaut;
    m_aufgebaut = false;
    socketWeg();
    ++m_generation;

    if (!neuverbinden) {
        log.notice("Teilen: Verbindung zu (%{public}s)", fehler ? describe(*fehler) : std::string("nil"));
        aufgeben();
        return;
    }
    // Set once per series and cleared only by a successful open, so the 60 s run from the first
    // failure, across all retries.
    if (!m_abrissSeit) {
        m_abrissSeit = jetzt();
        m_versuch = 0;
    }
    // Only the loss of an open connection is reported; failed retries stay silent until the series
    // succeeds or is given up.
    if (hatteGeoeffnet && onAbriss) {
        onAbriss(fehler);
        // The owner may have closed us in its callback.
        if (m_beendet) return;
    }
    const double vergangen = jetzt() - *m_abrissSeit;
    if (vergangen >= aufgebenNach) {
        aufgeben();
        return;
    }
    // Doubles from 0.5 s: attempts 0 to 4 give 0.5, 1, 2, 4 and 8 s, then it stays at 8. Capping
    // the exponent at 16 keeps the cast and the power in range however long the series gets.
    const double warte =
        std::min(std::ldexp(ersteWartezeit, static_cast<int>(std::min<std::int64_t>(m_versuch, 16))),
                 hoechsteWartezeit);
    ++m_versuch;
    log.notice("Teilen: Verbindung weg seit %.*f s, neuer Versuch in %.*f s", 1, vergangen, 1, warte);
    std::weak_ptr<TeilenVerbindung> schwach = weak_from_this();
    m_warten.cancel();
    // The wait never overshoots the limit by more than 0.1 s: at 57 s elapsed, 8 s shrinks to 3,
    // and erneut() then gives up at 60 instead of connecting again.
    m_warten = m_scheduler.after(
        std::min(std::max(aufgebenNach - vergangen, kuerzesteWartezeit), warte), [schwach] {
            if (auto selbst = schwach.lock()) selbst->erneut();
        });
}

void TeilenVerbindung::erneut() {
    // A socket may exist already if verbinden() was called during the wait; this keeps the timer
    // from replacing it.
    if (m_beendet || m_socket) return;
    const double seit = m_abrissSeit ? jetzt() - *m_abrissSeit : 0;
    if (seit >= aufgebenNach) {
        aufgeben();
        return;
    }
    verbinden();
}

void TeilenVerbindung::aufgeben() {
    if (m_beendet) return;
    // Set before the callback, so a nested call returns at once and onAufgegeben fires at most
    // once.
    m_beendet = true;
    ++m_generation;
    socketWeg();
    m_warten.cancel();
    if (onAufgegeben) onAufgegeben();
}

void TeilenVerbindung::sendeText(const std::string& text) {
    mussAufQueue("sendeText");
    if (!m_aufgebaut || !m_socket) return;
    ++m_rahmenGesendet;
    m_socket->sendeText(text);
}

void TeilenVerbindung::sendeDaten(const base::Bytes& daten) {
    mussAufQueue("sendeDaten");
    if (!m_aufgebaut || !m_socket) return;
    // Counted on handing over to the socket, not on completion; a send that fails later stays in
    // the totals.
    m_bytesGesendet += static_cast<std::int64_t>(daten.size());
    ++m_rahmenGesendet;
    std::weak_ptr<TeilenVerbindung> schwach = weak_from_this();
    // A failed send is treated as a drop only within the same generation; otherwise a late
    // completion from the old socket would tear down its successor.
    m_socket->sendeDaten(daten, [schwach, generation = m_generation](bool ok) {
        auto selbst = schwach.lock();
        if (!ok && selbst && selbst->m_generation == generation) {
            selbst->abriss(RelaisSocket::Fehler::verbindungWeg);
        }
    });
}

void TeilenVerbindung::schliessen() {
    mussAufQueue("schliessen");
    // Set first, so that events the closing socket still raises are stopped at the gate in
    // verbinden().
    m_beendet = true;
    ++m_generation;
    m_warten.cancel();
    if (m_socket) m_socket->schliessen(normalerSchluss);
    m_socket.reset();
}

}  // namespace tessora
