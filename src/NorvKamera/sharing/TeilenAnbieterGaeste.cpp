// The host's listeners: their records, the key exchange with the code or a re-entry secret, the
// confirmation and welcome, their messages, and what a wrong guess costs.

#include <algorithm>

#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenKrypto.h"
#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Crypto.h"
#include "base/Log.h"
#include "base/Scheduler.h"

namespace tessora {
namespace {

// Takes a listener from its first frame to a confirmed channel and removes it again. Its record in
// m_gaeste starts in Pake, moves to Bestaetigen once the host has answered the key share, and to
// Verbunden once an encrypted Bereit has opened; rahmenVon picks the handler by that phase.
// Records leave through entferneGast, which also republishes the listener list in m_stand.
// Re-entry secrets live apart in m_wiederkehr, so they can outlast a record. The state has no
// lock, so this code must run on the host queue.
constexpr base::Log log{"software.ombrelon.tessora", "teilen"};
constexpr double fehlversuchAnzeige = 60;

TeilenProtokoll::Steuer steuerNur(std::string typ) {
    TeilenProtokoll::Steuer s;
    s.typ = std::move(typ);
    return s;
}

TeilenProtokoll::Steuer entfernenSteuer(std::uint8_t nr) {
    TeilenProtokoll::Steuer s = steuerNur("entfernen");
    s.nr = nr;
    return s;
}

}  // namespace

TeilenAnbieter::Gast& TeilenAnbieter::gastAufnehmen(std::uint8_t nr, bool nurWiederkehr) {
    Gast g;
    g.nr = nr;
    g.seit = jetzt();
    g.nurWiederkehr = nurWiederkehr;
    g.folge = ++m_gastFolge;
    // This timer is not cancelled when the listener confirms or leaves; fristAbgelaufen decides by
    // nr and folge whether it still means anything.
    m_queue->after(schluesselFrist, [schwach = weak_from_this(), nr, folge = g.folge] {
        if (auto a = schwach.lock()) a->fristAbgelaufen(nr, folge);
    });
    // Map references stay valid until that entry is erased, so callers may keep the result while
    // other listeners come and go, but not across entferneGast for this nr.
    return m_gaeste.insert_or_assign(nr, std::move(g)).first->second;
}

void TeilenAnbieter::fristAbgelaufen(std::uint8_t nr, std::uint64_t folge) {
    const auto it = m_gaeste.find(nr);
    // Numbers are reused: if listener 3 with folge 7 leaves and a new 3 arrives with folge 8, the
    // timer of 7 must not remove the newcomer.
    if (it == m_gaeste.end() || it->second.folge != folge) return;
    if (std::holds_alternative<Gast::Verbunden>(it->second.phase)) return;
    log.notice("Teilen: Mithörer %hhu: Schlüsseltausch nicht in %ld s abgeschlossen, entfernt", nr,
               static_cast<long>(schluesselFrist));
    // Its token, if it came back with one, stays: a slow network is no wrong guess.
    sendeSteuer(entfernenSteuer(nr));
    entferneGast(nr, false);
}

void TeilenAnbieter::zuGrosserRahmen(std::uint8_t nr, std::size_t groesse) {
    log.notice("Teilen: Mithörer %hhu: Rahmen zu groß (%ld Bytes), entfernt", nr,
               static_cast<long>(groesse));
    sendeSteuer(entfernenSteuer(nr));
    entferneGast(nr, false);
}

void TeilenAnbieter::entferne(std::uint8_t nr) {
    aufQueue([nr](TeilenAnbieter& a) {
        if (!a.m_gaeste.contains(nr)) return;
        // The farewell is queued first because einreihen drops messages for a number without a
        // record.
        a.einreihen(nr, TeilenNachricht::EndeNachricht{TeilenNachricht::Ende::entfernt}, true);
        a.sendeSteuer(entfernenSteuer(nr));
        // Forgetting the re-entry secret means the removed listener cannot return with its token;
        // it would need the current code.
        a.entferneGast(nr, true);
        log.notice("Teilen: Mithörer %hhu entfernt", nr);
    });
}

std::size_t TeilenAnbieter::verbundene() const {
    return static_cast<std::size_t>(std::count_if(m_gaeste.begin(), m_gaeste.end(), [](const auto& e) {
        return std::holds_alternative<Gast::Verbunden>(e.second.phase);
    }));
}

// An unknown number gives 0, the same as a listener with nothing waiting.
std::size_t TeilenAnbieter::wartend(std::uint8_t nr) const {
    const auto it = m_gaeste.find(nr);
    return it == m_gaeste.end() ? 0 : it->second.ausstehend.size();
}

void TeilenAnbieter::rahmenVon(std::uint8_t nr, base::ByteView rahmen) {
    auto it = m_gaeste.find(nr);
    // A frame from a number without a record opens one, which also starts its time bound.
    Gast& gast = it != m_gaeste.end() ? it->second : gastAufnehmen(nr, false);
    const auto art = TeilenProtokoll::rahmenArt(rahmen);
    // This goes by phase, not by a frame count: a listener whose pake1 went unanswered for want of
    // a code is still in Pake and may send another.
    const bool ersterRahmen = std::holds_alternative<Gast::Pake>(gast.phase);
    // pake2 is the host's own answer, so coming from a listener it counts as unreadable.
    if (!art || *art == TeilenProtokoll::Rahmen::pake2) {
        ++m_verworfen.unlesbar;
        // A first frame of no kind of ours would keep its place until the bound; later ones are
        // only noise on a working channel.
        if (ersterRahmen) ersterRahmenUngueltig(nr, rahmen.empty() ? "leer" : "unbekannte Art");
        return;
    }
    if (ersterRahmen) {
        if (*art == TeilenProtokoll::Rahmen::pake1) {
            schluesselTausch(gast, rahmen);
        } else {
            // Anyone who knows the room can send this byte; it proves nothing about the code.
            ersterRahmenUngueltig(nr, "verschlüsselt vor dem Schlüsseltausch");
        }
        return;
    }
    if (*art == TeilenProtokoll::Rahmen::pake1) {
        // Out of order, but without any cryptography: removed, its token kept as "weg" does.
        sendeSteuer(entfernenSteuer(nr));
        entferneGast(nr, false);
        return;
    }
    // Either handler may erase the record, so gast must not be used after these calls.
    if (std::holds_alternative<Gast::Bestaetigen>(gast.phase)) {
        bestaetigung(gast, rahmen);
    } else {
        nachrichten(gast, rahmen);
    }
}

void TeilenAnbieter::ersterRahmenUngueltig(std::uint8_t nr, const char* grund) {
    log.notice("Teilen: Mithörer %hhu: erster Rahmen ungültig (%{public}s)", nr, grund);
    sendeSteuer(entfernenSteuer(nr));
    entferneGast(nr, false);
}

// Chooses the password and channel id, multiplies a fresh secret with the generator made from
// them, and derives the channel key from both shares. A wrong code is not noticed here: it merely
// yields a different key, which shows when bestaetigung cannot open the frame.
void TeilenAnbieter::schluesselTausch(Gast& gast, base::ByteView rahmen) {
    // Copied because the failure paths erase the record that gast refers to.
    const std::uint8_t nr = gast.nr;
    const auto pake1 = TeilenProtokoll::Pake1::decode(rahmen);
    if (!pake1) {
        ++m_verworfen.unlesbar;
        ersterRahmenUngueltig(nr, "pake1 unlesbar");
        return;
    }
    base::SecretBytes prs;
    base::Bytes ci;
    std::optional<std::string> raum;
    if (const auto kennung = pake1->wiederkehrKennung()) {
        const auto it = m_wiederkehr.find(*kennung);
        if (it == m_wiederkehr.end()) {
            ersterRahmenUngueltig(nr, "unbekannte Wiederkehr-Kennung");
            return;
        }
        // Marks the exchange as a re-entry; bestaetigung reads this to decide whether a failure
        // costs a guess.
        gast.kennung = *kennung;
        prs = it->second;
        // The id is a fixed text rather than the room, so a re-entry secret keeps working after
        // the room has changed.
        ci = TeilenKrypto::kanalKennung(TeilenKrypto::wiederkehrText);
    } else {
        if (gast.nurWiederkehr) {
            ersterRahmenUngueltig(nr, "alter Raum ohne Wiederkehr-Kennung");
            return;
        }
        // No code published (renewal under way or paused): the listener waits in pake.
        if (!m_stand.code) return;
        prs = m_stand.code->passwort();
        ci = TeilenKrypto::kanalKennung(m_stand.code->raum);
        raum = m_stand.code->raum;
    }
    const base::SecretBytes yb = TeilenKrypto::zufall32();
    const base::Bytes g = TeilenKrypto::generator(prs, ci, pake1->sid);
    const auto ybPunkt = TeilenKrypto::skalarMal(yb, g);
    // If the host's own point failed, k gets a stand-by error, so the one check below covers both
    // multiplications.
    const auto k = ybPunkt ? TeilenKrypto::skalarMal(yb, pake1->ya)
                           : base::Expected<base::Bytes, CPace::Fehler>(base::unexpected(CPace::Fehler::neutral));
    if (!ybPunkt || !k) {
        gast.kennung.reset();
        ersterRahmenUngueltig(nr, "Punkt ungültig");
        return;
    }
    const base::SecretBytes schluessel{base::ByteView(*k)};
    // The listener's share and its extra data come first, then the host's share with none. Both
    // ends must feed in the same order or their keys differ.
    const base::SecretBytes isk = TeilenKrypto::isk(
        pake1->sid, schluessel, TeilenKrypto::transkript(pake1->ya, pake1->ada, *ybPunkt, {}));
    gast.raum = raum;
    // The phase changes even without a connection to answer on; the time bound then clears the
    // record.
    gast.phase = Gast::Bestaetigen{TeilenKanal::fuerAnbieter(isk, pake1->sid)};
    if (m_verbindung) {
        // Three bytes precede the share: the listener's number, the frame kind and 0x01. A share
        // of 32 bytes would make a frame of 35.
        base::Bytes antwort(3 + ybPunkt->size());
        antwort[0] = nr;
        antwort[1] = static_cast<std::uint8_t>(TeilenProtokoll::Rahmen::pake2);
        antwort[2] = 0x01;
        std::copy(ybPunkt->begin(), ybPunkt->end(), antwort.begin() + 3);
        m_verbindung->sendeDaten(antwort);
    }
}

void TeilenAnbieter::bestaetigung(Gast& gast, base::ByteView rahmen) {
    const std::uint8_t nr = gast.nr;
    // Opened on a copy, which moves into Verbunden on success, so the channel carries on from the
    // state this frame left it in.
    TeilenKanal kanal = std::get<Gast::Bestaetigen>(gast.phase).kanal;
    const auto klartext = kanal.open(rahmen);
    bool bereit = false;
    if (klartext) {
        const auto liste = TeilenNachricht::liste(*klartext);
        bereit = liste && !liste->empty() && liste->front().als<TeilenNachricht::Bereit>() != nullptr;
    }
    if (!bereit) {
        if (gast.kennung) {
            // A replayed token with a random key share fails here; the token stays valid, since
            // its 32-byte secret cannot be guessed.
            sendeSteuer(entfernenSteuer(nr));
            entferneGast(nr, false);
        } else {
            // Without a token any failure here costs a guess, even a frame that opens but does not
            // begin with Bereit.
            abweisen(nr, false);
        }
        return;
    }
    gast.phase = Gast::Verbunden{std::move(kanal)};
    std::vector<TeilenNachricht> willkommen;
    // Only a listener that came with the code gets a new token; a returning one keeps the one it
    // used.
    if (!gast.kennung) {
        base::Bytes kennung = base::randomBytes(16);
        base::SecretBytes geheimnis(base::randomBytes(32));
        // The message takes its copies of id and secret before both are moved away below.
        gast.ausstehend.emplace_back(
            TeilenNachricht::Wiederkehr{base::SecretBytes(base::ByteView(kennung)), geheimnis});
        m_wiederkehr.insert_or_assign(kennung, std::move(geheimnis));
        gast.kennung = std::move(kennung);
    }
    TeilenNachricht::Hallo hallo;
    hallo.name = m_name;
    if (m_richtung) {
        hallo.quelle = m_richtung->quelle;
        hallo.ziel = m_richtung->ziel;
    }
    willkommen.emplace_back(std::move(hallo));
    if (m_stand.code) willkommen.emplace_back(TeilenNachricht::Raum{m_stand.code->raum});
    for (const auto& zeile : m_letzterText) willkommen.emplace_back(zeile);
    // The welcome goes ahead of what already waits. With a code and two recent lines, a new
    // listener gets Hallo, Raum, the two lines, then Wiederkehr.
    gast.ausstehend.insert(gast.ausstehend.begin(), willkommen.begin(), willkommen.end());
    const bool nurWiederkehr = gast.nurWiederkehr;
    sendeAusstehend(nr);
    aktualisiereMithoerer();
    if (nurWiederkehr) {
        ++m_zahlen.alterRaum;
        ++m_alterRaumGesamt;
        log.notice("Teilen: Mithörer %hhu über den alten Raum wieder da (Gnadenfrist)", nr);
    }
    log.notice("Teilen: Mithörer %hhu verbunden (%ld von %ld)", nr, static_cast<long>(verbundene()),
               static_cast<long>(hoechstensMithoerer));
}

void TeilenAnbieter::nachrichten(Gast& gast, base::ByteView rahmen) {
    const std::uint8_t nr = gast.nr;
    auto& verbunden = std::get<Gast::Verbunden>(gast.phase);
    // A frame that does not open or parse is counted and dropped with this copy; the stored
    // channel stays as it was and the listener remains.
    TeilenKanal kanal = verbunden.kanal;
    const auto klartext = kanal.open(rahmen);
    if (!klartext) {
        if (klartext.error() == TeilenKanal::Fehler::wiederholung) {
            ++m_verworfen.wiederholung;
        } else if (klartext.error() == TeilenKanal::Fehler::kurz) {
            ++m_verworfen.kurz;
        } else {
            ++m_verworfen.echtheit;
        }
        return;
    }
    const auto liste = TeilenNachricht::liste(*klartext);
    if (!liste) {
        ++m_verworfen.unlesbar;
        return;
    }
    // Stored before the loop: afterwards it would overwrite whatever sending a Pong did to the
    // channel, and after an Ende the record is gone.
    verbunden.kanal = std::move(kanal);
    for (const TeilenNachricht& n : *liste) {
        if (n.als<TeilenNachricht::EndeNachricht>()) {
            // The listener left by itself, so its token goes too. The rest of the list is skipped,
            // since the record no longer exists.
            entferneGast(nr, true);
            return;
        }
        if (const auto* ping = n.als<TeilenNachricht::Ping>()) {
            einreihen(nr, TeilenNachricht::Pong{ping->id, ping->zeit, uhr()}, true);
        }
    }
}

void TeilenAnbieter::abweisen(std::uint8_t nr, bool nurEntfernen) {
    sendeSteuer(entfernenSteuer(nr));
    // Removed before the guess is counted, so the sweep in fehlversuchZaehlen does not meet it
    // again.
    entferneGast(nr, true);
    if (nurEntfernen) return;
    fehlversuchZaehlen();
}

// Discards the room, drops the other unconfirmed exchanges made with the code, withdraws the
// published code, and then either asks for a new one or pauses until the guess limit allows it.
void TeilenAnbieter::fehlversuchZaehlen() {
    ++m_zahlen.fehlversuche;
    log.notice("Teilen: Fehlversuch mit falschem Code, Raum verworfen, neuer Code");
    sendeSteuer(steuerNur("verwerfen"));
    // The room is gone: every other exchange on it would be one more guess on the same code.
    std::vector<std::uint8_t> offen;
    // Numbers are collected first because entferneGast erases from the map being walked.
    // Re-entries stay, as they do not rest on the code.
    for (const auto& [nr, g] : m_gaeste) {
        if (std::holds_alternative<Gast::Bestaetigen>(g.phase) && !g.kennung) offen.push_back(nr);
    }
    for (const std::uint8_t nr : offen) {
        sendeSteuer(entfernenSteuer(nr));
        entferneGast(nr, false);
    }

    const double jetztUhr = uhr();
    m_fehlversuchZeiten.push_back(jetztUhr);
    // A guess made at second 100 leaves the window at second 3700.
    while (!m_fehlversuchZeiten.empty() && m_fehlversuchZeiten.front() + fehlversuchFenster <= jetztUhr) {
        m_fehlversuchZeiten.pop_front();
    }
    Stand s = m_stand;
    s.fehlversuch = true;
    // Published twice: first the warning with the old code still in place, then the state without
    // a code and, if pausing, with codePause.
    setzeStand(s);
    s.code.reset();
    std::optional<double> pauseIn;
    if (m_fehlversuchZeiten.size() >= fehlversuchGrenze) {
        // The pause lasts until the fifth-latest guess leaves the window. With guesses at 0, 600,
        // 1200, 1800 and 2400 s, that is 0 + 3600 - 2400 = 1200 s.
        const double aeltester = m_fehlversuchZeiten[m_fehlversuchZeiten.size() - fehlversuchGrenze];
        pauseIn = std::max(aeltester + fehlversuchFenster - jetztUhr, 0.0);
        // The wait is measured on the monotonic clock, but the published time is wall time.
        s.codePause = jetzt() + *pauseIn;
    }
    setzeStand(std::move(s));

    if (pauseIn) {
        log.notice("Teilen: 5 Fehlversuche in 60 min, neuer Code um %{public}s",
                   TranskriptVerteiler::uhrzeit(*m_stand.codePause));
        // An earlier pause or a waiting renewal retry could otherwise bring a new code before this
        // pause ends.
        m_pause.cancel();
        m_wechselWiederholung.cancel();
        m_pause = m_queue->after(*pauseIn, [schwach = weak_from_this()] {
            auto a = schwach.lock();
            if (!a) return;
            Stand p = a->m_stand;
            p.codePause.reset();
            a->setzeStand(std::move(p));
            a->codeWechseln();
        });
    } else {
        codeWechseln();
    }

    // Each guess clears the warning 60 s later; a stop makes the resets of its session void.
    m_queue->after(fehlversuchAnzeige, [schwach = weak_from_this(), nr = m_sitzungNr] {
        auto a = schwach.lock();
        if (!a || a->m_sitzungNr != nr) return;
        // Starts from the state at firing time, so changes made during the 60 s are kept.
        Stand f = a->m_stand;
        f.fehlversuch = false;
        a->setzeStand(std::move(f));
    });
}

// An unknown number drops the message silently. Without sofort it waits in ausstehend for a later
// send.
void TeilenAnbieter::einreihen(std::uint8_t nr, TeilenNachricht nachricht, bool sofort) {
    const auto it = m_gaeste.find(nr);
    if (it == m_gaeste.end()) return;
    it->second.ausstehend.push_back(std::move(nachricht));
    if (sofort) sendeAusstehend(nr);
}

// Tells the relay nothing; callers that want the connection closed send entfernen themselves. An
// unknown number is harmless and still republishes the list.
void TeilenAnbieter::entferneGast(std::uint8_t nr, bool vergessen) {
    const auto it = m_gaeste.find(nr);
    if (it != m_gaeste.end()) {
        // The token is erased before the record because its id is stored there.
        if (vergessen && it->second.kennung) m_wiederkehr.erase(*it->second.kennung);
        m_gaeste.erase(it);
    }
    aktualisiereMithoerer();
}

void TeilenAnbieter::aktualisiereMithoerer() {
    Stand s = m_stand;
    s.mithoerer.clear();
    for (const auto& [nr, g] : m_gaeste) {
        // The list is in order of number, as the map is, and seit is when the record was made, not
        // when the listener confirmed.
        if (std::holds_alternative<Gast::Verbunden>(g.phase)) s.mithoerer.push_back({nr, g.seit});
    }
    setzeStand(std::move(s));
}

}  // namespace tessora
