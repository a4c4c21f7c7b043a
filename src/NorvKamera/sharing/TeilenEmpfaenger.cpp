/*
 * Runs the listening side of a shared session: it connects to the relay, agrees on a key with the
 * host, and turns the decrypted messages into published state and sound in a ring. start and stop
 * only post to the queue, where Innen does the work. Each time the socket opens, geoeffnet sends a
 * pake1, antwort makes the channel from the host's pake2, and entschluesseln hands each message to
 * its behandle. The first Hallo is the turning point: before it a break or an unreadable frame
 * ends the listening as a wrong code, after it a break leads to a reconnection.
 */
#include "NorvKamera/sharing/TeilenEmpfaenger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include <QString>
#include <QUrl>

#include "NorvKamera/interpreter/Quantil.h"
#include "NorvKamera/sharing/OpusDekodierer.h"
#include "NorvKamera/sharing/QtRelaisSocket.h"
#include "NorvKamera/sharing/TeilenKrypto.h"
#include "NorvKamera/sharing/TeilenNachricht.h"
#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "NorvKamera/sharing/TeilenTonZiel.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/StimmVorlauf.h"
#include "base/CancelToken.h"
#include "base/Crypto.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SerialQueue.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

using Grund = TeilenEmpfaenger::Stand::Grund;
using Art = TeilenEmpfaenger::Stand::Phase::Art;
using Phase = TeilenEmpfaenger::Stand::Phase;

// The relay's close codes after which reconnecting is pointless: throttled, frame too large.
constexpr int drosselCode = 4429;
constexpr int zuGrossCode = 1009;

// Joins sentence and piece into one map key without collisions, as a piece number stays below
// 65536: sentence 2, piece 3 gives 131075. Widening the sentence first keeps the product from
// overflowing 32 bits.
std::uint64_t stueckSchluessel(std::uint32_t satz, std::uint16_t stueck) {
    return std::uint64_t{satz} * 65536 + stueck;
}

void zaehle(TeilenVerworfen& verworfen, TeilenKanal::Fehler fehler) {
    switch (fehler) {
    case TeilenKanal::Fehler::kurz: ++verworfen.kurz; break;
    case TeilenKanal::Fehler::wiederholung: ++verworfen.wiederholung; break;
    case TeilenKanal::Fehler::echtheit: ++verworfen.echtheit; break;
    // An exhausted channel is counted together with the unreadable messages.
    case TeilenKanal::Fehler::erschoepft: ++verworfen.unlesbar; break;
    }
}

}  // namespace

std::string_view name(TeilenEmpfaenger::Stand::Grund grund) {
    switch (grund) {
    case Grund::selbst: return "selbst";
    case Grund::anbieter: return "anbieter";
    case Grund::entfernt: return "entfernt";
    case Grund::code: return "code";
    case Grund::voll: return "voll";
    case Grund::verbindung: return "verbindung";
    case Grund::zeit: return "zeit";
    case Grund::versuche: return "versuche";
    }
    // Reached only by a value outside the enumeration, since each listed reason returns above.
    return "?";
}

std::string_view name(TeilenEmpfaenger::Stand::Phase::Art art) {
    switch (art) {
    case Art::beendet: return "beendet";
    case Art::aus: return "aus";
    case Art::verbindet: return "verbindet";
    case Art::wartet: return "wartet";
    case Art::hoert: return "hoert";
    case Art::neuVerbinden: return "neuVerbinden";
    }
    return "?";
}

std::string describe(TeilenEmpfaenger::Stand::Grund grund) { return std::string(name(grund)); }

// Everything of one listener besides its published values; lives on the queue.
struct TeilenEmpfaenger::Innen {
    // A piece whose sound has been written to the ring but whose start has not yet been seen by
    // wache. position is the ring position of its first voice sample, after any silence put before
    // it; proben is the length its message announced.
    struct ImRing {
        std::uint32_t satz;
        std::uint16_t stueck;
        std::int64_t position;
        std::int64_t proben;
    };

    explicit Innen(TeilenEmpfaenger& besitzer) : e(besitzer) {}

    // The owner. When the destructor moves Innen into a posted task, this reference dangles by the
    // time the task runs, so abbau must not use it.
    TeilenEmpfaenger& e;
    std::function<std::string()> basis;
    std::shared_ptr<TeilenTonZiel> ziel;
    RelaisSocketFabrik fabrik;
    std::shared_ptr<const base::Clock> clock;
    std::function<double()> uhr;

    std::optional<TeilenCode> code;
    // Starts as the room of the code, but a Raum message can replace it; the address is built from
    // this field and not from the code.
    std::string raum;
    std::shared_ptr<TeilenVerbindung> verbindung;
    std::optional<TeilenKrypto::Lauf> lauf;
    base::Bytes ya;
    // What our pake1 carries beside the key share: empty on the first contact, 0x01 and the
    // kennung on a return. antwort needs the same bytes again for the transcript.
    base::Bytes ada;
    std::optional<TeilenKanal> kanal;
    std::optional<base::SecretBytes> kennung;
    std::optional<base::SecretBytes> geheimnis;
    // True from the first Hallo of a listening until the next verbinde. It selects code or return
    // secret in geoeffnet, and the reason given when something fails.
    bool hallo = false;
    std::unique_ptr<OpusDekodierer> dekodierer;
    // The piece the decoder is set to. The flag below tells whether any of its sound has reached
    // the ring yet.
    std::optional<std::pair<std::uint32_t, std::uint16_t>> tonStueck;
    bool tonStueckImRing = false;
    StimmVorlauf vorlauf{vorlaufS, rate};
    std::vector<float> puffer;
    std::uint32_t pingNr = 0;
    std::optional<base::CancelToken> pingTakt;
    std::optional<base::CancelToken> waechter;
    std::optional<base::CancelToken> hallowache;
    std::deque<std::pair<double, double>> versatz;  // (round trip, clock offset)
    std::deque<ImRing> imRing;
    // Start times of pieces that still wait for their counterpart: here on the host's clock, below
    // on ours. verzug removes both once it has matched them.
    std::map<std::uint64_t, double> anbieterBeginn;
    std::map<std::uint64_t, double> lokalBeginn;
    std::optional<std::pair<std::uint32_t, double>> letztesEnde;
    Messung messung;
    double gesamtSeit = 0;
    double letzteZeile = 0;

    std::weak_ptr<TeilenEmpfaenger> schwach() { return e.weak_from_this(); }

    // ---- publishing: each field change is its own report ----

    void melde() {
        if (e.onStand) e.onStand(e.m_stand);
    }
    template <class T>
    void setze(T Stand::*feld, T wert) {
        // An unchanged value causes no report, so a repeated Hallo with the same contents stays
        // silent.
        if (e.m_stand.*feld == wert) return;
        e.m_stand.*feld = std::move(wert);
        melde();
    }
    void setzePhase(Phase phase) { setze(&Stand::phase, phase); }
    bool laeuft() const {
        const Art art = e.m_stand.phase.art;
        return art == Art::verbindet || art == Art::wartet || art == Art::hoert ||
               art == Art::neuVerbinden;
    }

    // ---- sending ----

    void sende(const std::vector<TeilenNachricht>& nachrichten) {
        if (!kanal || !verbindung) return;
        const auto klartext = TeilenNachricht::klartext(nachrichten);
        if (!klartext) return;
        // Sealing works on a copy that replaces the channel only after the frame has been handed
        // over. If sealing fails, the channel stays as it was.
        TeilenKanal kopie = *kanal;
        auto rahmen = kopie.seal(*klartext);
        if (!rahmen) return;
        verbindung->sendeDaten(*rahmen);
        kanal = std::move(kopie);
    }

    // ---- lifecycle ----

    void abbau() {
        // Closes the connection, stops all three timers and drops the keys. It leaves the phase
        // alone, so a caller that ends a listening must set it, as ende does. Calling it with
        // nothing open does no harm, which verbinde relies on.
        if (verbindung) verbindung->schliessen();
        verbindung.reset();
        for (auto* t : {&pingTakt, &waechter, &hallowache}) {
            if (*t) (*t)->cancel();
            t->reset();
        }
        kanal.reset();
        lauf.reset();
    }

    void verbinde(const TeilenCode& neu) {
        // A listening that is still running is dropped here without a beendet report; observers
        // just see the state start over.
        abbau();
        code = neu;
        raum = neu.raum;
        kennung.reset();
        geheimnis.reset();
        hallo = false;
        dekodierer = OpusDekodierer::erzeuge();
        tonStueck.reset();
        tonStueckImRing = false;
        vorlauf = StimmVorlauf(vorlaufS, rate);
        // The state is replaced as a whole, so observers get one report and no mixture of old
        // lines and the new phase.
        Stand frisch;
        frisch.phase = Phase::von(Art::verbindet);
        if (!(e.m_stand == frisch)) {
            e.m_stand = std::move(frisch);
            melde();
        }
        messung = {};
        e.m_gesamt = {};
        letzteZeile = gesamtSeit = uhr();

        // The address is a callback that reads raum when it is called, so a room changed by a Raum
        // message counts from the next call on. The callbacks below hold the owner weakly: Innen
        // owns the connection, and a strong reference back would keep both alive for good.
        auto v = TeilenVerbindung::erzeuge(
            *e.m_queue, *clock, true,
            [w = schwach()]() -> std::optional<std::string> {
                const auto selbst = w.lock();
                if (!selbst) return std::nullopt;
                return selbst->m_innen->adresse();
            },
            fabrik);
        v->onVerbunden = [w = schwach()](bool) {
            if (auto s = w.lock()) s->m_innen->geoeffnet();
        };
        v->onEmpfang = [w = schwach()](const TeilenVerbindung::Empfang& empfang) {
            if (auto s = w.lock()) s->m_innen->empfangen(empfang);
        };
        v->onAbriss = [w = schwach()](std::optional<RelaisSocket::Fehler>) {
            if (auto s = w.lock()) s->m_innen->abriss();
        };
        v->onAufgegeben = [w = schwach()] {
            if (auto s = w.lock()) s->m_innen->ende(Grund::verbindung);
        };
        v->onGeschlossen = [w = schwach()](int schlussCode) {
            if (auto s = w.lock()) s->m_innen->endgueltig(schlussCode);
        };
        v->endgueltig = {drosselCode, zuGrossCode};
        // Stored before connecting, because geoeffnet sends its pake1 through this field.
        verbindung = v;
        v->verbinden();
        log.notice("Mithören: verbinde");
    }

    std::optional<std::string> adresse() const {
        // Without a basis the text is empty, which hoerAdresse answers with none.
        return hoerAdresse(basis ? basis() : std::string(), raum);
    }

    // The socket is open, also after every reconnection.
    void geoeffnet() {
        if (!laeuft()) return;
        // Session id and scalar are drawn anew at each opening, so no two connections share a key
        // exchange.
        const base::Bytes sid = base::randomBytes(16);
        base::SecretBytes prs;
        base::Bytes adaNeu;
        base::Bytes ci;
        if (hallo) {
            // On a return the pair from the Wiederkehr message takes the place of the code:
            // geheimnis is the password, kennung tells the host who is returning. If the socket
            // broke after the Hallo but before that message came, there is nothing to return with
            // and the listening ends.
            if (!kennung || !geheimnis) {
                ende(Grund::verbindung);
                return;
            }
            prs = *geheimnis;
            adaNeu.push_back(0x01);
            adaNeu.insert(adaNeu.end(), kennung->data(), kennung->data() + kennung->size());
            ci = TeilenKrypto::kanalKennung(TeilenKrypto::wiederkehrText);
        } else {
            if (!code) {
                ende(Grund::verbindung);
                return;
            }
            // On the first contact all six digits are the password, while the room alone goes into
            // the channel identifier.
            prs = code->passwort();
            ci = TeilenKrypto::kanalKennung(raum);
        }
        base::SecretBytes y = TeilenKrypto::zufall32();
        base::Bytes g = TeilenKrypto::generator(prs, ci, sid);
        auto yaNeu = TeilenKrypto::skalarMal(y, g);
        if (!yaNeu) {
            ende(Grund::code);
            return;
        }
        // Kept until the host answers: antwort needs the scalar and the session id to finish the
        // exchange.
        lauf = TeilenKrypto::Lauf{.prs = std::move(prs),
                                  .ci = std::move(ci),
                                  .sid = sid,
                                  .y = std::move(y),
                                  .g = std::move(g)};
        ya = *yaNeu;
        ada = adaNeu;
        // The previous connection's key is of no use for this exchange. Until the pake2 arrives,
        // encrypted frames are counted as fremd and dropped.
        kanal.reset();
        if (verbindung) {
            verbindung->sendeDaten(TeilenProtokoll::Pake1{.sid = sid, .ya = ya, .ada = ada}.encode());
        }
        // Only a first contact is timed. A relay that accepts the socket while no host answers
        // would otherwise leave the listener waiting without end. The old timer is cancelled
        // first, so a second opening does not leave two running.
        if (!hallo) {
            if (hallowache) hallowache->cancel();
            hallowache = e.m_queue->after(hallowacheS, [w = schwach()] {
                const auto s = w.lock();
                if (!s || s->m_innen->hallo) return;
                log.notice("Mithören: kein Hallo nach %f s", hallowacheS);
                s->m_innen->ende(Grund::code);
            });
        }
    }

    void empfangen(const TeilenVerbindung::Empfang& empfang) {
        if (!laeuft()) return;
        if (const auto* daten = std::get_if<TeilenVerbindung::Daten>(&empfang)) {
            const auto n = static_cast<std::int64_t>(daten->bytes.size());
            messung.bytes += n;
            e.m_gesamt.bytes += n;
            // A frame of unknown kind is treated like a pake1, which a listener sends but does not
            // expect: both are counted as fremd and ignored.
            switch (TeilenProtokoll::rahmenArt(daten->bytes).value_or(TeilenProtokoll::Rahmen::pake1)) {
            case TeilenProtokoll::Rahmen::pake2: antwort(daten->bytes); break;
            case TeilenProtokoll::Rahmen::verschluesselt: entschluesseln(daten->bytes); break;
            case TeilenProtokoll::Rahmen::pake1: ++e.m_verworfen.fremd; break;
            }
            return;
        }
        const auto& text = std::get<TeilenVerbindung::Text>(empfang).text;
        const auto steuer = TeilenProtokoll::Steuer::decode(text);
        if (!steuer) {
            ++e.m_verworfen.unlesbar;
            return;
        }
        if (steuer->typ != "ende") return;
        const std::string grund = steuer->grund.value_or("");
        if (grund == "voll") {
            ende(Grund::voll);
        } else if (grund == "zeit") {
            ende(Grund::zeit);
        } else if (grund == "unbekannt") {
            // The same word from the relay means two things: before the Hallo the code led
            // nowhere, after it the session we knew can no longer be reached.
            ende(hallo ? Grund::verbindung : Grund::code);
        } else {
            // Any other reason, or none at all, lands here.
            ende(hallo ? Grund::anbieter : Grund::code);
        }
    }

    // The host's pake2.
    void antwort(base::ByteView rahmen) {
        // A stray pake2 (a replay, or the relay's) must not end a listening whose channel
        // stands: the code was right.
        if (kanal) {
            ++e.m_verworfen.fremd;
            return;
        }
        if (!lauf) {
            ende(Grund::code);
            return;
        }
        const auto pake2 = TeilenProtokoll::pake2Lesen(rahmen);
        if (!pake2) {
            ++e.m_verworfen.unlesbar;
            ende(Grund::code);
            return;
        }
        // Our scalar times the host's share gives the common secret. A share for which skalarMal
        // gives no result ends the listening.
        const auto k = TeilenKrypto::skalarMal(lauf->y, pake2->yb);
        if (!k) {
            ende(Grund::code);
            return;
        }
        // Our own share comes first, then the host's. The host must build the transcript in the
        // same order, or the two keys differ.
        const base::Bytes transkript = TeilenKrypto::transkript(ya, ada, pake2->yb, pake2->adb);
        const base::SecretBytes isk = TeilenKrypto::isk(lauf->sid, *k, transkript);
        kanal = TeilenKanal::fuerMithoerer(isk, lauf->sid);
        // Bereit is the first message on the new channel. A first contact then waits for the
        // Hallo, while a return counts as listening at once.
        sende({TeilenNachricht::Bereit{}});
        if (hallo) {
            setzePhase(Phase::von(Art::hoert));
            log.notice("Mithören: wieder verbunden");
        } else {
            setzePhase(Phase::von(Art::wartet));
        }
        starteTakt();
    }

    void entschluesseln(base::ByteView rahmen) {
        if (!kanal) {
            ++e.m_verworfen.fremd;
            return;
        }
        // Opened on a copy, which is adopted only when the frame is both genuine and readable, so
        // a bad frame cannot move the channel's state.
        TeilenKanal kopie = *kanal;
        auto klartext = kopie.open(rahmen);
        if (!klartext) {
            zaehle(e.m_verworfen, klartext.error());
            // With a wrong code the two sides hold different keys, and the first encrypted frame
            // shows it. After the Hallo the key is known to be right, so a bad frame is only
            // counted and dropped.
            if (!hallo) ende(Grund::code);
            return;
        }
        auto nachrichten = TeilenNachricht::liste(*klartext);
        if (!nachrichten) {
            ++e.m_verworfen.unlesbar;
            if (!hallo) ende(Grund::code);
            return;
        }
        // Adopted before the messages are handled: an EndeNachricht among them resets the channel,
        // and a later assignment would bring it back.
        kanal = std::move(kopie);
        for (const TeilenNachricht& n : *nachrichten) {
            // An ende among them ends here; what follows it is not for us any more.
            if (!laeuft()) return;
            std::visit([this](const auto& m) { behandle(m); }, n.fall());
        }
    }

    // ---- messages ----

    void behandle(const TeilenNachricht::Hallo& m) {
        if (hallowache) hallowache->cancel();
        hallowache.reset();
        hallo = true;
        setze(&Stand::name, m.name);
        setze(&Stand::quelle, m.quelle);
        setze(&Stand::ziel, m.ziel);
        setze(&Stand::ki, m.ki);
        setzePhase(Phase::von(Art::hoert));
        // The watch plans itself again after each run. Starting it only when there is none keeps a
        // further Hallo after a reconnection from setting up a second chain.
        if (!waechter) planeWaechter(waechterS);
        log.notice("Mithören: verbunden (%{public}s→%{public}s)", m.quelle, m.ziel);
    }
    // Sets a moment vorabS seconds ahead on our clock; ende puts it back to 0.
    void behandle(const TeilenNachricht::SatzSteht&) { ziel->setzeVorab(uhr() + vorabS); }
    void behandle(const TeilenNachricht::Text& m) {
        auto& zeilen = e.m_stand.zeilen;
        // A sentence already shown is changed in place, so an interim text becomes the final one
        // without moving.
        const auto da = std::find_if(zeilen.begin(), zeilen.end(),
                                     [&](const Zeile& z) { return z.satz == m.satz; });
        if (da != zeilen.end()) {
            const auto index = da - zeilen.begin();
            if (zeilen[index].text != m.text) {
                zeilen[index].text = m.text;
                melde();
            }
            if (zeilen[index].endgueltig != m.endgueltig) {
                zeilen[index].endgueltig = m.endgueltig;
                melde();
            }
            return;
        }
        zeilen.push_back(Zeile{.satz = m.satz, .text = m.text, .endgueltig = m.endgueltig});
        melde();
        // Sentences can arrive out of order. With 3, 4, 6 shown and 5 arriving, the list is 3, 4,
        // 6, 5, then sorted 3, 4, 5, 6, then cut to 4, 5, 6, with a report after each step. A late
        // sentence older than the three shown is therefore dropped again at once.
        if (!std::is_sorted(zeilen.begin(), zeilen.end(),
                            [](const Zeile& a, const Zeile& b) { return a.satz < b.satz; })) {
            std::stable_sort(zeilen.begin(), zeilen.end(),
                             [](const Zeile& a, const Zeile& b) { return a.satz < b.satz; });
            melde();
        }
        if (zeilen.size() >= 4) {
            zeilen.erase(zeilen.begin(), zeilen.end() - 3);
            melde();
        }
    }
    void behandle(const TeilenNachricht::Ton& m) { stimme(m); }
    void behandle(const TeilenNachricht::StueckBeginn& m) {
        const std::uint64_t key = stueckSchluessel(m.satz, m.stueck);
        anbieterBeginn[key] = m.zeit;
        // The host's time may come before or after wache has seen the piece start, so both places
        // call verzug and the later one completes the pair.
        verzug(key);
    }
    void behandle(const TeilenNachricht::Sprache& m) {
        setze(&Stand::quelle, m.quelle);
        setze(&Stand::ziel, m.ziel);
    }
    void behandle(const TeilenNachricht::EndeNachricht& m) {
        ende(m.grund == TeilenNachricht::Ende::entfernt ? Grund::entfernt : Grund::anbieter);
    }
    void behandle(const TeilenNachricht::Raum& m) {
        // The room becomes part of the socket's path: only three digits may go there.
        if (TeilenCode::dreiZiffern(m.raum)) {
            raum = m.raum;
        } else {
            ++e.m_verworfen.unlesbar;
        }
    }
    void behandle(const TeilenNachricht::Wiederkehr& m) {
        // Kept for the next geoeffnet and also passed to the owner. A later message replaces the
        // pair.
        kennung = m.kennung;
        geheimnis = m.geheimnis;
        if (e.onWiederkehr) e.onWiederkehr(*kennung, *geheimnis);
    }
    // Nothing to do for these two, but std::visit needs an overload for each kind of message to
    // compile.
    void behandle(const TeilenNachricht::Ping&) {}
    void behandle(const TeilenNachricht::Bereit&) {}
    void behandle(const TeilenNachricht::Pong& m) {
        const double jetzt = uhr();
        const double rtt = jetzt - m.zeitPing;
        // Written as a negation so that a NaN is refused too, along with times from the future and
        // round trips of ten seconds or more.
        if (!(rtt >= 0 && rtt < 10)) return;
        messung.rundlauf.push_back(rtt);
        e.m_gesamt.rundlauf.push_back(rtt);
        if (versatz.size() >= versatzHoechstens) versatz.pop_front();
        // Takes the host's stamp as made halfway through the round trip. Ping sent at 100.0, pong
        // here at 100.2 stamped 500.1: the round trip is 0.2 and the offset 500.1 - 100.1 = 400.0.
        versatz.emplace_back(rtt, m.zeit - (jetzt + m.zeitPing) / 2);
    }

    // One ton message: decoded into the target's ring, the first piece of a sentence behind
    // enough silence that it is never cut off by an empty ring.
    void stimme(const TeilenNachricht::Ton& m) {
        // Without a decoder the sound is dropped, while texts and states go on.
        if (!dekodierer) return;
        const std::pair<std::uint32_t, std::uint16_t> stueck{m.satz, m.stueck};
        // A change of sentence or piece also restarts the decoder, so a missing part 0 does not
        // let the old piece's state run into the new one.
        if (m.teil == 0 || !tonStueck || *tonStueck != stueck) {
            dekodierer->neuesStueck(m.proben);
            tonStueck = stueck;
            tonStueckImRing = false;
        }
        puffer.clear();
        for (const base::Bytes& paket : m.pakete) dekodierer->dekodiere(paket, puffer);
        // Returns before the piece is marked as being in the ring, so if the first packets yield
        // no samples, the next message still gets the lead-in and the entry for wache.
        if (puffer.empty()) return;
        TonRing& ring = ziel->ring();
        if (!tonStueckImRing) {
            tonStueckImRing = true;
            // The lead depends on the sentence and on how much sound is still waiting in the ring.
            // It must be written before the position is noted, or the measured start would be that
            // of the silence.
            const auto lead = vorlauf.vorlauf(m.satz, ring.available());
            if (lead && *lead > 0) ring.write(nullptr, *lead);
            imRing.push_back(ImRing{m.satz, m.stueck, ring.writePos(), m.proben});
            while (imRing.size() > imRingHoechstens) imRing.pop_front();
            ++messung.stuecke;
            ++e.m_gesamt.stuecke;
        }
        ring.write(puffer.data(), static_cast<std::int64_t>(puffer.size()));
        float spitze = 0;
        for (const float s : puffer) spitze = std::max(spitze, std::fabs(s));
        for (Messung* z : {&messung, &e.m_gesamt}) {
            z->stimmeProben += static_cast<std::int64_t>(puffer.size());
            z->stimmeSpitze = std::max(z->stimmeSpitze, spitze);
        }
    }

    void verzug(std::uint64_t key) {
        const auto lokal = lokalBeginn.find(key);
        const auto anbieter = anbieterBeginn.find(key);
        if (lokal == lokalBeginn.end() || anbieter == anbieterBeginn.end() || versatz.empty()) {
            return;
        }
        // The sample with the shortest round trip is used, as the error of an offset is at most
        // half its round trip.
        const auto bester = std::min_element(
            versatz.begin(), versatz.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        // Host start 501.0 with offset 400.0 is 101.0 on our clock; if the piece began here at
        // 101.35, the delay is 0.35 s.
        const double wert = lokal->second - (anbieter->second - bester->second);
        // Removing both times makes a piece count once.
        lokalBeginn.erase(lokal);
        anbieterBeginn.erase(anbieter);
        messung.verzug.push_back(wert);
        e.m_gesamt.verzug.push_back(wert);
    }

    // ---- timers ----

    void starteTakt() {
        // Each new channel restarts the chain, so a reconnection does not leave two chains pinging
        // side by side and gets its first clock sample after pingErsterS.
        if (pingTakt) pingTakt->cancel();
        planePing(pingErsterS);
    }
    void planePing(double in) {
        pingTakt = e.m_queue->after(in, [w = schwach()] {
            const auto s = w.lock();
            if (!s) return;
            s->m_innen->ping();
            s->m_innen->planePing(pingTaktS);
        });
    }
    void ping() {
        // While the connection is being rebuilt the timer keeps running, but no ping is sent or
        // numbered.
        if (!kanal) return;
        ++pingNr;
        sende({TeilenNachricht::Ping{.id = pingNr, .zeit = uhr()}});
    }

    void planeWaechter(double in) {
        waechter = e.m_queue->after(in, [w = schwach()] {
            const auto s = w.lock();
            if (!s) return;
            s->m_innen->wache();
            s->m_innen->planeWaechter(waechterS);
        });
    }
    void wache() {
        const TonRing& ring = ziel->ring();
        // The ring supplies a reference point: position a is played at time h. Until h is above 0
        // nothing can be dated, and the entries stay queued.
        const double h = std::bit_cast<double>(ring.readHostBits());
        const std::int64_t a = ring.readAnchor();
        const std::int64_t r = ring.readPos();
        if (h > 0) {
            // Only pieces whose first sample the reader has already passed are dated. They are
            // queued in writing order, so the loop can stop at the first one still ahead.
            while (!imRing.empty() && imRing.front().position < r) {
                const ImRing eintrag = imRing.front();
                imRing.pop_front();
                // Distance from the reference point in seconds plus its time: a piece half a
                // second of samples after a, with h = 200.0, began at 200.5.
                const double start = static_cast<double>(eintrag.position - a) / rate + h;
                const std::uint64_t key = stueckSchluessel(eintrag.satz, eintrag.stueck);
                lokalBeginn[key] = start;
                // A gap is a pause of more than 0.3 s between two pieces of the same sentence:
                // after an end at 12.0 a start at 12.4 counts, one at 12.2 does not. Pauses
                // between sentences are not counted.
                if (letztesEnde && letztesEnde->first == eintrag.satz &&
                    start - letztesEnde->second > 0.3) {
                    ++messung.luecken;
                    ++e.m_gesamt.luecken;
                }
                letztesEnde = {eintrag.satz, start + static_cast<double>(eintrag.proben) / rate};
                verzug(key);
            }
        }
        // Times whose counterpart does not come would pile up. Clearing the whole map bounds it,
        // at the price of a few delays that are not measured.
        if (lokalBeginn.size() > beginnHoechstens) lokalBeginn.clear();
        if (anbieterBeginn.size() > beginnHoechstens) anbieterBeginn.clear();
        if (uhr() - letzteZeile >= statistikS) statistik(false);
    }

    // Logs either the whole listening or the interval since the last line; only the latter starts
    // a new interval.
    void statistik(bool gesamt) {
        const double jetzt = uhr();
        const Messung& m = gesamt ? e.m_gesamt : messung;
        const double seit = gesamt ? gesamtSeit : letzteZeile;
        // Level relative to full scale 1.0, so a peak of 0.5 gives -6.0. Zero is caught first, as
        // its logarithm is not finite.
        const std::string spitze =
            m.stimmeSpitze > 0 ? zahlText(1, 20 * std::log10(m.stimmeSpitze)) : "-inf";
        // Counts at least one second, so a very short listening does not yield a huge rate or a
        // division by zero. 6000 bytes in 30 s give 12000 per minute.
        const auto proMinute =
            static_cast<long>(static_cast<double>(m.bytes) / std::max(jetzt - seit, 1.0) * 60);
        log.notice(
            "teilen mithoeren%{public}s: rundlauf p50=%{public}ss verzug p50=%{public}ss "
            "p95=%{public}ss n=%ld luecken=%ld stuecke=%ld stimme=%{public}ss "
            "spitze=%{public}sdBFS bytes=%ld/min",
            gesamt ? " gesamt" : "", zahlText(3, quantil(m.rundlauf, 0.5)),
            zahlText(3, quantil(m.verzug, 0.5)), zahlText(3, quantil(m.verzug, 0.95)),
            static_cast<long>(m.verzug.size()), static_cast<long>(m.luecken),
            static_cast<long>(m.stuecke),
            zahlText(1, static_cast<double>(m.stimmeProben) / rate), spitze, proMinute);
        if (!gesamt) {
            messung = {};
            letzteZeile = jetzt;
        }
    }

    // ---- ends ----

    // The socket broke; the connection rebuilds it.
    void abriss() {
        if (!laeuft()) return;
        // The key belonged to the broken socket; the next geoeffnet negotiates a new one. Until
        // antwort succeeds the phase stays at neuVerbinden.
        kanal.reset();
        if (!hallo) {
            ende(Grund::code);
            return;
        }
        setzePhase(Phase::von(Art::neuVerbinden));
    }

    void endgueltig(int schlussCode) {
        // These are the codes that verbinde lists as final. One added there needs a branch here
        // too, or the phase would not change after the close.
        if (schlussCode == drosselCode) {
            ende(Grund::versuche);
        } else if (schlussCode == zuGrossCode) {
            log.error("Mithören: Relay meldet Rahmen zu groß (1009)");
            ende(Grund::verbindung);
        }
    }

    void halt() {
        // The farewell has to go out before ende, which drops the channel and the connection.
        // Without a standing channel and socket it is skipped.
        if (kanal && verbindung && verbindung->aufgebaut()) {
            sende({TeilenNachricht::EndeNachricht{TeilenNachricht::Ende::beendet}});
        }
        ende(Grund::selbst);
    }

    void ende(Grund grund) {
        // The first reason wins: once the phase is beendet, later calls do nothing, so the closing
        // statistics are logged once.
        if (!laeuft()) return;
        // Torn down before the phase is reported, so an observer that reacts to beendet finds no
        // connection or timer left.
        abbau();
        ziel->setzeVorab(0);
        setzePhase(Phase::beendet(grund));
        statistik(true);
        log.notice("Mithören beendet: %{public}s", name(grund));
    }
};

// Appends the room to the base's path and switches to a socket scheme: path /api and room 482 give
// /api/hoeren/482, with or without a slash at the end of the base. http becomes ws, any other
// scheme wss. A base without a host gives none.
std::optional<std::string> TeilenEmpfaenger::hoerAdresse(const std::string& basis,
                                                        const std::string& raum) {
    QUrl url(QString::fromStdString(basis), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    QString pfad = url.path();
    if (!pfad.endsWith(QLatin1Char('/'))) pfad += QLatin1Char('/');
    pfad += QStringLiteral("hoeren/") + QString::fromStdString(raum);
    url.setPath(pfad);
    url.setScheme(url.scheme() == QLatin1String("http") ? QStringLiteral("ws")
                                                        : QStringLiteral("wss"));
    if (!url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::shared_ptr<TeilenEmpfaenger> TeilenEmpfaenger::erzeuge(Dienste dienste) {
    // The object must be owned by a shared_ptr, because the callbacks and posted tasks reach it
    // through weak_from_this.
    return std::shared_ptr<TeilenEmpfaenger>(new TeilenEmpfaenger(std::move(dienste)));
}

TeilenEmpfaenger::TeilenEmpfaenger(Dienste dienste)
    : m_queue(dienste.queue ? std::move(dienste.queue)
                            : std::make_shared<base::SerialQueue>(std::string(queueLabel))) {
    m_innen = std::make_unique<Innen>(*this);
    Innen& i = *m_innen;
    i.basis = std::move(dienste.basis);
    // The target has no fallback, unlike the queue, the socket factory and the clocks, and is used
    // without a check, so the caller must supply one.
    i.ziel = std::move(dienste.ziel);
    i.fabrik = dienste.fabrik ? std::move(dienste.fabrik) : QtRelaisSocket::fabrik();
    i.clock = dienste.clock ? std::move(dienste.clock) : std::make_shared<base::SystemClock>();
    i.uhr = dienste.uhr ? std::move(dienste.uhr)
                        : std::function<double()>([c = i.clock] { return c->monotonicSeconds(); });
}

TeilenEmpfaenger::~TeilenEmpfaenger() {
    if (!m_innen) return;
    // On the queue itself the teardown can run at once, as no other task of the queue is running.
    if (m_queue->isCurrent()) {
        m_innen->abbau();
        return;
    }
    // The connection is the queue's: it is closed there, after whatever is still posted.
    std::shared_ptr<Innen> innen(std::move(m_innen));
    // The task owns Innen and keeps it alive until it has run. By then the weak references no
    // longer lock, so callbacks still pending do nothing.
    m_queue->post([innen] { innen->abbau(); });
}

void TeilenEmpfaenger::start(const TeilenCode& code) {
    // Only posts, so the state changes after the call has returned. The weak reference keeps a
    // waiting task from prolonging the listener's life.
    m_queue->post([w = weak_from_this(), code] {
        if (auto s = w.lock()) s->m_innen->verbinde(code);
    });
}

void TeilenEmpfaenger::stop() {
    m_queue->post([w = weak_from_this()] {
        // If nothing is running, ende returns without effect, so stopping twice or before a start
        // is harmless.
        if (auto s = w.lock()) s->m_innen->halt();
    });
}

}  // namespace tessora
