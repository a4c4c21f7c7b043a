// The direction's control queue: recognitions become numbered sentences with protected terms
// for the translators; translated pieces go to speech, sentence ends fix what the watchdog
// waits for, and the back-translation is asked of the opposite direction.

#include <algorithm>
#include <cmath>

#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "NorvKamera/interpreter/VorlesenBaustein.h"
#include "NorvKamera/interpreter/WortListe.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "base/Log.h"

namespace tessora {

namespace {

// Three handlers take what the engines report: recognitions, translated pieces and sentence ends.
// Each asks its switch for the reporting engine's role: without a role, or while waiting, a result
// goes no further; the comparison engine feeds the log and the comparison voice; the active one
// drives the sentence onward. The sentence number ties together the log entry, the segment, and
// the hits and marks, which are stored before translation and needed again when its results come
// back. Fields shared with the speech queue and the comparison voice are touched under sperre,
// while the marks and the open partial result are used here without it.
constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Rounds to three decimals, so 0.98765 becomes 0.988.
double aufDrei(double x) { return std::round(x * 1000) / 1000; }

// The larger of a stored millisecond figure (0 when none) and a new one, rounded whole.
double groessereMs(const std::optional<double>& bisher, double ms) {
    return std::max(bisher.value_or(0), std::round(ms));
}

std::string ohneRandLeere(const std::string& text) {
    constexpr const char* leer = " \t\n\r\f\v";
    const std::size_t anfang = text.find_first_not_of(leer);
    // Without this return a text of blanks only would reach substr with npos, which throws.
    if (anfang == std::string::npos) return {};
    // For "  ab " the first kept index is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
    return text.substr(anfang, text.find_last_not_of(leer) - anfang + 1);
}

}  // namespace

// Handles one partial or final result. The active engine's result updates the log entry, then goes
// to the translators; a final one closes the sentence and moves the number on, a partial one is
// kept in case the sentence has to be closed without a final.
void ZudadavizerKanal::verarbeiteErkennung(const Erkennung& r, const Baustein& engine) {
    const std::optional<Weiche::Rolle> rolle = erkennen->rolle(&engine);
    if (!rolle || *rolle == Weiche::Rolle::wartend) return;
    if (*rolle == Weiche::Rolle::vergleich) {
        // Partial results of the comparison engine are ignored; only its final words are noted.
        if (r.final) protokoll->notiereVergleichsWoerter(name, engine.name(), r.woerter);
        return;
    }

    erkennen->meldeDauer(&engine, r.rechenS * 1000);
    const std::int64_t s = m_satzNr;
    if (r.final || !r.woerter.empty()) {
        const std::optional<double> zeit =
            r.woerter.empty() ? std::nullopt : std::optional(wandzeit(r.woerter.back().eu));
        // Each partial result overwrites the word count and times, so the entry follows the latest
        // state; confidence, text and duration wait for the final one.
        aktualisiere(s, [&](SatzProtokoll::Satz& satz) {
            satz.erkennen = engine.name();
            satz.woerterQuelle = static_cast<std::int64_t>(r.woerter.size());
            if (!r.woerter.empty()) {
                satz.euVon = r.woerter.front().eu;
                satz.euBis = r.woerter.back().eu;
                satz.zeit = zeit;
            }
            if (r.final) {
                satz.sicherheit = r.sicherheit ? std::optional(aufDrei(*r.sicherheit))
                                               : std::nullopt;
                satz.textQuelle = r.text();
                satz.asrMs = std::round(r.rechenS * 1000);
            }
        });
    }
    // A result of blanks only makes no sentence stand.
    if (s != m_satzGemeldet && !ohneRandLeere(r.text()).empty()) {
        // Remembering the number limits the callback to once per sentence, however many partial
        // results follow.
        m_satzGemeldet = s;
        if (onSatzSteht) onSatzSteht(s);
    }
    reicheWeiter(r, s);
    if (r.final) {
        meldeSatz(r, s);
        // A final result uses up its number even when its text is empty.
        m_satzNr = s + 1;
        m_offenesTeil.reset();
        {
            std::lock_guard lock(sperre);
            m_satzOffen = false;
        }
        protokoll->notiereVergleich(name);
    } else {
        m_offenesTeil = r;
        std::lock_guard lock(sperre);
        m_satzOffen = true;
    }
}

// Takes the result by value because its words may be replaced by the protected ones. Hits and
// marks are stored before a translator gets the sentence, so they are in place when its pieces
// return.
void ZudadavizerKanal::reicheWeiter(Erkennung r, std::int64_t satz) {
    const std::shared_ptr<const Begriffsschutz> schutzKopie = schutz();
    Begriffsschutz::Geschuetzt geschuetzt = m_schuetze(*schutzKopie, r.woerter);
    // Once a sentence had matches, later results of it set them again, even to none.
    if (!geschuetzt.treffer.empty() || m_treffer.contains(satz)) {
        m_treffer[satz] = std::move(geschuetzt.treffer);
        if (geschuetzt.marken.empty()) {
            // Dropping the entry keeps marks of an earlier partial result from being applied to
            // words that no longer contain them.
            m_marken.erase(satz);
        } else {
            m_marken[satz] = std::move(geschuetzt.marken);
        }
        r.woerter = std::move(geschuetzt.woerter);
    }

    const std::shared_ptr<Baustein> aktiv = uebersetzen->aktiv();
    if (auto* uebersetzer = dynamic_cast<UebersetzenBaustein*>(aktiv.get())) {
        if (r.final) {
            std::lock_guard lock(sperre);
            // Entered before the sentence is handed over, so its end finds the entry. try_emplace
            // keeps the first start time if the same number comes again. The comparison translator
            // gets no entry.
            m_offeneUebersetzungen.try_emplace(satz, OffeneUebersetzung{aktiv, jetzt()});
        }
        uebersetzer->nimm(r, satz);
    }
    const std::shared_ptr<Baustein> vergleich = uebersetzen->vergleich();
    if (auto* uebersetzer = dynamic_cast<UebersetzenBaustein*>(vergleich.get())) {
        uebersetzer->nimm(r, satz);
    }
}

void ZudadavizerKanal::meldeSatz(const Erkennung& r, std::int64_t satz) {
    const std::string text = ohneRandLeere(r.text());
    if (!onSatz || text.empty()) return;
    // The sentence is dated by its first word, or by the result's own time when it has no words.
    onSatz(satz, r.woerter.empty() ? r.t : r.woerter.front().eu, text);
}

// Closes a sentence that got no final result by passing on its last partial one as final, under
// the same number. Does nothing when no partial result is held.
void ZudadavizerKanal::schliesseOffenenSatz() {
    if (!m_offenesTeil) return;
    Erkennung kopie = std::move(*m_offenesTeil);
    kopie.final = true;
    // Moving out of an optional leaves it engaged, so it must be reset or the next call would send
    // the sentence again.
    m_offenesTeil.reset();
    {
        std::lock_guard lock(sperre);
        m_satzOffen = false;
    }
    reicheWeiter(kopie, m_satzNr);
    meldeSatz(kopie, m_satzNr);
    m_satzNr += 1;
}

std::vector<std::string> ZudadavizerKanal::stelleWoerterHer(
    std::int64_t satz, const std::vector<std::string>& woerter) const {
    const auto marken = m_marken.find(satz);
    if (marken == m_marken.end()) return woerter;
    return Begriffsschutz::stelleWiederHer(woerter, marken->second);
}

void ZudadavizerKanal::verarbeiteStueck(const UebersetztesStueck& p, const Baustein& engine) {
    const std::optional<Weiche::Rolle> rolle = uebersetzen->rolle(&engine);
    if (!rolle || *rolle == Weiche::Rolle::wartend) return;
    if (*rolle == Weiche::Rolle::vergleich) {
        aktualisiere(p.satz, [&](SatzProtokoll::Satz& satz) {
            satz.vergleichUebersetzen = engine.name();
            satz.vergleichMtMs = groessereMs(satz.vergleichMtMs, p.mtMs);
        });
        vergleichVorlesen(stelleWoerterHer(p.satz, p.woerter), p.satz);
        return;
    }

    uebersetzen->meldeDauer(&engine, p.mtMs);
    {
        std::lock_guard lock(sperre);
        // Counts arrivals; the sentence end later takes this count as the expected number of
        // pieces.
        m_segmente[p.satz].stueckeAngekommen += 1;
        if (p.asrMs) m_statistik.asrMs.push_back(*p.asrMs);
        m_statistik.mtMs.push_back(p.mtMs);
    }
    aktualisiere(p.satz, [&](SatzProtokoll::Satz& satz) {
        satz.uebersetzen = engine.name();
        satz.mtMs = groessereMs(satz.mtMs, p.mtMs);
    });
    // The marks are resolved before posting, so the speech queue never reads m_marken. The weak
    // pointer keeps a queued piece from prolonging the direction's life.
    m_vorlesenQueue->post([schwach = weak_from_this(), satz = p.satz,
                           woerter = stelleWoerterHer(p.satz, p.woerter)] {
        if (const auto kanal = schwach.lock()) kanal->sprichUndPlatziere(satz, woerter);
    });
}

void ZudadavizerKanal::vergleichVorlesen(const std::vector<std::string>& woerter,
                                         std::int64_t satz) {
    auto stimme = std::dynamic_pointer_cast<VorlesenBaustein>(vorlesen->vergleich());
    if (!stimme) return;
    {
        std::lock_guard lock(sperre);
        // A busy comparison voice skips pieces rather than queueing them.
        if (std::exchange(m_vergleichVorlesenBelegt, true)) return;
    }
    m_vergleichVorlesenQueue->post(
        [schwach = weak_from_this(), stimme = std::move(stimme), woerter, satz] {
            const auto kanal = schwach.lock();
            if (!kanal) return;
            const std::string text = kanal->sprechformen()->anwenden(verbundeneWoerter(woerter));
            const std::optional<SprechErgebnis> ergebnis = stimme->sprich(text, 1.0);
            {
                std::lock_guard lock(kanal->sperre);
                // Cleared before the result is checked, so a failed attempt does not block the
                // comparison voice for later pieces.
                kanal->m_vergleichVorlesenBelegt = false;
            }
            if (!ergebnis) return;
            kanal->aktualisiere(satz, [&](SatzProtokoll::Satz& eintrag) {
                eintrag.vergleichVorlesen = stimme->name();
                eintrag.vergleichTtsMs = groessereMs(eintrag.vergleichTtsMs, ergebnis->gesamtMs);
            });
        });
}

// Settles the open translation, restores protected terms in both texts, prunes old marks, and only
// then looks at the role. An engine that has lost its role meanwhile therefore still clears its
// open entry.
void ZudadavizerKanal::verarbeiteSatzEnde(const SatzErgebnis& e, const Baustein& engine) {
    {
        std::lock_guard lock(sperre);
        const auto offen = m_offeneUebersetzungen.find(e.satz);
        if (offen != m_offeneUebersetzungen.end()) {
            const std::shared_ptr<Baustein> wartend = offen->second.engine.lock();
            // The entry goes when its own engine reports or no longer exists; a sentence end from
            // another engine leaves it open.
            if (!wartend || wartend.get() == &engine) m_offeneUebersetzungen.erase(offen);
        }
    }

    std::string q = e.quelle;
    std::string z = e.ziel;
    const auto marken = m_marken.find(e.satz);
    const auto trefferIt = m_treffer.find(e.satz);
    if (marken != m_marken.end() && !marken->second.empty()) {
        z = verbundeneWoerter(Begriffsschutz::stelleWiederHer(woerterAus(z), marken->second));
        // The source as the translator saw it: its k-th protected match stands as "XQk".
        Begriffsschutz::Marken quellMarken;
        if (trefferIt != m_treffer.end()) {
            std::int64_t k = 0;
            for (const Begriffsschutz::Treffer& treffer : trefferIt->second) {
                // Only protected hits are numbered: of three hits with the second unprotected, the
                // first is XQ1 and the third XQ2.
                if (treffer.eintrag.schuetzen) {
                    quellMarken["XQ" + std::to_string(++k)] = treffer.eintrag.schreibung;
                }
            }
        }
        q = verbundeneWoerter(Begriffsschutz::stelleWiederHer(woerterAus(q), quellMarken));
    }
    // A copy, so the hits used below do not depend on what the pruning leaves in the map.
    const std::vector<Begriffsschutz::Treffer> m =
        trefferIt != m_treffer.end() ? trefferIt->second : std::vector<Begriffsschutz::Treffer>{};
    const auto veraltet = [&](const auto& eintrag) { return eintrag.first < e.satz - markenBehalten; };
    std::erase_if(m_marken, veraltet);
    std::erase_if(m_treffer, veraltet);

    const std::optional<Weiche::Rolle> rolle = uebersetzen->rolle(&engine);
    if (!rolle || *rolle == Weiche::Rolle::wartend) return;
    if (*rolle == Weiche::Rolle::vergleich) {
        aktualisiere(e.satz, [&](SatzProtokoll::Satz& satz) {
            satz.vergleichUebersetzen = engine.name();
            satz.textVergleichUebersetzen = z;
        });
        return;
    }

    {
        std::lock_guard lock(sperre);
        Segment& segment = m_segmente[e.satz];
        segment.diagEU = e.diagEU;
        // Fixes the total: after three arrivals, three pieces are expected. This relies on the
        // pieces being handled before their sentence end.
        segment.stueckeErwartet = segment.stueckeAngekommen;
        m_statistik.segmente += 1;
    }
    const auto woerterZiel = static_cast<std::int64_t>(woerterAus(z).size());
    const std::int64_t fehlen = m.empty() ? 0 : Begriffsschutz::fehlende(m, z);
    aktualisiere(e.satz, [&](SatzProtokoll::Satz& satz) {
        satz.uebersetzen = engine.name();
        satz.textZiel = z;
        satz.woerterZiel = woerterZiel;
        // The recognised text takes precedence; the translator's source only fills a gap.
        if (!satz.textQuelle) satz.textQuelle = q;
        if (!konfig.pruefen.rueck) satz.rueck = "aus";
        if (!m.empty()) {
            satz.begriffe = static_cast<std::int64_t>(m.size());
            satz.begriffeFehlen = fehlen;
        }
    });
    if (konfig.texteLoggen) {
        log.notice("%{public}s Satz %ld: %{public}s → %{public}s", name, e.satz, q, z);
    }
    if (!z.empty() && onUebersetzt) onUebersetzt(e.satz, z);
    pruefeRueck(e.satz, z);
}

// Has the opposite direction's active translator turn the translation back. It must be ready and
// its language pair exactly mirrored; otherwise the log gets an entry without a result.
void ZudadavizerKanal::pruefeRueck(std::int64_t satz, const std::string& z) {
    if (!konfig.pruefen.rueck || z.empty()) return;
    std::shared_ptr<ZudadavizerKanal> gegen;
    {
        std::lock_guard lock(gegenSperre);
        // The lock covers only fetching the pointer, which then keeps the opposite direction alive
        // for the rest of the call.
        gegen = m_gegenrichtung.lock();
    }
    std::shared_ptr<UebersetzenBaustein> uebersetzer;
    if (gegen && gegen->quelle == ziel && gegen->ziel == quelle) {
        uebersetzer = std::dynamic_pointer_cast<UebersetzenBaustein>(gegen->uebersetzen->aktiv());
        if (uebersetzer && uebersetzer->zustand().fall != BausteinZustand::Fall::bereit) {
            uebersetzer.reset();
        }
    }
    if (!uebersetzer) {
        protokoll->notiereRueck(name, satz, std::nullopt);
        return;
    }
    // The translation is source text for the opposite direction, so that direction's term
    // protection applies.
    auto [text, marken] = m_schuetzeText(*gegen->schutz(), z);
    // The deadline is a point in time, not a span: at 100 s with 5 s allowed it is 105.
    const double frist = jetzt() + konfig.grenzen.rueckFristS;
    uebersetzer->uebersetzeSatz(
        text, frist,
        [protokoll = protokoll, kanal = name, satz,
         marken = std::move(marken)](std::optional<std::string> antwort) {
            std::optional<std::string> rueck;
            if (antwort) {
                rueck = verbundeneWoerter(
                    Begriffsschutz::stelleWiederHer(woerterAus(*antwort), marken));
            }
            protokoll->notiereRueck(kanal, satz, rueck);
        });
}

}  // namespace tessora
