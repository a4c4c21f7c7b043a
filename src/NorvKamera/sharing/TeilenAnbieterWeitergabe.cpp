// What the host forwards of the hearing direction: the language pair, sentences under way, the
// pieces' voice as Opus and their texts when they begin, the final lines once heard; the
// per-listener queues and the paced send clock, and the statistics line.

#include <algorithm>
#include <limits>

#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "NorvKamera/sharing/OpusKodierer.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "base/Log.h"
#include "base/Scheduler.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

// Byte budget of one packet group, with each packet counted as its size plus 2. It stays below
// rahmenGrenze, the limit handed to buendeln.
constexpr std::size_t gruppenGrenze = 12000;
constexpr std::size_t rahmenGrenze = 16320;
// Counted in messages per listener. When a queue passes the limit, its oldest 200 go: 401 waiting
// become 201.
constexpr std::size_t warteGrenze = 400;
constexpr std::size_t warteKuerzung = 200;
constexpr double taktAbstand = 0.1;
// Send tokens per second and listener, one per frame. Three listeners earn 120 a second, and
// markenVorrat caps the store at a quarter second's worth, here 30.
constexpr double markenJeMithoerer = 40;
constexpr double markenVorrat = 0.25;
constexpr double statistikAbstand = 60;

// Sentence ids near 2^32 must not wrap: every window comparison is made in 64 bits.
bool alt(std::uint64_t eintrag, std::uint64_t aktuell) { return eintrag + 8 <= aktuell; }

// Does nothing up to the limit; above it, drops only ids at least 8 behind the current one, so
// with 100 current 92 goes and 93 stays. Recent ids can therefore keep the container above the
// limit. Maps are judged by their key, sets by the element itself.
template <class Behaelter>
void kuerzeIds(Behaelter& b, std::size_t grenze, std::uint32_t aktuell) {
    if (b.size() <= grenze) return;
    std::erase_if(b, [aktuell](const auto& e) {
        if constexpr (requires { e.first; }) {
            return alt(e.first, aktuell);
        } else {
            return alt(e, aktuell);
        }
    });
}

}  // namespace

// Packs the epoch modulo 4096 into the top 12 bits and the sentence number into the lower 20, so
// epoch 3, sentence 5 gives 3 * 1048576 + 5 = 3145733. Going through 64-bit unsigned keeps
// negative values defined: epoch -1 becomes 4095. Sentences 1048576 apart in one epoch share an
// id.
std::uint32_t TeilenAnbieter::satzKennung(std::int32_t epoche, std::int64_t satz) {
    const auto e = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(epoche)) % 4096);
    const auto s = static_cast<std::uint32_t>(static_cast<std::uint64_t>(satz) & ((1u << 20) - 1));
    return (e << 20) | s;
}

// Fills groups greedily and keeps the packet order. Packets of 5998 bytes count 6000, so two fill
// a group exactly and the third opens the next. A packet over the budget still gets a group to
// itself, and empty input yields one empty group.
std::vector<std::vector<base::Bytes>> TeilenAnbieter::paketGruppen(std::vector<base::Bytes> pakete) {
    std::vector<std::vector<base::Bytes>> gruppen(1);
    std::size_t zaehler = 0;
    for (auto& p : pakete) {
        const std::size_t laenge = p.size() + 2;
        if (!gruppen.back().empty() && zaehler + laenge > gruppenGrenze) {
            gruppen.emplace_back();
            zaehler = 0;
        }
        gruppen.back().push_back(std::move(p));
        zaehler += laenge;
    }
    return gruppen;
}

// The hooks hold the host weakly, so the channel does not keep it alive and a late call after its
// end does nothing. They only forward to the entry points below, which move the work on through
// aufQueue.
void TeilenAnbieter::anschliessen(const std::shared_ptr<ZudadavizerKanal>& hoeren) {
    if (!hoeren) {
        setzeRichtung(std::nullopt);
        return;
    }
    setzeRichtung(SprachRichtung{hoeren->quelle, hoeren->ziel});
    const std::weak_ptr<TeilenAnbieter> schwach = weak_from_this();
    hoeren->onSatzSteht = [schwach](std::int64_t satz) {
        if (auto a = schwach.lock()) a->satzSteht(satz);
    };
    hoeren->onStueckTon = [schwach](std::int64_t satz, std::int64_t index, std::span<const float> proben,
                                    const std::string& text, bool systemstimme) {
        // The samples live only during the call.
        if (auto a = schwach.lock()) {
            a->stueckTon(satz, index, std::vector<float>(proben.begin(), proben.end()), text, systemstimme);
        }
    };
    // The hook carries no piece index; stueckBeginnAufQueue works it out by counting.
    hoeren->onStueckBeginn = [schwach](const std::string&, std::int64_t satz, double beginn, double) {
        if (auto a = schwach.lock()) a->stueckBeginn(satz, beginn);
    };
    hoeren->onSatzGehoert = [schwach](std::int64_t satz) {
        if (auto a = schwach.lock()) a->satzGehoert(satz);
    };
    // The other hooks are replaced, but this one wraps the handler already installed. The old
    // handler is moved into the capture before the assignment takes place, and it runs first, even
    // when the host is gone.
    hoeren->onUebersetzt = [schwach, vorher = std::move(hoeren->onUebersetzt)](std::int64_t satz,
                                                                               const std::string& text) {
        if (vorher) vorher(satz, text);
        if (auto a = schwach.lock()) a->uebersetzt(satz, text);
    };
}

// Like the entry points below, this captures its arguments by value, because the work may run
// after the caller's objects are gone.
void TeilenAnbieter::setzeRichtung(const std::optional<SprachRichtung>& paar) {
    aufQueue([paar](TeilenAnbieter& a) { a.richtungSetzen(paar); });
}

void TeilenAnbieter::satzSteht(std::int64_t satz) {
    aufQueue([satz](TeilenAnbieter& a) { a.satzStehtAufQueue(satz); });
}

// Takes samples and text by value and moves them into the closure, so the audio is not copied
// again on its way to stueckTonAufQueue.
void TeilenAnbieter::stueckTon(std::int64_t satz, std::int64_t stueck, std::vector<float> proben,
                               std::string text, bool systemstimme) {
    aufQueue([=, proben = std::move(proben), text = std::move(text)](TeilenAnbieter& a) {
        a.stueckTonAufQueue(satz, stueck, proben, text, systemstimme);
    });
}

void TeilenAnbieter::stueckBeginn(std::int64_t satz, double beginn) {
    aufQueue([satz, beginn](TeilenAnbieter& a) { a.stueckBeginnAufQueue(satz, beginn); });
}

void TeilenAnbieter::satzGehoert(std::int64_t satz) {
    aufQueue([satz](TeilenAnbieter& a) { a.satzGehoertAufQueue(satz); });
}

void TeilenAnbieter::uebersetzt(std::int64_t satz, std::string text) {
    aufQueue([satz, text = std::move(text)](TeilenAnbieter& a) { a.uebersetztAufQueue(satz, text); });
}

// Without a pair only the published state changes: listeners get no message, and epoch and tables
// stay until the next pair. Setting a pair starts afresh, even when it equals the previous one.
void TeilenAnbieter::richtungSetzen(const std::optional<SprachRichtung>& paar) {
    Stand s = m_stand;
    if (!paar) {
        m_richtung.reset();
        s.ohneKanal = true;
        setzeStand(std::move(s));
        return;
    }
    // The new epoch keeps ids apart when sentence numbers repeat: sentence 5 gets a different id
    // than it had under the previous pair. The tables go with it because m_begonnen is keyed by
    // the bare sentence number and would continue the old piece counts.
    ++m_epoche;
    m_begonnen.clear();
    m_teiltext.clear();
    m_ausstehend.clear();
    m_endtext.clear();
    m_gehoert.clear();
    m_endGesendet.clear();
    m_richtung = paar;
    s.ohneKanal = false;
    s.stimmePausiert = false;
    setzeStand(std::move(s));
    rundsenden({TeilenNachricht::Sprache{paar->quelle, paar->ziel}});
}

void TeilenAnbieter::satzStehtAufQueue(std::int64_t satz) {
    if (!teiltGerade()) return;
    rundsenden({TeilenNachricht::SatzSteht{satzKennung(m_epoche, satz)}});
}

// Stores the piece's text until its playback begins, then encodes and queues the voice right away.
// The text is stored before the system voice check, so listeners still get it when the audio is
// held back.
void TeilenAnbieter::stueckTonAufQueue(std::int64_t satz, std::int64_t stueck,
                                       const std::vector<float>& proben, const std::string& text,
                                       bool systemstimme) {
    if (!teiltGerade()) return;
    const std::uint32_t id = satzKennung(m_epoche, satz);
    const auto k = static_cast<std::uint16_t>(stueck);
    // The key holds the sentence id above the lower 16 bits and the piece number in them.
    // stueckBeginnAufQueue rebuilds the same key from its own count, so the two layouts must
    // change together.
    m_ausstehend.insert_or_assign((std::uint64_t(id) << 16) + k, text);
    if (m_ausstehend.size() > 64) {
        std::erase_if(m_ausstehend, [id](const auto& e) { return alt(e.first >> 16, id); });
    }
    Stand s = m_stand;
    s.stimmePausiert = systemstimme;
    setzeStand(std::move(s));
    if (systemstimme || !m_kodierer) return;

    std::vector<base::Bytes> pakete = m_kodierer->kodiere(proben);
    // Summed here because the packets are moved into the groups on the next step.
    std::int64_t bytes = 0;
    for (const auto& p : pakete) bytes += static_cast<std::int64_t>(p.size());
    auto gruppen = paketGruppen(std::move(pakete));
    // Part number and part count are 16 bits wide; the cap keeps both casts exact and drops the
    // audio beyond it.
    if (gruppen.size() > 65535) gruppen.resize(65535);
    std::vector<TeilenNachricht> tonNachrichten;
    tonNachrichten.reserve(gruppen.size());
    for (std::size_t i = 0; i < gruppen.size(); ++i) {
        TeilenNachricht::Ton ton;
        ton.satz = id;
        ton.stueck = k;
        ton.teil = static_cast<std::uint16_t>(i);
        ton.teile = static_cast<std::uint16_t>(gruppen.size());
        // The sample count of the whole piece, repeated in each of its parts, not the share of
        // this part.
        ton.proben = static_cast<std::uint32_t>(proben.size());
        ton.pakete = std::move(gruppen[i]);
        tonNachrichten.emplace_back(std::move(ton));
    }
    ++m_zahlen.stuecke;
    m_zahlen.tonBytes += bytes;
    rundsenden(tonNachrichten);
}

// Counts the begins of a sentence to find the piece: the first is piece 0, the second piece 1.
// This relies on pieces starting in index order, without gaps.
void TeilenAnbieter::stueckBeginnAufQueue(std::int64_t satz, double beginn) {
    if (!teiltGerade()) return;
    const std::uint32_t id = satzKennung(m_epoche, satz);
    const std::uint16_t c = m_begonnen.contains(satz) ? m_begonnen[satz] : 0;
    m_begonnen[satz] = static_cast<std::uint16_t>(c + 1);
    if (m_begonnen.size() > 64) {
        // In 64 bits as well: a sentence number near the bottom must not wrap either.
        std::erase_if(m_begonnen, [satz](const auto& e) {
            // The first test keeps satz - 32 from overflowing. With sentence 100 current, entries
            // up to 68 go.
            return satz >= std::numeric_limits<std::int64_t>::min() + 32 && e.first <= satz - 32;
        });
    }
    std::vector<TeilenNachricht> liste;
    const auto stueck = m_ausstehend.find((std::uint64_t(id) << 16) + c);
    if (stueck != m_ausstehend.end()) {
        // Taking the text out of the table means it enters the running line only once.
        std::string text = std::move(stueck->second);
        m_ausstehend.erase(stueck);
        // After the final line has gone out, a late piece adds no partial line, which would
        // otherwise follow the finished text with a shorter one.
        if (!m_endGesendet.contains(id)) {
            auto& bisher = m_teiltext[id];
            // Each partial message carries the whole line so far: "Guten" and then "Tag" sends
            // "Guten" and then "Guten Tag".
            bisher = bisher.empty() ? text : bisher + " " + text;
            TeilenNachricht::Text zeile{id, bisher, false};
            kuerzeIds(m_teiltext, 16, id);
            liste.emplace_back(std::move(zeile));
        }
    }
    // While the voice is paused no audio was queued, so the begin mark is left out and only the
    // text goes.
    if (m_stand.stimmePausiert) {
        if (!liste.empty()) rundsenden(liste);
        return;
    }
    // Appended after the text, so the line precedes the begin mark in each listener's queue.
    liste.emplace_back(TeilenNachricht::StueckBeginn{id, c, beginn});
    rundsenden(liste);
}

// The final text and the end of playback can arrive in either order. Whichever comes second
// triggers sendeEndtext; m_endtext and m_gehoert hold the half that came first.
void TeilenAnbieter::uebersetztAufQueue(std::int64_t satz, const std::string& text) {
    if (!teiltGerade()) return;
    const std::uint32_t id = satzKennung(m_epoche, satz);
    m_endtext.insert_or_assign(id, text);
    kuerzeIds(m_endtext, 16, id);
    // The count returned by erase both tests and clears the mark, so one heard sentence releases
    // one final line.
    if (m_gehoert.erase(id) > 0) sendeEndtext(id);
}

void TeilenAnbieter::satzGehoertAufQueue(std::int64_t satz) {
    if (!teiltGerade()) return;
    const std::uint32_t id = satzKennung(m_epoche, satz);
    if (m_endtext.contains(id)) {
        sendeEndtext(id);
    } else {
        m_gehoert.insert(id);
    }
    kuerzeIds(m_gehoert, 16, id);
}

// Removes the text from m_endtext, so a second call for the same id sends nothing unless a new
// translation arrived. Noting the id in m_endGesendet stops further partial lines.
void TeilenAnbieter::sendeEndtext(std::uint32_t id) {
    const auto it = m_endtext.find(id);
    if (it == m_endtext.end()) return;
    std::string text = std::move(it->second);
    m_endtext.erase(it);
    m_teiltext.erase(id);
    m_endGesendet.insert(id);
    kuerzeIds(m_endGesendet, 16, id);
    // Copied here before the broadcast below moves the string away; the list keeps the last three
    // final lines.
    m_letzterText.push_back(TeilenNachricht::Text{id, text, true});
    while (m_letzterText.size() > 3) m_letzterText.pop_front();
    rundsenden({TeilenNachricht::Text{id, std::move(text), true}});
}

// Only queues; the frames leave in taktSchlag. Listeners not yet in the connected phase are
// skipped and do not receive these messages later from here.
void TeilenAnbieter::rundsenden(const std::vector<TeilenNachricht>& nachrichten) {
    for (auto& [nr, gast] : m_gaeste) {
        if (!std::holds_alternative<Gast::Verbunden>(gast.phase)) continue;
        gast.ausstehend.insert(gast.ausstehend.end(), nachrichten.begin(), nachrichten.end());
        if (gast.ausstehend.size() > warteGrenze) {
            gast.ausstehend.erase(gast.ausstehend.begin(), gast.ausstehend.begin() + warteKuerzung);
        }
    }
}

// Sends the whole queue of one listener. It also serves one still being confirmed, whom taktSchlag
// does not pick. Without a connection or channel the queue stays as it is.
void TeilenAnbieter::sendeAusstehend(std::uint8_t nr) {
    const auto it = m_gaeste.find(nr);
    if (it == m_gaeste.end() || !m_verbindung) return;
    Gast& gast = it->second;
    TeilenKanal* kanal = nullptr;
    if (auto* b = std::get_if<Gast::Bestaetigen>(&gast.phase)) kanal = &b->kanal;
    if (auto* v = std::get_if<Gast::Verbunden>(&gast.phase)) kanal = &v->kanal;
    if (!kanal || gast.ausstehend.empty()) return;
    for (const auto& buendel : TeilenNachricht::buendeln(gast.ausstehend, rahmenGrenze)) {
        const auto klartext = TeilenNachricht::klartext(buendel);
        // A bundle that yields no plaintext is skipped, and the ones after it still go out.
        if (!klartext) continue;
        const auto rahmen = kanal->seal(*klartext);
        // Only a channel out of counters refuses; nothing more can reach this listener.
        if (!rahmen) break;
        base::Bytes daten;
        daten.reserve(rahmen->size() + 1);
        // The listener's number leads the frame in the clear, outside the sealed part.
        daten.push_back(nr);
        daten.insert(daten.end(), rahmen->begin(), rahmen->end());
        m_verbindung->sendeDaten(daten);
        // Tokens may go below zero, since a started queue is sent to its end: 3 tokens and 5
        // frames leave -2, which later ticks must earn back first.
        m_marken -= 1;
    }
    gast.ausstehend.clear();
}

// Cancelling first leaves a single chain of ticks. Setting the time now keeps the first tick from
// earning tokens for the time before the start.
void TeilenAnbieter::starteTakt() {
    m_takt.cancel();
    m_letzterTakt = uhr();
    taktPlanen();
}

void TeilenAnbieter::taktPlanen() {
    m_takt = m_queue->after(taktAbstand, [schwach = weak_from_this()] {
        auto a = schwach.lock();
        if (!a) return;
        // A copy, because the tick may itself put a new token into m_takt. The check below must
        // ask about this tick, or a restart would leave two chains running.
        const base::CancelToken dieser = a->m_takt;
        a->taktSchlag();
        // stop() cancels the token of the tick in flight.
        if (!dieser.isCancelled()) a->taktPlanen();
    });
}

// Earns tokens for the time really elapsed, then serves the waiting listeners. With two listeners
// 0.1 s earns 8 tokens, capped at 20; with none the rate is that of one.
void TeilenAnbieter::taktSchlag() {
    const double jetzt = uhr();
    const std::size_t n = verbundene();
    const double rate = static_cast<double>(std::max<std::size_t>(n, 1)) * markenJeMithoerer;
    m_marken = std::min(m_marken + rate * (jetzt - m_letzterTakt), rate * markenVorrat);
    m_letzterTakt = jetzt;
    // The numbers are gathered first and sendeAusstehend looks each one up again, so no iterator
    // into m_gaeste is held while sending.
    std::vector<std::uint8_t> reihe;
    for (const auto& [nr, gast] : m_gaeste) {
        if (std::holds_alternative<Gast::Verbunden>(gast.phase) && !gast.ausstehend.empty()) {
            reihe.push_back(nr);
        }
    }
    for (const std::uint8_t nr : reihe) {
        // The listeners left over keep their queues for a later tick.
        if (m_marken < 1) break;
        sendeAusstehend(nr);
    }
    if (jetzt - m_zahlen.seit >= statistikAbstand) statistik(jetzt);
}

void TeilenAnbieter::statistik(double jetzt) {
    const std::int64_t b = m_verbindung ? m_verbindung->bytesGesendet() : 0;
    const std::int64_t r = m_verbindung ? m_verbindung->rahmenGesendet() : 0;
    // A total below the base means the connection's counter began anew, so the whole total counts:
    // base 5000 and now 300 gives 300, not -4700.
    const std::int64_t db = b >= m_zahlen.bytesBasis ? b - m_zahlen.bytesBasis : b;
    const std::int64_t dr = r >= m_zahlen.rahmenBasis ? r - m_zahlen.rahmenBasis : r;
    // At least one second, so the division stays defined when hardly any time has passed.
    const double minuten = std::max((jetzt - m_zahlen.seit) / 60, 1.0 / 60);
    log.notice(
        "teilen anbieter: mithoerer=%ld stuecke=%ld ton=%ld B/min gesendet=%ld B/min rahmen=%ld/min "
        "fehlversuche=%ld alter_raum=%ld",
        static_cast<long>(verbundene()), static_cast<long>(m_zahlen.stuecke),
        static_cast<long>(static_cast<double>(m_zahlen.tonBytes) / minuten),
        static_cast<long>(static_cast<double>(db) / minuten),
        static_cast<long>(static_cast<double>(dr) / minuten), static_cast<long>(m_zahlen.fehlversuche),
        static_cast<long>(m_zahlen.alterRaum));
    // The connection's totals become the next base, while the counters not named here go back to
    // their defaults.
    m_zahlen = Zahlen{.seit = jetzt, .bytesBasis = b, .rahmenBasis = r};
}

}  // namespace tessora
