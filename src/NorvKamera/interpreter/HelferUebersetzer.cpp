/*
 * Connects recognised speech with a translation helper: nimm and uebersetzeSatz encode outgoing
 * lines, verarbeite sorts the incoming ones by "typ". Recognitions are streamed without
 * bookkeeping, while single sentences wait in m_offen under their id until a reply, the timer or
 * brichAlleAb takes the entry. Entries are taken under the lock, so a callback runs at most once;
 * it is called after the lock is released and may therefore start a new request.
 */
#include "NorvKamera/interpreter/HelferUebersetzer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/FristenQueue.h"
#include "NorvKamera/interpreter/HelferWerte.h"
#include "base/HostClock.h"

namespace tessora {

namespace {

// A request whose reply never comes is answered this long after its deadline.
constexpr double nachFristS = 0.5;

// "satz", or "seg" when the object has no key "satz" at all.
std::int64_t satzVon(const nlohmann::json& nachricht) {
    // Only a missing "satz" key leads to "seg". A "satz" that is present but unreadable gives 0,
    // even with a valid "seg" beside it.
    return helferGanzzahl(nachricht, nachricht.contains("satz") ? "satz" : "seg").value_or(0);
}

// JSON has no NaN or infinity, and the library would write them as null, so the optional values
// are sent only when finite.
bool endlich(const std::optional<double>& wert) { return wert && std::isfinite(*wert); }

}  // namespace

base::Expected<std::shared_ptr<HelferUebersetzer>, ZudadavizerFehler> HelferUebersetzer::erstelle(
    const std::string& name, const ZudadavizerKonfig::Baustein& baustein,
    std::string_view quelle, std::string_view ziel, bool vergleich, const HelferOrte& orte,
    HelferProzess::Grenzen grenzen, std::shared_ptr<FristPlaner> fristen) {
    base::Expected<Prozess, ZudadavizerFehler> prozess =
        baueProzess(prozessName(name, quelle, ziel, vergleich), baustein, quelle, ziel, vergleich,
                    orte, grenzen);
    if (!prozess) return base::unexpected(prozess.error());
    if (!fristen) fristen = FristenQueue::geteilt();
    // Shared ownership is required, because uebersetzeSatz calls shared_from_this.
    auto uebersetzer =
        std::make_shared<HelferUebersetzer>(name, std::move(*prozess), std::move(fristen));
    uebersetzer->setNachrangig(vergleich);
    return uebersetzer;
}

HelferUebersetzer::HelferUebersetzer(std::string name, Prozess prozess,
                                     std::shared_ptr<FristPlaner> fristen)
    : HelferBaustein(std::move(name), std::move(prozess)), m_fristen(std::move(fristen)) {}

// Answers the open requests with no result; their timers hold the block weakly and could not do it
// any more.
HelferUebersetzer::~HelferUebersetzer() { brichAlleAb(); }

nlohmann::json HelferUebersetzer::erkennungsObjekt(const Erkennung& erkennung,
                                                   std::int64_t satz) {
    nlohmann::json woerter = nlohmann::json::array();
    for (const ErkanntesWort& wort : erkennung.woerter) {
        nlohmann::json w = {{"w", wort.w}, {"a", wort.a}, {"e", wort.e}, {"eu", wort.eu}};
        if (endlich(wort.s)) w["s"] = *wort.s;
        woerter.push_back(std::move(w));
    }
    nlohmann::json objekt = {
        {"typ", erkennung.final ? "final" : "teil"},
        {"n", erkennung.n},
        {"t", erkennung.t},
        {"bis", erkennung.bis},
        {"seg", erkennung.seg},
        {"rechen", erkennung.rechenS},
        {"satz", satz},
        {"woerter", std::move(woerter)},
    };
    if (endlich(erkennung.sicherheit)) objekt["sicherheit"] = *erkennung.sicherheit;
    return objekt;
}

UebersetztesStueck HelferUebersetzer::stueckAus(const nlohmann::json& nachricht) {
    UebersetztesStueck stueck;
    stueck.satz = satzVon(nachricht);
    const auto woerter = nachricht.find("woerter");
    // One entry that is no string discards the whole list: ["a", 3] gives no words, not a
    // shortened list. The other fields are still read.
    if (woerter != nachricht.end() && woerter->is_array() &&
        std::all_of(woerter->begin(), woerter->end(),
                    [](const nlohmann::json& w) { return w.is_string(); })) {
        for (const nlohmann::json& w : *woerter) stueck.woerter.push_back(w.get<std::string>());
    }
    const auto letztes = nachricht.find("letztes");
    // The type is checked first because get<bool> throws on other types; a missing or non-boolean
    // value counts as false.
    stueck.letztes = letztes != nachricht.end() && letztes->is_boolean() && letztes->get<bool>();
    stueck.quelleEU = helferZahl(nachricht, "quelle_eu");
    stueck.asrMs = helferZahl(nachricht, "asr_ms");
    stueck.mtMs = helferZahl(nachricht, "mt_ms").value_or(0);
    return stueck;
}

SatzErgebnis HelferUebersetzer::satzEndeAus(const nlohmann::json& nachricht) {
    SatzErgebnis ergebnis;
    ergebnis.satz = satzVon(nachricht);
    const auto diag = nachricht.find("diag_eu");
    if (diag != nachricht.end() && diag->is_array()) {
        // An unreadable entry becomes NaN instead of being skipped, so the later values keep their
        // positions: [0.4, "x", 0.6] gives 0.4, NaN, 0.6.
        for (const nlohmann::json& eintrag : *diag) {
            // each entry read as a lone number, a boolean counting as 1 or 0
            ergebnis.diagEU.push_back(helferZahl(nlohmann::json{{"x", eintrag}}, "x")
                                          .value_or(std::numeric_limits<double>::quiet_NaN()));
        }
    }
    ergebnis.quelle = helferText(nachricht, "quelle").value_or("");
    ergebnis.ziel = helferText(nachricht, "ziel").value_or("");
    return ergebnis;
}

void HelferUebersetzer::nimm(const Erkennung& erkennung, std::int64_t satz) {
    // Partial recognitions may be dropped from a subordinate process's queue, final ones may not.
    prozess()->sende(erkennungsObjekt(erkennung, satz), !erkennung.final);
}

void HelferUebersetzer::uebersetzeSatz(const std::string& text, double frist, Antwort antwort) {
    std::int64_t id = 0;
    {
        // The callback is stored before the line is sent, so that even an immediate reply finds
        // its entry.
        std::lock_guard lock(sperre);
        id = m_naechsteID++;
        m_offen.emplace(id, std::move(antwort));
    }
    prozess()->sende({{"typ", "satz"}, {"id", id}, {"text", text}, {"bis", frist}}, true);
    // A dropped request (full queue of a comparison engine) is answered here.
    const double warten = std::max(0.0, frist - base::HostClock::monotonicSeconds()) + nachFristS;
    // The timer holds the block weakly, so a pending deadline does not prolong its life.
    const std::weak_ptr<HelferUebersetzer> schwach =
        std::static_pointer_cast<HelferUebersetzer>(shared_from_this());
    // `frist` is a point in host time, not a duration: 2 s ahead gives a wait of 2.5 s, one
    // already past gives 0.5 s. The timer is not cancelled by a reply; it then finds no entry and
    // does nothing.
    m_fristen->plane(warten, [schwach, id] {
        if (const std::shared_ptr<HelferUebersetzer> uebersetzer = schwach.lock()) {
            uebersetzer->beantworte(id, std::nullopt);
        }
    });
}

// Replies and timers meet here, and the first to remove the entry answers; the other returns
// without effect. An unknown id is ignored in the same way.
void HelferUebersetzer::beantworte(std::int64_t id, std::optional<std::string> text) {
    Antwort antwort;
    {
        std::lock_guard lock(sperre);
        const auto it = m_offen.find(id);
        if (it == m_offen.end()) return;
        antwort = std::move(it->second);
        m_offen.erase(it);
    }
    if (antwort) antwort(std::move(text));
}

void HelferUebersetzer::brichAlleAb() {
    std::map<std::int64_t, Antwort> offen;
    {
        std::lock_guard lock(sperre);
        // Swapping empties the shared map at once, so a late reply or timer cannot answer these
        // requests a second time.
        offen.swap(m_offen);
    }
    for (auto& [id, antwort] : offen) {
        if (antwort) antwort(std::nullopt);
    }
}

void HelferUebersetzer::verarbeite(const nlohmann::json& nachricht) {
    const std::optional<std::string> typ = helferText(nachricht, "typ");
    if (typ == "stueck") {
        meldeStueck(stueckAus(nachricht));
    } else if (typ == "segende") {
        meldeSatzEnde(satzEndeAus(nachricht));
    } else if (typ == "satz_ergebnis" || typ == "satz_verworfen") {
        const std::optional<std::int64_t> id = helferGanzzahl(nachricht, "id");
        // Without an id the reply matches no request, which is then left to its timer.
        if (!id) return;
        // A rejected sentence, or a result without readable text, is answered at once with no text
        // instead of waiting for the timer.
        beantworte(*id, typ == "satz_ergebnis" ? helferText(nachricht, "text") : std::nullopt);
    }
}

}  // namespace tessora
