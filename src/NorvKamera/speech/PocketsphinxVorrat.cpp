// The reservation inventory on pocketsphinx; see PocketsphinxVorrat.h.
#include "NorvKamera/speech/PocketsphinxVorrat.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QCoroTask>
#include <pocketsphinx.h>

#include "NorvKamera/speech/PocketsphinxAnalyse.h"
#include "base/Awaitables.h"
#include "base/SerialQueue.h"

namespace tessora {

namespace {

// One held locale: its model and, while no recogniser uses it, its loaded decoder.
struct Eintrag {
    // Holds the model's name, not the requested one: reserviere("en-GB") served by an en-US model
    // stores "en-US", and finde compares exactly.
    std::string locale;
    // Compared besides the locale on lending and return, so a decoder is not exchanged between
    // models from different folders.
    std::filesystem::path ordner;
    // Owned by the store while set. Null means lent out; the entry still counts towards grenze.
    ps_decoder_t* ruhend = nullptr;
};

// The process-wide store, in reservation order. Freed never: decoders held at exit go with the
// process.
struct Lager {
    std::mutex sperre;
    std::vector<Eintrag> eintraege;

    // The caller must hold sperre, and may use the iterator only until the lock is released or the
    // vector changes.
    std::vector<Eintrag>::iterator finde(std::string_view locale) {
        return std::find_if(eintraege.begin(), eintraege.end(),
                            [&](const Eintrag& e) { return e.locale == locale; });
    }
};

Lager& lager() {
    static auto* store = new Lager();
    return *store;
}

SprachFehler vorratsFehler(std::int64_t code, std::string text) {
    return {std::string(SprachFehler::vorrat), code, nullptr, std::move(text)};
}

}  // namespace

PocketsphinxVorrat::PocketsphinxVorrat(base::Executor& aufrufer, PocketsphinxModelle& modelle)
    : m_aufrufer(aufrufer),
      m_modelle(modelle),
      m_lader(std::make_unique<base::SerialQueue>(
          "software.ombrelon.tessora.sprachreservierung.laden")) {}

PocketsphinxVorrat::~PocketsphinxVorrat() = default;

QCoro::Task<std::vector<std::string>> PocketsphinxVorrat::reservierte() {
    // Nothing here suspends, so the task ends on the thread that called it; the names are copied
    // under the lock.
    Lager& store = lager();
    const std::lock_guard lock(store.sperre);
    std::vector<std::string> locales;
    for (const Eintrag& e : store.eintraege) locales.push_back(e.locale);
    co_return locales;
}

QCoro::Task<base::Expected<void, SprachFehler>> PocketsphinxVorrat::reserviere(std::string locale) {
    using Ergebnis = base::Expected<void, SprachFehler>;
    const auto modell = m_modelle.fuer(locale);
    // An incomplete folder reports "supported", no model at all "unsupported".
    if (!modell || !modell->vollstaendig) {
        co_return base::unexpected(vorratsFehler(
            SprachFehler::nichtInstalliert, "Sprachmodell " + locale + " nicht installiert (" +
                                                (modell ? "supported" : "unsupported") + ")"));
    }
    Lager& store = lager();
    {
        // The lock ends before the hop below: a std::mutex must be unlocked by the thread that
        // locked it, and the coroutine changes threads there.
        const std::lock_guard lock(store.sperre);
        // Tested before the limit, so a locale already held succeeds even with five entries, and
        // without a second load.
        if (store.finde(modell->locale) != store.eintraege.end()) co_return Ergebnis{};
        if (static_cast<std::int64_t>(store.eintraege.size()) >= grenze)
            co_return base::unexpected(SprachFehler::zuVieleLocales());
    }

    co_await base::hopTo(*m_lader);
    // Loading happens without the lock, so leihe and gibZurueck on other threads need not wait for
    // it.
    ps_decoder_t* decoder = PocketsphinxAnalyse::ladeDecoder(*modell);
    // Hopping back comes before the null check so that the failure path, too, ends on the caller's
    // executor.
    co_await base::hopTo(m_aufrufer);
    if (!decoder) {
        co_return base::unexpected(
            vorratsFehler(SprachFehler::nichtLadbar, "Sprachmodell " + locale + " nicht ladbar"));
    }

    // Another reservation may have finished during the load.
    ps_decoder_t* ueberzaehlig = nullptr;
    Ergebnis ergebnis;
    {
        const std::lock_guard lock(store.sperre);
        // Both tests are repeated because the lock was open during the load. Two overlapping calls
        // for one locale both load; the later one discards its decoder and still succeeds. With
        // four held and two different locales loading, the first to finish becomes the fifth and
        // the other is refused.
        if (store.finde(modell->locale) != store.eintraege.end()) {
            ueberzaehlig = decoder;
        } else if (static_cast<std::int64_t>(store.eintraege.size()) >= grenze) {
            ueberzaehlig = decoder;
            ergebnis = base::unexpected(SprachFehler::zuVieleLocales());
        } else {
            store.eintraege.push_back(Eintrag{modell->locale, modell->ordner, decoder});
        }
    }
    if (ueberzaehlig) ps_free(ueberzaehlig);
    co_return ergebnis;
}

QCoro::Task<bool> PocketsphinxVorrat::gibFrei(std::string locale) {
    const auto modell = m_modelle.fuer(locale);
    // If no model serves the locale any more, the normalised name can still find an entry reserved
    // earlier.
    const std::string name = modell ? modell->locale : PocketsphinxModelle::normalisiert(locale);
    Lager& store = lager();
    ps_decoder_t* ruhend = nullptr;
    {
        const std::lock_guard lock(store.sperre);
        const auto eintrag = store.finde(name);
        if (eintrag == store.eintraege.end()) co_return false;
        // Copied out first, since erase invalidates the iterator; the decoder is then freed
        // outside the lock.
        ruhend = eintrag->ruhend;
        store.eintraege.erase(eintrag);
    }
    // A decoder a recogniser has borrowed is freed when it comes back to no held locale.
    if (ruhend) ps_free(ruhend);
    co_return true;
}

ps_decoder_s* PocketsphinxVorrat::leihe(const PocketsphinxModelle::Modell& modell) {
    Lager& store = lager();
    const std::lock_guard lock(store.sperre);
    const auto eintrag = store.finde(modell.locale);
    if (eintrag == store.eintraege.end() || eintrag->ordner != modell.ordner) return nullptr;
    // The exchange leaves null behind, so a second borrower gets nullptr while the locale stays
    // held.
    return std::exchange(eintrag->ruhend, nullptr);
}

bool PocketsphinxVorrat::gibZurueck(const PocketsphinxModelle::Modell& modell,
                                    ps_decoder_s* decoder) {
    if (!decoder) return false;
    Lager& store = lager();
    const std::lock_guard lock(store.sperre);
    const auto eintrag = store.finde(modell.locale);
    // A locale released and reserved again during a loan already has a new idle decoder, so the
    // old one is refused here and stays the caller's.
    if (eintrag == store.eintraege.end() || eintrag->ordner != modell.ordner || eintrag->ruhend)
        return false;
    eintrag->ruhend = decoder;
    return true;
}

// Expects the stored spelling, as nothing is normalised here. The answer is a snapshot: another
// thread may borrow the decoder right after it.
bool PocketsphinxVorrat::hatRuhenden(std::string_view locale) {
    Lager& store = lager();
    const std::lock_guard lock(store.sperre);
    const auto eintrag = store.finde(locale);
    return eintrag != store.eintraege.end() && eintrag->ruhend != nullptr;
}

}  // namespace tessora
