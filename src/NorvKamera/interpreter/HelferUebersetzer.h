#pragma once
// The translation block over lingrel: recognitions go out as "teil"/"final" lines (partial ones
// droppable for a comparison engine), "stueck" and "segende" come back through onStueck and
// onSatzEnde. A whole-sentence request is answered exactly once: by its reply, by
// "satz_verworfen", 0.5 s after its deadline, by the process failing or by stoppe.
// Thread: nimm on the direction's control queue, uebersetzeSatz on any queue; callbacks and
// answers on the process's reader or reaper thread or the deadline planner's queue. sperre
// guards only the id counter and the pending answers; nothing is called while it is held.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "NorvKamera/interpreter/FristPlaner.h"
#include "NorvKamera/interpreter/HelferBaustein.h"
#include "NorvKamera/interpreter/UebersetzenBaustein.h"

namespace tessora {

class HelferUebersetzer final : public HelferBaustein<UebersetzenBaustein> {
public:
    // Resolves `baustein` for quelle → ziel and builds the process (named like the factory's,
    // subordinate when `vergleich`); the resolution's error means no block. Deadlines go to
    // `fristen`, the shared deadline queue unless a test hands its own.
    static base::Expected<std::shared_ptr<HelferUebersetzer>, ZudadavizerFehler> erstelle(
        const std::string& name, const ZudadavizerKonfig::Baustein& baustein,
        std::string_view quelle, std::string_view ziel, bool vergleich, const HelferOrte& orte,
        HelferProzess::Grenzen grenzen = {}, std::shared_ptr<FristPlaner> fristen = nullptr);

    HelferUebersetzer(std::string name, Prozess prozess, std::shared_ptr<FristPlaner> fristen);
    // Pending requests are answered with no text: nobody else would answer them.
    ~HelferUebersetzer() override;

    void nimm(const Erkennung& erkennung, std::int64_t satz) override;
    void uebersetzeSatz(const std::string& text, double frist, Antwort antwort) override;

    // The line relaying a recognition: s and sicherheit only when finite; any other non-finite
    // number makes the line unwritable, and the process drops it.
    static nlohmann::json erkennungsObjekt(const Erkennung& erkennung, std::int64_t satz);
    // "stueck" and "segende" read with the defaults of their tables; "satz" wins over "seg".
    static UebersetztesStueck stueckAus(const nlohmann::json& nachricht);
    static SatzErgebnis satzEndeAus(const nlohmann::json& nachricht);

private:
    void verarbeite(const nlohmann::json& nachricht) override;
    void gibAllesAuf() override { brichAlleAb(); }
    // Takes the answer of request `id` when it is still pending and calls it with `text`.
    void beantworte(std::int64_t id, std::optional<std::string> text);
    void brichAlleAb();

    const std::shared_ptr<FristPlaner> m_fristen;

    std::mutex sperre;
    std::int64_t m_naechsteID = 1;
    std::map<std::int64_t, Antwort> m_offen;
};

}  // namespace tessora
