// Reservation of the system recognisers' locales; see SprachReservierung.h.
#include "NorvKamera/speech/SprachReservierung.h"

#include <algorithm>

#include <QCoroTask>
#include <unicode/locid.h>

#include "NorvKamera/speech/PocketsphinxVorrat.h"
#include "base/Awaitables.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"

namespace tessora {

namespace {

const base::Log log{"software.ombrelon.tessora", "zudadavizer"};
constexpr const char* queueLabel = "software.ombrelon.tessora.sprachreservierung";

// Made on first use, on the main thread that asks for it; the operations end there.
base::MainQueue& hauptWarteschlange() {
    static auto* queue = new base::MainQueue();
    return *queue;
}

// Takes the list by value so that sorting leaves the caller's order alone; an empty list gives an
// empty string.
std::string verbunden(std::vector<std::string> texte) {
    std::sort(texte.begin(), texte.end());
    std::string text;
    for (const std::string& t : texte) {
        if (!text.empty()) text += ", ";
        text += t;
    }
    return text;
}

// Recognises the refusal by wording alone, for errors that carry no usable code.
bool nenntZuViele(std::string_view text) {
    return text.find("Too many allocated locales") != std::string_view::npos ||
           text.find(SprachReservierung::zuVieleText) != std::string_view::npos;
}

// The code counts only together with the domain, since 11 may mean something else in another one.
// The error behind it is searched recursively before the text is tried.
bool sprachfehlerZuViele(const SprachFehler& fehler) {
    if (fehler.domain == SprachFehler::vorrat && fehler.code == SprachFehler::zuViele) return true;
    if (fehler.grund && sprachfehlerZuViele(*fehler.grund)) return true;
    return nenntZuViele(fehler.text);
}

// Runs `vorige` to its end, then the reconciliation; the chain of abgleichen.
QCoro::Task<void> nachVoriger(QCoro::Task<void> vorige, std::shared_ptr<SprachReservierung> selbst,
                              std::set<std::string> locales) {
    // An empty or finished task needs no waiting. The parameters are taken by value so that the
    // coroutine owns the previous task, the set and a reference to the instance after abgleichen
    // has returned.
    if (!vorige.isReady()) co_await vorige;
    co_await selbst->raeumeAuf(std::move(locales));
}

}  // namespace

SprachFehler SprachFehler::zuVieleLocales() {
    return {std::string(vorrat), zuViele, nullptr, std::string(SprachReservierung::zuVieleText)};
}

SprachReservierung::SprachReservierung() = default;

// m_vorrat is declared before m_queue and so initialised first, which lets the queue's initialiser
// test it. Without an inventory no queue is made.
SprachReservierung::SprachReservierung(std::shared_ptr<SprachVorrat> vorrat,
                                       std::shared_ptr<base::SerialQueue> queue)
    : m_vorrat(std::move(vorrat)),
      m_queue(queue || !m_vorrat ? std::move(queue)
                                 : std::make_shared<base::SerialQueue>(queueLabel)) {}

SprachReservierung::~SprachReservierung() = default;

std::shared_ptr<SprachReservierung> SprachReservierung::shared() {
    // Kept for the whole process: reservations outlast every run, and tasks may still be queued
    // when static destruction starts.
    static const auto* instanz = [] {
        auto queue = std::make_shared<base::SerialQueue>(queueLabel);
        // The inventory gets the instance's own queue as its executor, so its tasks end where
        // raeumeAuf and sichere await them. It keeps only a reference; the instance's shared
        // pointer keeps the queue alive.
        auto vorrat = std::make_shared<PocketsphinxVorrat>(*queue);
        return new std::shared_ptr<SprachReservierung>(
            std::make_shared<SprachReservierung>(std::move(vorrat), std::move(queue)));
    }();
    return *instanz;
}

QCoro::Task<void>& SprachReservierung::letzteAufgabe() {
    // One task for all instances, so reconciliations of different instances also run one after the
    // other.
    static auto* aufgabe = new QCoro::Task<void>();
    return *aufgabe;
}

std::string SprachReservierung::normalisiert(std::string_view locale) {
    const icu::Locale gelesen = icu::Locale::createCanonical(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = gelesen.toLanguageTag<std::string>(status);
    // A name ICU cannot turn into a tag is returned unchanged and so still compares equal to
    // itself.
    return U_FAILURE(status) || tag.empty() || tag == "und" ? std::string(locale) : tag;
}

// Collects the candidates for each direction, drops those that are not system recognisers or do
// not cover the direction, and adds the source language's locale. The set merges directions that
// share a locale.
std::set<std::string> SprachReservierung::benoetigt(const ZudadavizerKonfig& konfig,
                                                    const std::vector<SprachRichtung>& richtungen) {
    std::set<std::string> locales;
    for (const SprachRichtung& richtung : richtungen) {
        std::vector<std::string> namen =
            konfig.bausteinNamen(Stufe::erkennen, richtung.quelle, richtung.ziel);
        if (auto vergleich =
                konfig.vergleichsBaustein(Stufe::erkennen, richtung.quelle, richtung.ziel)) {
            namen.push_back(std::move(*vergleich));
        }
        for (const std::string& name : namen) {
            const auto baustein = konfig.bausteine.find(name);
            // A name without a configured entry is skipped, not treated as an error.
            if (baustein == konfig.bausteine.end()) continue;
            const ZudadavizerKonfig::Baustein& b = baustein->second;
            if (b.art != "apple-diktat" && b.art != "apple-sprache") continue;
            // Picks the language the engine's own list is checked against: the source for a
            // recognition engine, the target for one of another stage. The locale reserved below
            // is the source's either way.
            const std::string& sprache =
                b.stufe == Stufe::erkennen ? richtung.quelle : richtung.ziel;
            // An unset list sets no limit, while a list that is present but empty excludes every
            // language.
            if (b.sprachen && std::find(b.sprachen->begin(), b.sprachen->end(), sprache) ==
                                  b.sprachen->end()) {
                continue;
            }
            // The key joins both languages, for example "de-en", so the opposite direction needs
            // its own entry.
            if (b.richtungen && !b.richtungen->contains(richtung.quelle + "-" + richtung.ziel)) {
                continue;
            }
            // A configured locale takes precedence over the bare language: source "de" with locale
            // "de_DE" adds "de-DE".
            const auto eintrag = konfig.sprachen.find(richtung.quelle);
            const std::string locale = eintrag != konfig.sprachen.end() && eintrag->second.locale
                                           ? *eintrag->second.locale
                                           : richtung.quelle;
            locales.insert(normalisiert(locale));
        }
    }
    return locales;
}

void SprachReservierung::abgleichen(std::set<std::string> locales) {
    {
        std::lock_guard lock(sperre);
        // Copied, because the set is still needed below for the reconciliation.
        m_abgleichungen.push_back(locales);
    }
    // Returns before touching letzteAufgabe, which belongs to the main thread; this keeps the call
    // usable from any thread.
    if (!m_vorrat) {
        setzeBenoetigt(std::move(locales));
        return;
    }
    QCoro::Task<void>& letzte = letzteAufgabe();
    // The old task moves into the new one before being replaced, so the chain stays unbroken.
    // QCoro tasks start at once: with nothing to wait for, raeumeAuf has already replaced the
    // needed set when this returns. shared_from_this requires an instance owned by a shared_ptr.
    letzte = nachVoriger(std::move(letzte), shared_from_this(), std::move(locales));
}

std::vector<std::set<std::string>> SprachReservierung::abgleichungen() const {
    std::lock_guard lock(sperre);
    return m_abgleichungen;
}

std::set<std::string> SprachReservierung::benoetigtMenge() const {
    std::lock_guard lock(sperre);
    return m_benoetigtMenge;
}

void SprachReservierung::setzeBenoetigt(std::set<std::string> menge) {
    // Normalised before locking, so the mutex is held only for the swap.
    std::set<std::string> normal;
    for (const std::string& locale : menge) normal.insert(normalisiert(locale));
    std::lock_guard lock(sperre);
    m_benoetigtMenge = std::move(normal);
}

// Expects an id that is already normalised; the set holds no other spelling.
bool SprachReservierung::wirdBenoetigt(const std::string& id) const {
    std::lock_guard lock(sperre);
    return m_benoetigtMenge.contains(id);
}

QCoro::Task<std::vector<std::string>> SprachReservierung::raeumeAuf(std::set<std::string> locales) {
    // Done before the first suspension. The loop below asks the current set for each locale, so
    // one that sichere adds meanwhile is kept.
    setzeBenoetigt(std::move(locales));
    if (!m_vorrat) co_return std::vector<std::string>{};
    // Fetched before the hop because the queue must be created on the main thread.
    base::MainQueue& haupt = hauptWarteschlange();
    co_await base::hopTo(*m_queue);

    std::vector<std::string> freigegeben;
    for (const std::string& reserviert : co_await m_vorrat->reservierte()) {
        if (wirdBenoetigt(normalisiert(reserviert))) continue;
        // Only a release the inventory confirms is reported; false means nothing was held under
        // that name any more.
        if (co_await m_vorrat->gibFrei(reserviert)) freigegeben.push_back(reserviert);
    }
    // Read again so that the log shows the count after the releases.
    const auto danach = co_await m_vorrat->reservierte();
    const std::set<std::string> menge = benoetigtMenge();
    const std::string gebraucht = verbunden({menge.begin(), menge.end()});
    const std::string frei = freigegeben.empty() ? "–" : verbunden(freigegeben);
    log.notice("System-Erkennungssprachen: gebraucht %{public}s, freigegeben %{public}s, "
               "reserviert %ld von %ld",
               gebraucht, frei, static_cast<long>(danach.size()),
               static_cast<long>(m_vorrat->hoechstzahl()));

    co_await base::hopTo(haupt);
    co_return freigegeben;
}

// Marks the locale as needed, looks for an existing reservation, makes room if the inventory is
// full and then reserves. Failures are collected in ergebnis or verweigert instead of returned at
// once, so every path after the hop leaves through the hop back to the main thread.
QCoro::Task<base::Expected<void, SprachReservierung::Fehler>> SprachReservierung::sichere(
    std::string locale) {
    using Ergebnis = base::Expected<void, Fehler>;
    if (!m_vorrat) co_return Ergebnis{};
    base::MainQueue& haupt = hauptWarteschlange();
    co_await base::hopTo(*m_queue);

    const std::string id = normalisiert(locale);
    {
        std::lock_guard lock(sperre);
        m_benoetigtMenge.insert(id);  // stays needed, whatever follows
    }
    Ergebnis ergebnis;
    std::vector<std::string> reserviert = co_await m_vorrat->reservierte();
    // Both sides are normalised, as the inventory may spell its locales differently from the
    // caller.
    const bool schonDa = std::any_of(reserviert.begin(), reserviert.end(), [&](const auto& r) {
        return normalisiert(r) == id;
    });
    bool verweigert = false;
    if (!schonDa) {
        const std::int64_t grenze = m_vorrat->hoechstzahl();
        // Releases every unneeded locale, not just one: with five held and two unneeded, three
        // remain. The new id is already in the needed set, so the loop cannot release it.
        if (static_cast<std::int64_t>(reserviert.size()) >= grenze) {
            for (const std::string& r : reserviert) {
                if (wirdBenoetigt(normalisiert(r))) continue;
                if (co_await m_vorrat->gibFrei(r)) {
                    log.notice("System-Erkennungssprache %{public}s freigegeben (Platz für "
                               "%{public}s)",
                               r, id);
                }
            }
            // Counted again rather than computed, because gibFrei may answer false. If the
            // inventory is still full, reserviere is not called at all.
            reserviert = co_await m_vorrat->reservierte();
            verweigert = static_cast<std::int64_t>(reserviert.size()) >= grenze;
        }
        if (!verweigert) {
            auto reservierung = co_await m_vorrat->reserviere(locale);
            if (!reservierung) {
                // The inventory can refuse even after the check above, when another reservation
                // took the last place meanwhile. Both cases end in the same refusal; other errors
                // pass through unchanged.
                if (istZuViele(reservierung.error())) {
                    verweigert = true;
                } else {
                    ergebnis = base::unexpected(Fehler(reservierung.error()));
                }
            }
        }
    }
    if (verweigert) ergebnis = co_await verweigere(id);

    co_await base::hopTo(haupt);
    co_return ergebnis;
}

// Must run on the queue, as it asks the inventory. The list is read afresh, so the message names
// what is held at the moment of refusal.
QCoro::Task<base::Expected<void, SprachReservierung::Fehler>> SprachReservierung::verweigere(
    std::string id) {
    const std::string belegt = verbunden(co_await m_vorrat->reservierte());
    log.error("%{public}s: %{public}s nicht reserviert, belegt %{public}s", zuVieleText, id, belegt);
    co_return base::unexpected(
        ZudadavizerFehler::baustein(std::string(zuVieleText) + "; belegt: " + belegt));
}

std::string SprachReservierung::meldung(const Fehler& fehler) {
    // Tested before istZuViele, which would reduce a refusal to the fixed sentence and lose the
    // list of held locales that verweigere appended.
    if (const auto* z = std::get_if<ZudadavizerFehler>(&fehler);
        z && z->art == ZudadavizerFehler::Art::baustein) {
        return z->text;
    }
    if (istZuViele(fehler)) return std::string(zuVieleText);
    if (const auto* z = std::get_if<ZudadavizerFehler>(&fehler)) return z->errorDescription();
    return std::get<SprachFehler>(fehler).text;
}

bool SprachReservierung::istZuViele(const Fehler& fehler) {
    if (const auto* s = std::get_if<SprachFehler>(&fehler)) return sprachfehlerZuViele(*s);
    // The interpreter's error is judged by its description alone, while an inventory error also
    // offers a domain, a code and a cause.
    return nenntZuViele(std::get<ZudadavizerFehler>(fehler).errorDescription());
}

}  // namespace tessora
