/*
 * Keeps one active engine for a stage and replaces it from an ordered candidate list when it
 * fails, is not ready in time or is too slow. A comparison engine may run alongside, and a
 * higher-ranked candidate may load as the waiting engine until it takes over between sentences.
 * Roles change under sperre; building, starting, stopping and reporting happen after its release.
 * A reservation of the active role bridges that gap, so two threads do not both start a
 * replacement.
 */
#include "NorvKamera/interpreter/Weiche.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "NorvKamera/interpreter/WortListe.h"
#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Limits and times are shown as whole numbers, truncated.
std::int64_t ganzzahl(double wert) {
    // Casting a NaN, an infinity or a value beyond the 64-bit range is undefined, hence the 0 here
    // and the clamp below; 9.0e18 lies just under the maximum of about 9.22e18.
    if (!std::isfinite(wert)) return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(wert), -9.0e18, 9.0e18));
}

std::string oderStrich(const std::optional<std::string>& name) { return name ? *name : "–"; }

}  // namespace

struct Weiche::Wahl {
    enum class Art {
        keine,       // no usable candidate left (or the switch is stopped)
        besetzt,     // an active engine exists or another start holds the role
        uebernahme,  // the comparison engine was made active in the choosing hold
        name,        // this candidate is to be created; the active role is reserved for it
    };
    Art art = Art::keine;
    std::string name;
    std::shared_ptr<Baustein> engine;
};

// Outcome of one starteKandidat call. abgebrochen means the switch was stopped while the engine
// was being built, which does not count as a failure of the candidate.
struct Weiche::Start {
    enum class Art { gestartet, fehler, abgebrochen };
    Art art = Art::gestartet;
    std::string text;
    bool reserviert = false;  // a failed active start still holds the active role's reservation
};

// The object must be owned by a shared_ptr: starteKandidat takes weak_from_this() for its
// callbacks, which would otherwise find no Weiche and do nothing.
std::shared_ptr<Weiche> Weiche::erstelle(Einstellung einstellung, Fabrik fabrik,
                                         std::shared_ptr<FristPlaner> fristen) {
    return std::shared_ptr<Weiche>(
        new Weiche(std::move(einstellung), std::move(fabrik), std::move(fristen)));
}

Weiche::Weiche(Einstellung einstellung, Fabrik fabrik, std::shared_ptr<FristPlaner> fristen)
    : stufe(einstellung.stufe),
      ort(std::move(einstellung.ort)),
      kandidaten(std::move(einstellung.kandidaten)),
      grenzeMs(einstellung.grenzeMs),
      anzahl(std::max<std::int64_t>(einstellung.anzahl, 1)),
      bereitS(einstellung.bereitS),
      m_fabrik(std::move(fabrik)),
      m_fristen(std::move(fristen)),
      m_vergleichsName(std::move(einstellung.vergleichsName)) {}

void Weiche::setVerbinde(Verbinde verbinde) {
    std::lock_guard lock(sperre);
    m_verbinde = std::move(verbinde);
}

void Weiche::setOnWechsel(WechselMeldung meldung) {
    std::lock_guard lock(sperre);
    m_onWechsel = std::move(meldung);
}

void Weiche::setZwischenSaetzen(ZwischenSaetzen frage) {
    std::lock_guard lock(sperre);
    m_zwischenSaetzen = std::move(frage);
}

// Call with sperre held. Takes the first candidate in list order that is not in m_ausgefallen:
// with A, B, C and A failed, that is B. habeReservierung says the caller itself owns the
// reservation; without it, a reservation means another start is under way and the answer is
// besetzt.
Weiche::Wahl Weiche::waehle(bool habeReservierung) {
    if (m_gestoppt) {
        m_aktivReserviert.reset();
        return {};
    }
    if (m_aktiv || (m_aktivReserviert && !habeReservierung)) return {Wahl::Art::besetzt, {}, {}};
    for (const std::string& name : kandidaten) {
        if (m_ausgefallen.contains(name)) continue;
        // An engine already running as comparison needs no second start. The slow count begins
        // anew because it belonged to the previous engine.
        if (m_vergleich && m_vergleich->name() == name &&
            m_vergleich->zustand().fall != BausteinZustand::Fall::ausgefallen) {
            m_aktiv = std::move(m_vergleich);
            m_vergleich.reset();
            m_vergleichsName.reset();
            m_langsam = 0;
            m_aktivReserviert.reset();
            return {Wahl::Art::uebernahme, name, m_aktiv};
        }
        m_aktivReserviert = name;
        return {Wahl::Art::name, name, {}};
    }
    m_aktivReserviert.reset();
    return {};
}

// Does nothing while the active role is filled or reserved, since it claims no reservation of its
// own.
void Weiche::weiter(const std::string& grund, const std::optional<std::string>& von) {
    Wahl wahl;
    {
        std::lock_guard lock(sperre);
        wahl = waehle(false);
    }
    fuehreAus(std::move(wahl), grund, von);
}

// Call without sperre, which is taken again inside. Loops until a candidate starts or none is
// left; von and grund keep naming the original cause. If A fails and B does not start, C is
// reported as A → C with A's error text.
void Weiche::fuehreAus(Wahl wahl, const std::string& grund,
                       const std::optional<std::string>& von) {
    for (;;) {
        switch (wahl.art) {
        case Wahl::Art::besetzt:
            return;
        case Wahl::Art::keine: {
            if (von || grund == "Start") {
                log.error("%{public}s %{public}s: kein Baustein mehr (%{public}s)", ort,
                          rohwert(stufe), verbundeneWoerter(kandidaten, ", "));
            }
            // Without a previous engine nothing changed for the listener, so no switch is
            // reported.
            if (!von) return;
            WechselMeldung meldung;
            {
                std::lock_guard lock(sperre);
                meldung = m_onWechsel;
            }
            if (meldung) meldung(von, std::nullopt, grund + "; kein Ersatz");
            return;
        }
        case Wahl::Art::uebernahme:
            wahl.engine->setNachrangig(false);
            meldeWechsel(von, wahl.name, von ? grund + "; Vergleich übernimmt" : grund);
            return;
        case Wahl::Art::name: {
            const Start start = starteKandidat(wahl.name, false, Rolle::aktiv);
            if (start.art == Start::Art::gestartet) {
                meldeWechsel(von, wahl.name, grund);
                return;
            }
            if (start.art == Start::Art::abgebrochen) return;
            Wahl naechste;
            {
                // Recording the failure first makes waehle skip this candidate; the reservation
                // passes straight to the next one.
                std::lock_guard lock(sperre);
                m_ausgefallen[wahl.name] = start.text;
                // Without the reservation another path already answered this engine's failure.
                if (start.reserviert) naechste = waehle(true);
            }
            log.notice("%{public}s %{public}s: %{public}s startet nicht: %{public}s", ort,
                       rohwert(stufe), wahl.name, start.text);
            if (!start.reserviert) return;
            wahl = std::move(naechste);
            break;
        }
        }
    }
}

// Builds, wires and starts one engine in the given role. Call without sperre: the factory, the
// wiring and starte() run unlocked, so fallAus or stoppe may take the engine out of its role
// meanwhile.
Weiche::Start Weiche::starteKandidat(const std::string& name, bool fuerVergleich, Rolle rolle) {
    base::Expected<std::shared_ptr<Baustein>, ZudadavizerFehler> gebaut =
        m_fabrik(name, fuerVergleich);
    if (!gebaut) return {Start::Art::fehler, gebaut.error().errorDescription(), true};
    std::shared_ptr<Baustein> engine = std::move(gebaut).value();
    assert(engine);

    engine->setNachrangig(fuerVergleich);
    // Weak pointers, because the engine holds this callback: a strong one to itself would keep it
    // alive for good. A call after the Weiche is gone does nothing.
    const std::weak_ptr<Weiche> weicheSchwach = weak_from_this();
    const std::weak_ptr<Baustein> engineSchwach = engine;
    engine->setOnZustand([weicheSchwach, engineSchwach](const BausteinZustand& zustand) {
        const std::shared_ptr<Weiche> weiche = weicheSchwach.lock();
        const std::shared_ptr<Baustein> baustein = engineSchwach.lock();
        if (weiche && baustein) weiche->zustandGeaendert(baustein, zustand);
    });
    Verbinde verbinde;
    {
        std::lock_guard lock(sperre);
        verbinde = m_verbinde;
    }
    if (verbinde) verbinde(engine);

    bool abgebrochen = false;
    {
        // The role is filled before starte(), so a failure reported during the start finds its
        // engine in fallAus. Sharing the hold with the stop check leaves no gap in which stoppe
        // could miss the engine.
        std::lock_guard lock(sperre);
        if (m_gestoppt) {
            abgebrochen = true;
        } else if (rolle == Rolle::aktiv) {
            m_aktiv = engine;
            m_langsam = 0;
            m_aktivReserviert.reset();
        } else if (rolle == Rolle::vergleich) {
            m_vergleich = engine;
        } else {
            m_wartend = engine;
            m_wartendReserviert = false;
        }
    }
    if (abgebrochen) {
        engine->stoppe();
        return {Start::Art::abgebrochen, {}, false};
    }

    base::Expected<void, ZudadavizerFehler> gestartet = engine->starte();
    if (!gestartet) {
        bool reserviert = false;
        {
            std::lock_guard lock(sperre);
            // Still in place, so the role turns back into a reservation and the caller may choose
            // the next candidate. If fallAus was faster, it sees to the replacement itself and
            // reserviert stays false.
            if (m_aktiv == engine) {
                m_aktiv.reset();
                m_aktivReserviert = name;
                reserviert = true;
            } else if (m_vergleich == engine) {
                m_vergleich.reset();
            } else if (m_wartend == engine) {
                m_wartend.reset();
            }
        }
        // Can be the second stoppe() for this engine, when fallAus or Weiche::stoppe reached it
        // during starte().
        engine->stoppe();
        return {Start::Art::fehler, gestartet.error().errorDescription(), reserviert};
    }

    // The time to become ready counts from the return of starte(). The deadline is not cancelled;
    // pruefeBereit tells from the state whether it still matters.
    m_fristen->plane(bereitS, [weicheSchwach, engineSchwach] {
        const std::shared_ptr<Weiche> weiche = weicheSchwach.lock();
        const std::shared_ptr<Baustein> baustein = engineSchwach.lock();
        if (weiche && baustein) weiche->pruefeBereit(baustein);
    });
    return {};
}

// A comparison that does not start is logged but not put into m_ausgefallen, so the same candidate
// can still become active later.
void Weiche::starteVergleich(const std::string& name) {
    const Start start = starteKandidat(name, true, Rolle::vergleich);
    if (start.art == Start::Art::gestartet) {
        log.notice("%{public}s %{public}s: Vergleich %{public}s rechnet mit", ort, rohwert(stufe),
                   name);
    } else if (start.art == Start::Art::fehler) {
        log.notice("%{public}s %{public}s: Vergleich %{public}s startet nicht: %{public}s", ort,
                   rohwert(stufe), name, start.text);
    }
}

void Weiche::zustandGeaendert(const std::shared_ptr<Baustein>& engine,
                              const BausteinZustand& zustand) {
    switch (zustand.fall) {
    case BausteinZustand::Fall::startet:
    case BausteinZustand::Fall::gestoppt:
        return;
    case BausteinZustand::Fall::bereit: {
        ZwischenSaetzen frage;
        {
            std::lock_guard lock(sperre);
            if (m_wartend != engine) return;
            frage = m_zwischenSaetzen;
        }
        // Mid-sentence the watchdog switches at the next pause.
        if (frage && !frage()) return;
        schalteUm();
        return;
    }
    case BausteinZustand::Fall::ausgefallen:
        fallAus(engine, zustand.grund);
        return;
    }
}

// An engine that became ready, failed or was stopped in time has left startet and is passed over.
// A bereitS of 30.9 reads as "30 s".
void Weiche::pruefeBereit(const std::shared_ptr<Baustein>& engine) {
    if (engine->zustand().fall != BausteinZustand::Fall::startet) return;
    fallAus(engine, "nicht bereit nach " + std::to_string(ganzzahl(bereitS)) + " s");
}

// Whoever clears the role under sperre handles the failure; a second report for the same engine
// finds no role and returns. A timeout and an error arriving together thus lead to one
// replacement.
void Weiche::fallAus(const std::shared_ptr<Baustein>& engine, const std::string& text) {
    std::optional<Rolle> rolle;
    {
        std::lock_guard lock(sperre);
        if (m_aktiv == engine) {
            m_aktiv.reset();
            m_ausgefallen[engine->name()] = text;
            // Held for the weiter below, so no other path starts an engine in between.
            m_aktivReserviert = engine->name();
            rolle = Rolle::aktiv;
        } else if (m_vergleich == engine) {
            m_vergleich.reset();
            rolle = Rolle::vergleich;
        } else if (m_wartend == engine) {
            m_wartend.reset();
            rolle = Rolle::wartend;
        }
    }
    // Already replaced or stopped.
    if (!rolle) return;
    engine->stoppe();

    switch (*rolle) {
    case Rolle::vergleich:
        log.error("%{public}s %{public}s: Vergleich %{public}s fällt aus: %{public}s", ort,
                  rohwert(stufe), engine->name(), text);
        return;
    case Rolle::wartend: {
        log.error("%{public}s %{public}s: Umschalten auf %{public}s gescheitert: %{public}s", ort,
                  rohwert(stufe), engine->name(), text);
        WechselMeldung meldung;
        std::optional<std::string> aktivName;
        {
            std::lock_guard lock(sperre);
            meldung = m_onWechsel;
            if (m_aktiv) aktivName = m_aktiv->name();
        }
        if (meldung) {
            // The same name on both sides tells the listener that the active engine stays; both
            // are empty if there is none.
            meldung(aktivName, aktivName, "Umschalten auf " + engine->name() + " gescheitert: " + text);
        }
        return;
    }
    case Rolle::aktiv: {
        log.error("%{public}s %{public}s: %{public}s fällt aus: %{public}s", ort, rohwert(stufe),
                  engine->name(), text);
        Wahl wahl;
        {
            std::lock_guard lock(sperre);
            // Passes true because the reservation set above belongs to this call; with false,
            // waehle would answer besetzt and nothing would start.
            wahl = waehle(true);
        }
        fuehreAus(std::move(wahl), text, engine->name());
        return;
    }
    }
}

// Counts measurements over the limit in a row. With 800 ms and anzahl 3, the series 900, 950, 700,
// 900, 900, 900 trips at the last value, as 700 resets the count; exactly 800 is not slow. The
// pointer is only compared, so an engine already replaced is ignored.
void Weiche::meldeDauer(const Baustein* engine, double ms) {
    if (!std::isfinite(ms)) return;
    std::shared_ptr<Baustein> zuLangsam;
    std::string text;
    std::string name;
    bool keinErsatz = false;
    {
        std::lock_guard lock(sperre);
        if (!m_aktiv || m_aktiv.get() != engine) return;
        if (ms <= grenzeMs) {
            m_langsam = 0;
            return;
        }
        if (++m_langsam < anzahl) return;
        m_langsam = 0;
        name = m_aktiv->name();
        // Without another usable candidate the slow engine stays active, since fallAus would leave
        // the stage with none.
        const bool ersatz = std::any_of(kandidaten.begin(), kandidaten.end(),
                                        [&](const std::string& kandidat) {
                                            return kandidat != name &&
                                                   !m_ausgefallen.contains(kandidat);
                                        });
        if (ersatz) {
            zuLangsam = m_aktiv;
            text = "zu langsam: " + std::to_string(anzahl) + "× über " +
                   std::to_string(ganzzahl(grenzeMs)) + " ms, zuletzt " +
                   std::to_string(ganzzahl(ms)) + " ms";
        } else if (!m_langsamOhneErsatzGemeldet) {
            m_langsamOhneErsatzGemeldet = true;
            keinErsatz = true;
        }
    }
    if (zuLangsam) {
        // Called after the block above because fallAus takes sperre itself.
        fallAus(zuLangsam, text);
    } else if (keinErsatz) {
        log.notice("%{public}s %{public}s: %{public}s zu langsam (%ld ms), kein Ersatz", ort,
                   rohwert(stufe), name, ganzzahl(ms));
    }
}

// Call with sperre held. Finds the first failed candidate ranked above the active or reserved one,
// or in the whole list if there is neither. With A, B, C and B active, a failed A gives 0, while a
// failed C alone gives none.
std::optional<std::size_t> Weiche::aufrueckStelle() {
    // A move-up whose start is under way counts as a waiting engine.
    if (m_gestoppt || m_wartend || m_wartendReserviert) return std::nullopt;
    std::optional<std::string> aktivName = m_aktivReserviert;
    if (m_aktiv) aktivName = m_aktiv->name();
    std::size_t ende = kandidaten.size();
    if (aktivName) {
        const auto stelle = std::find(kandidaten.begin(), kandidaten.end(), *aktivName);
        if (stelle != kandidaten.end()) ende = static_cast<std::size_t>(stelle - kandidaten.begin());
    }
    for (std::size_t i = 0; i < ende; ++i) {
        if (m_ausgefallen.contains(kandidaten[i])) return i;
    }
    return std::nullopt;
}

// Gives a failed candidate another try. Beside an active engine it loads as the waiting one, and
// schalteUm swaps it in later; without one the usual choice runs and fills the active role
// directly.
std::optional<std::string> Weiche::rueckeAuf() {
    std::string name;
    Wahl wahl;
    bool mitAktiv = false;
    {
        std::lock_guard lock(sperre);
        const std::optional<std::size_t> stelle = aufrueckStelle();
        if (!stelle) return std::nullopt;
        name = kandidaten[*stelle];
        m_ausgefallen.erase(name);
        mitAktiv = m_aktiv || m_aktivReserviert;
        if (mitAktiv) {
            m_aufrueckenLaeuft = true;
            // Blocks a second rueckeAuf until starteKandidat has stored the waiting engine.
            m_wartendReserviert = true;
        } else {
            wahl = waehle(false);
        }
    }
    if (!mitAktiv) {
        fuehreAus(std::move(wahl), "Sprachpaket da", std::nullopt);
        return name;
    }

    const Start start = starteKandidat(name, false, Rolle::wartend);
    if (start.art == Start::Art::gestartet) {
        log.notice("%{public}s %{public}s: %{public}s lädt, wird zwischen zwei Sätzen hörbar", ort,
                   rohwert(stufe), name);
        return name;
    }
    {
        // Putting the name back lets a later call try it again. After an abort the switch is
        // stopped, so nothing is recorded.
        std::lock_guard lock(sperre);
        m_wartendReserviert = false;
        m_aufrueckenLaeuft = false;
        if (start.art == Start::Art::fehler) m_ausgefallen[name] = start.text;
    }
    if (start.art == Start::Art::fehler) {
        log.notice("%{public}s %{public}s: %{public}s startet noch nicht: %{public}s", ort,
                   rohwert(stufe), name, start.text);
    }
    return std::nullopt;
}

// Swaps the waiting engine in if it is ready; otherwise it changes nothing and can simply be
// called again.
void Weiche::schalteUm() {
    std::shared_ptr<Baustein> alt;
    std::shared_ptr<Baustein> neu;
    std::string grund;
    {
        std::lock_guard lock(sperre);
        // While a replacement start holds the active role, the watchdog tries again later.
        if (!m_wartend || m_aktivReserviert ||
            m_wartend->zustand().fall != BausteinZustand::Fall::bereit) {
            return;
        }
        // Both roles change in one hold, so aktiv() does not see a gap. The old engine is not put
        // into m_ausgefallen and remains a candidate should the new one fail.
        alt = std::move(m_aktiv);
        m_aktiv = std::move(m_wartend);
        m_wartend.reset();
        m_langsam = 0;
        grund = m_aufrueckenLaeuft ? "Sprachpaket da, zwischen zwei Sätzen umgeschaltet"
                                   : "umgeschaltet";
        m_aufrueckenLaeuft = false;
        neu = m_aktiv;
    }
    std::optional<std::string> von;
    if (alt) {
        // It has lost its role by now, so a state it still reports is ignored.
        alt->stoppe();
        von = alt->name();
    }
    meldeWechsel(von, neu->name(), grund);
}

// m_gestoppt makes waehle, aufrueckStelle and a start under way give up. A second call finds the
// roles empty.
void Weiche::stoppe() {
    std::shared_ptr<Baustein> engines[3];
    {
        std::lock_guard lock(sperre);
        m_gestoppt = true;
        engines[0] = std::move(m_aktiv);
        engines[1] = std::move(m_vergleich);
        engines[2] = std::move(m_wartend);
        m_aktiv.reset();
        m_vergleich.reset();
        m_wartend.reset();
        m_aktivReserviert.reset();
        m_wartendReserviert = false;
    }
    // Stopped outside sperre, as a state report raised by it may need the lock in fallAus.
    for (const std::shared_ptr<Baustein>& engine : engines) {
        if (engine) engine->stoppe();
    }
}

Weiche::Stand Weiche::stand() const {
    std::lock_guard lock(sperre);
    Stand stand;
    const auto bereit = [](const Baustein& engine) {
        return engine.zustand().fall == BausteinZustand::Fall::bereit;
    };
    if (m_aktiv) {
        stand.aktiv = m_aktiv->name();
        stand.aktivBereit = bereit(*m_aktiv);
    }
    if (m_vergleich) {
        stand.vergleich = m_vergleich->name();
        stand.vergleichBereit = bereit(*m_vergleich);
    }
    if (m_wartend) stand.wartend = m_wartend->name();
    stand.kandidaten = kandidaten;
    stand.ausgefallen = m_ausgefallen;
    return stand;
}

// Call with sperre held. An empty role holds a null pointer, so without the first check nullptr
// would match it and pass for that role.
std::optional<Weiche::Rolle> Weiche::rolleVon(const Baustein* engine) const {
    if (engine == nullptr) return std::nullopt;
    if (m_aktiv.get() == engine) return Rolle::aktiv;
    if (m_vergleich.get() == engine) return Rolle::vergleich;
    if (m_wartend.get() == engine) return Rolle::wartend;
    return std::nullopt;
}

std::optional<Weiche::Rolle> Weiche::rolle(const Baustein* engine) const {
    std::lock_guard lock(sperre);
    return rolleVon(engine);
}

// The caller shares ownership, so the engine outlives a switch, though it may be stopped by then.
std::shared_ptr<Baustein> Weiche::aktiv() const {
    std::lock_guard lock(sperre);
    return m_aktiv;
}

std::shared_ptr<Baustein> Weiche::vergleich() const {
    std::lock_guard lock(sperre);
    return m_vergleich;
}

std::shared_ptr<Baustein> Weiche::wartend() const {
    std::lock_guard lock(sperre);
    return m_wartend;
}

std::optional<std::string> Weiche::vergleichsName() const {
    std::lock_guard lock(sperre);
    return m_vergleichsName;
}

// The handler is called without sperre, so it may use stand() or rolle(), which take the lock.
void Weiche::meldeWechsel(const std::optional<std::string>& von,
                          const std::optional<std::string>& nach, const std::string& grund) {
    log.notice("%{public}s %{public}s: %{public}s → %{public}s (%{public}s)", ort, rohwert(stufe),
               oderStrich(von), oderStrich(nach), grund);
    WechselMeldung meldung;
    {
        std::lock_guard lock(sperre);
        meldung = m_onWechsel;
    }
    if (meldung) meldung(von, nach, grund);
}

}  // namespace tessora
