/*
 * Turns text into 48 kHz speech through a blocking request and reply across two threads. sprich
 * files a Box under a fresh id, sends the line and sleeps on the box; nimmTon finds the box by the
 * reply's id, fills it and wakes the caller, which converts the samples on its own thread in
 * tonAus. A box leaves m_warten by reply, timeout or giving up, whichever comes first. The block's
 * lock and a box's lock are never held together.
 */
#include "NorvKamera/interpreter/HelferStimme.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/HelferWerte.h"
#include "NorvKamera/speech/Entknacker.h"
#include "NorvKamera/speech/Vorleser.h"
#include "base/HostClock.h"

namespace tessora {

namespace {

// Rates a speech helper can mean; anything else would make the 48 kHz conversion absurdly
// large (1 Hz gives 48000 samples per sample) or empty.
constexpr double kleinsteRate = 8000;
constexpr double groessteRate = 192000;

// Must equal the rate auf48kHz delivers, because the closing pause is counted in samples at this
// rate.
constexpr double zielRate = 48000;

}  // namespace

HelferStimme::HelferStimme(std::string name, Prozess prozess, std::string sprache,
                           std::optional<std::string> stimme, std::optional<double> grundtempo,
                           Grenzen grenzen)
    : HelferBaustein(std::move(name), std::move(prozess)),
      m_sprache(std::move(sprache)),
      m_stimme(std::move(stimme)),
      m_grundtempo(grundtempo),
      m_grenzen(grenzen) {}

nlohmann::json HelferStimme::sprichObjekt(std::int64_t id, const std::string& text,
                                          double tempo) const {
    nlohmann::json objekt = {
        {"typ", "sprich"}, {"id", id}, {"text", text}, {"tempo", tempo}, {"sprache", m_sprache}};
    if (m_stimme) objekt["stimme"] = *m_stimme;
    if (m_grundtempo) objekt["grundtempo"] = *m_grundtempo;
    return objekt;
}

std::optional<SprechErgebnis> HelferStimme::sprich(const std::string& text, double tempo) {
    const double t0 = base::HostClock::monotonicSeconds();
    auto box = std::make_shared<Box>();
    std::int64_t id = 0;
    {
        // Checking m_aufgegeben and filing the box share one lock; otherwise gibAllesAuf could run
        // in between and this request would sleep for the full wartenS.
        std::lock_guard lock(sperre);
        if (m_aufgegeben) return std::nullopt;
        id = m_naechsteID++;
        m_warten.emplace(id, box);
    }
    // Sent only after the box is filed, since the reply can arrive before sende returns.
    prozess()->sende(sprichObjekt(id, text, tempo), false);

    std::optional<nlohmann::json> antwort;
    bool fertig = false;
    {
        std::unique_lock lock(box->sperre);
        // The predicate catches a reply that came before the wait began, and ignores spurious
        // wakeups.
        fertig = box->bedingung.wait_for(lock, std::chrono::duration<double>(m_grenzen.wartenS),
                                         [&] { return box->fertig; });
        if (fertig) antwort = std::move(box->e);
    }
    if (!fertig) {
        std::lock_guard lock(sperre);
        // Does nothing if nimmTon has just taken the entry; its shared pointer keeps the box valid
        // for that late fill, which nobody reads.
        m_warten.erase(id);
        return std::nullopt;
    }
    if (!antwort) return std::nullopt;
    return tonAus(*antwort, text, t0);
}

// The caller must hold a shared pointer to the box throughout: once fertig is set, sprich may
// return and release its own before notify_all runs.
void HelferStimme::gib(Box& box, std::optional<nlohmann::json> antwort) {
    {
        std::lock_guard lock(box.sperre);
        box.fertig = true;
        box.e = std::move(antwort);
    }
    box.bedingung.notify_all();
}

void HelferStimme::nimmTon(const nlohmann::json& nachricht) {
    if (helferText(nachricht, "typ") != "ton") return;
    const std::optional<std::int64_t> id = helferGanzzahl(nachricht, "id");
    if (!id) return;
    std::shared_ptr<Box> box;
    {
        std::lock_guard lock(sperre);
        const auto it = m_warten.find(*id);
        if (it == m_warten.end()) return;
        box = std::move(it->second);
        m_warten.erase(it);
    }
    gib(*box, nachricht);
}

void HelferStimme::gibAllesAuf() {
    std::map<std::int64_t, std::shared_ptr<Box>> warten;
    {
        std::lock_guard lock(sperre);
        m_aufgegeben = true;
        warten.swap(m_warten);
    }
    for (auto& [id, box] : warten) gib(*box, std::nullopt);
}

std::optional<SprechErgebnis> HelferStimme::tonAus(const nlohmann::json& antwort,
                                                   const std::string& text, double t0) {
    const std::optional<double> hz = helferZahl(antwort, "hz");
    if (!hz || *hz < kleinsteRate || *hz > groessteRate) return std::nullopt;
    const std::optional<std::string> pcm = helferText(antwort, "pcm");
    if (!pcm) return std::nullopt;
    std::optional<std::vector<float>> proben = pcmAusBase64(*pcm);
    if (!proben) return std::nullopt;

    const std::vector<float> entknackt = Entknacker::entknacke(*proben, false, *hz);
    const double rechenMs = (base::HostClock::monotonicSeconds() - t0) * 1000.0;

    SprechErgebnis ergebnis;
    ergebnis.ersteMs = rechenMs;
    // The reply comes whole, so the first sound and the complete result have the same computing
    // time.
    ergebnis.gesamtMs = rechenMs;
    std::optional<Vorleser::Geschnitten> geschnitten =
        Vorleser::schneideStille(entknackt, true, *hz, 2, 15);
    if (!geschnitten) return ergebnis;
    ergebnis.proben = Vorleser::auf48kHz(geschnitten->proben, *hz);
    // A pause of 0.25 s, for example, appends 12000 zero samples. dauerS is taken from the cut
    // sound, so this pause is not added to it.
    const auto pause = static_cast<std::size_t>(Vorleser::nachpause(text) * zielRate);
    ergebnis.proben.resize(ergebnis.proben.size() + pause, 0.0F);
    ergebnis.dauerS = geschnitten->dauerS;
    return ergebnis;
}

}  // namespace tessora
