#pragma once
// The candidate switch of one stage of one direction: starts the first configured candidate
// that has not failed, replaces an active engine that fails, is not ready in time or is too slow
// in a row by the next usable one (or lets the comparison engine take over), and moves up to a
// better candidate after new language packs, swapping it in between two sentences. Every change
// of the active engine is logged in one form and reported through onWechsel.
// Thread: any. `sperre` guards the state; under it the switch only reads engines' name and
// zustand (lock order direction, switch, engine). The factory, hooks, starte, stoppe and logging
// run outside it. Held by std::shared_ptr (erstelle); engines' callbacks and deadlines hold it
// weakly. Nothing is thrown: failures become reason texts.
//
// Only one start of an active engine runs at a time: choosing a candidate reserves the active
// role in the same hold of `sperre`, the reservation passes from a failed start to the next
// candidate and ends when an engine is installed or none is left. Likewise a move-up reserves
// the waiting role. A switch stopped while a start is under way stops that engine.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/FristPlaner.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "base/Expected.h"

namespace tessora {

class Weiche final : public std::enable_shared_from_this<Weiche> {
public:
    enum class Rolle { aktiv, vergleich, wartend };

    // A snapshot for display, statistics and reports.
    struct Stand {
        std::optional<std::string> aktiv{};
        bool aktivBereit = false;
        std::optional<std::string> vergleich{};
        bool vergleichBereit = false;
        std::optional<std::string> wartend{};
        std::vector<std::string> kandidaten{};
        std::map<std::string, std::string> ausgefallen{};

        friend bool operator==(const Stand&, const Stand&) = default;
    };

    // What the direction fixes at construction.
    struct Einstellung {
        Stufe stufe = Stufe::erkennen;
        std::string ort;                      // "hoeren en→de": the direction, blank, pair
        std::vector<std::string> kandidaten;  // in order of preference
        std::optional<std::string> vergleichsName;
        double grenzeMs = 0;     // limit for one result of the active engine
        std::int64_t anzahl = 1; // results in a row above grenzeMs before a replacement; >= 1
        double bereitS = 0;      // how long an engine may stay startet
    };

    // Creates an engine by candidate name; the flag asks for the comparison variant. Must not
    // return a null engine.
    using Fabrik = std::function<base::Expected<std::shared_ptr<Baustein>, ZudadavizerFehler>(
        const std::string& name, bool fuerVergleich)>;
    using Verbinde = std::function<void(const std::shared_ptr<Baustein>&)>;
    using WechselMeldung = std::function<void(const std::optional<std::string>& von,
                                              const std::optional<std::string>& nach,
                                              const std::string& grund)>;
    using ZwischenSaetzen = std::function<bool()>;

    static std::shared_ptr<Weiche> erstelle(Einstellung einstellung, Fabrik fabrik,
                                            std::shared_ptr<FristPlaner> fristen);

    Weiche(const Weiche&) = delete;
    Weiche& operator=(const Weiche&) = delete;

    const Stufe stufe;
    const std::string ort;
    const std::vector<std::string> kandidaten;
    const double grenzeMs;
    const std::int64_t anzahl;
    const double bereitS;

    // Hooks the owner sets after construction, before the first weiter.
    void setVerbinde(Verbinde verbinde);
    void setOnWechsel(WechselMeldung meldung);
    void setZwischenSaetzen(ZwischenSaetzen frage);

    // Chooses and starts the next usable candidate as active engine: "Start" and no previous
    // engine at the direction's start.
    void weiter(const std::string& grund, const std::optional<std::string>& von);
    void starteVergleich(const std::string& name);
    // After new language packs: the name of the better candidate it started, or none.
    std::optional<std::string> rueckeAuf();
    // Makes a ready waiting engine active now (the watchdog calls it between two sentences).
    void schalteUm();
    void stoppe();

    Stand stand() const;
    std::optional<Rolle> rolle(const Baustein* engine) const;
    // The computing time of a result of `engine`; counts only for the active engine.
    void meldeDauer(const Baustein* engine, double ms);

    std::shared_ptr<Baustein> aktiv() const;
    std::shared_ptr<Baustein> vergleich() const;
    std::shared_ptr<Baustein> wartend() const;
    std::optional<std::string> vergleichsName() const;

private:
    struct Wahl;
    struct Start;

    Weiche(Einstellung einstellung, Fabrik fabrik, std::shared_ptr<FristPlaner> fristen);

    // Under sperre.
    Wahl waehle(bool habeReservierung);
    std::optional<std::size_t> aufrueckStelle();
    std::optional<Rolle> rolleVon(const Baustein* engine) const;

    void fuehreAus(Wahl wahl, const std::string& grund, const std::optional<std::string>& von);
    Start starteKandidat(const std::string& name, bool fuerVergleich, Rolle rolle);
    void zustandGeaendert(const std::shared_ptr<Baustein>& engine, const BausteinZustand& zustand);
    void pruefeBereit(const std::shared_ptr<Baustein>& engine);
    void fallAus(const std::shared_ptr<Baustein>& engine, const std::string& text);
    void meldeWechsel(const std::optional<std::string>& von, const std::optional<std::string>& nach,
                      const std::string& grund);

    const Fabrik m_fabrik;
    const std::shared_ptr<FristPlaner> m_fristen;

    mutable std::mutex sperre;
    Verbinde m_verbinde;
    WechselMeldung m_onWechsel;
    ZwischenSaetzen m_zwischenSaetzen;
    std::shared_ptr<Baustein> m_aktiv;
    std::shared_ptr<Baustein> m_vergleich;
    std::shared_ptr<Baustein> m_wartend;
    std::optional<std::string> m_vergleichsName;
    std::map<std::string, std::string> m_ausgefallen;
    std::int64_t m_langsam = 0;
    bool m_langsamOhneErsatzGemeldet = false;
    bool m_gestoppt = false;
    bool m_aufrueckenLaeuft = false;
    // The active role is reserved for a start under way; the name stands for the active engine
    // when a move-up asks which candidates rank above it.
    std::optional<std::string> m_aktivReserviert;
    bool m_wartendReserviert = false;
};

}  // namespace tessora
