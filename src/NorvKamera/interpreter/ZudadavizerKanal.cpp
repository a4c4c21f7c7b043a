// The direction's object: construction, start, stop, move-up, the hooks it installs in its
// switches, the feeder and what it shows of its engines.

#include "NorvKamera/interpreter/ZudadavizerKanal.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>

#include "NorvKamera/interpreter/ErkennenBaustein.h"
#include "NorvKamera/interpreter/FristenQueue.h"
#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "NorvKamera/interpreter/WortListe.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// The default beat. The timer needs a serial queue, so any other executor gets an empty answer and
// no beat; stoppe therefore tests the function before calling it.
std::function<void()> standardTakt(base::Executor& queue, double sekunden,
                                   std::function<void()> schritt) {
    auto* serial = dynamic_cast<base::SerialQueue*>(&queue);
    if (serial == nullptr) {
        log.error("Zudadavizer: Wächter braucht eine eigene Warteschlange (%{public}s)",
                  queue.label());
        return {};
    }
    auto timer = std::make_shared<base::Timer>(
        *serial, base::Timer::Params{.interval = sekunden, .leeway = 0}, std::move(schritt));
    timer->start();
    // The returned closure owns the timer. It must be kept for as long as the beat is wanted, and
    // dropping it after the cancel releases the timer.
    return [timer] { timer->cancel(); };
}

// Gathers the settings of one stage's switch for a language pair. The constructor calls it for all
// three stages, even in a recognition-only direction, so the configuration is asked about
// translators and voices there too.
Weiche::Einstellung einstellung(Stufe stufe, const std::string& ort,
                                const ZudadavizerKonfig& konfig, const std::string& quelle,
                                const std::string& ziel) {
    Weiche::Einstellung e;
    e.stufe = stufe;
    e.ort = ort;
    e.kandidaten = konfig.bausteinNamen(stufe, quelle, ziel);
    e.vergleichsName = konfig.vergleichsBaustein(stufe, quelle, ziel);
    switch (stufe) {
    case Stufe::erkennen: e.grenzeMs = konfig.grenzen.erkennenMs; break;
    case Stufe::uebersetzen: e.grenzeMs = konfig.grenzen.uebersetzenMs; break;
    case Stufe::vorlesen: e.grenzeMs = konfig.grenzen.vorlesenMs; break;
    }
    // A configured 0 or -3 becomes 1; a 5 stays 5.
    e.anzahl = std::max<std::int64_t>(konfig.grenzen.anzahl, 1);
    e.bereitS = konfig.grenzen.bereitS;
    return e;
}

}  // namespace

base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> ZudadavizerKanal::erstelle(
    std::string name, std::string quelle, std::string ziel, ZudadavizerKonfig konfig,
    std::shared_ptr<SatzProtokoll> protokoll, double vorlaufS, bool nurErkennen,
    std::optional<Weiche::Fabrik> fabrik, Umgebung umgebung) {
    // The target language is checked before anything is created, so a failure here leaves no queue
    // or engine behind.
    const auto sprache = konfig.sprachen.find(ziel);
    if (sprache == konfig.sprachen.end()) {
        return base::unexpected(ZudadavizerFehler::konfig("sprachen." + ziel + " fehlt"));
    }
    // The defaults are filled in before the constructor, which uses them unchecked. The clock
    // comes first because the sentence log made below takes it, and the registry comes before the
    // factory that captures it.
    if (!umgebung.uhr) umgebung.uhr = std::make_shared<base::SystemClock>();
    if (!umgebung.bauer) umgebung.bauer = std::make_shared<BausteinBauer>();
    if (!umgebung.fristen) umgebung.fristen = FristenQueue::geteilt();
    if (!umgebung.queue) {
        umgebung.queue = [](const std::string& label) {
            return std::make_shared<base::SerialQueue>(label);
        };
    }
    if (!umgebung.takt) umgebung.takt = standardTakt;
    if (!umgebung.schuetze) {
        umgebung.schuetze = [](const Begriffsschutz& schutz,
                               const std::vector<ErkanntesWort>& woerter) {
            return schutz.schuetze(woerter);
        };
    }
    if (!umgebung.schuetzeText) {
        umgebung.schuetzeText = [](const Begriffsschutz& schutz, const std::string& text) {
            return schutz.schuetzeText(text);
        };
    }
    if (!protokoll) protokoll = SatzProtokoll::fuerKanal(konfig, umgebung.uhr);
    // The closure gets its own copies of the configuration and the languages, because the
    // originals are moved into the direction below. It does not capture the direction, so a switch
    // that keeps the factory does not keep its owner alive.
    if (!fabrik) {
        fabrik = [bauer = umgebung.bauer, orte = umgebung.helferOrte,
                  gebunden = std::make_shared<const ZudadavizerKonfig>(konfig), quelle,
                  ziel](const std::string& baustein, bool fuerVergleich) {
            return baueBaustein(*bauer, *gebunden, quelle, ziel, baustein, fuerVergleich, orte);
        };
    }
    // Copied out now: the iterator points into konfig, which is moved from in the next statement.
    ZudadavizerKonfig::Sprache zielSprache = sprache->second;
    auto kanal = std::make_shared<ZudadavizerKanal>(
        Schluessel{}, std::move(name), std::move(quelle), std::move(ziel), std::move(konfig),
        std::move(zielSprache), std::move(protokoll), vorlaufS, nurErkennen, std::move(*fabrik),
        std::move(umgebung));
    // Cannot be done in the constructor: weak_from_this() is empty until a shared_ptr owns the
    // object.
    kanal->installiereHaken();
    return kanal;
}

base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> ZudadavizerKanal::erstelle(
    std::string name, std::string quelle, std::string ziel, ZudadavizerKonfig konfig,
    std::shared_ptr<SatzProtokoll> protokoll, double vorlaufS, bool nurErkennen,
    std::optional<Weiche::Fabrik> fabrik) {
    return erstelle(std::move(name), std::move(quelle), std::move(ziel), std::move(konfig),
                    std::move(protokoll), vorlaufS, nurErkennen, std::move(fabrik), Umgebung{});
}

// Members are initialised in the order of their declaration, so name, quelle, ziel and konfig are
// ready when the switches and queue labels read them. The parameters with the trailing underscore
// have been moved from by then; only the members may be used. Moving one of those members below
// the switches in the header would break this. With the name "hoeren" the control queue is
// labelled "software.ombrelon.tessora.zudadavizer.hoeren.steuer".
ZudadavizerKanal::ZudadavizerKanal(Schluessel, std::string name_, std::string quelle_,
                                   std::string ziel_, ZudadavizerKonfig konfig_,
                                   ZudadavizerKonfig::Sprache sprache_,
                                   std::shared_ptr<SatzProtokoll> protokoll_, double vorlaufS_,
                                   bool nurErkennen_, Weiche::Fabrik fabrik, Umgebung umgebung)
    : name(std::move(name_)),
      quelle(std::move(quelle_)),
      ziel(std::move(ziel_)),
      konfig(std::move(konfig_)),
      sprache(std::move(sprache_)),
      nurErkennen(nurErkennen_),
      vorlaufS(vorlaufS_),
      eingang(eingangsGroesse),
      ausgabe(ausgabeGroesse),
      erkennen(Weiche::erstelle(einstellung(Stufe::erkennen, name + " " + quelle + "→" + ziel,
                                            konfig, quelle, ziel),
                                fabrik, umgebung.fristen)),
      uebersetzen(Weiche::erstelle(einstellung(Stufe::uebersetzen,
                                               name + " " + quelle + "→" + ziel, konfig, quelle,
                                               ziel),
                                   fabrik, umgebung.fristen)),
      vorlesen(Weiche::erstelle(einstellung(Stufe::vorlesen, name + " " + quelle + "→" + ziel,
                                            konfig, quelle, ziel),
                                fabrik, umgebung.fristen)),
      protokoll(std::move(protokoll_)),
      m_uhr(std::move(umgebung.uhr)),
      m_bauer(std::move(umgebung.bauer)),
      m_schuetze(std::move(umgebung.schuetze)),
      m_schuetzeText(std::move(umgebung.schuetzeText)),
      m_takt(std::move(umgebung.takt)),
      m_mitFuetterer(umgebung.fuetterer),
      m_steuer(umgebung.queue("software.ombrelon.tessora.zudadavizer." + name + ".steuer")),
      m_vorlesenQueue(umgebung.queue("software.ombrelon.tessora.zudadavizer." + name +
                                     ".vorlesen")),
      m_vergleichVorlesenQueue(umgebung.queue("software.ombrelon.tessora.zudadavizer." + name +
                                              ".vergleich")),
      m_waechterQueue(umgebung.queue("software.ombrelon.tessora.zudadavizer." + name +
                                     ".waechter")),
      m_vorlauf(vorlaufS_, ausgabeRate),
      m_fuetterPuffer(static_cast<std::size_t>(fuetterBlock)),
      m_schutz(std::make_shared<const Begriffsschutz>(Begriffsschutz::leer())),
      m_sprechformen(std::make_shared<const Sprechformen>(Sprechformen::leer())) {}

ZudadavizerKanal::~ZudadavizerKanal() {
    // Returns at once when the direction was already stopped. Weak references no longer lock at
    // this point, so hooks and queued results that arrive now do nothing.
    stoppe();
    // Only when the feeder itself let go of the last reference is it still joinable here.
    if (m_fuetterer.joinable()) {
        // Destroying a joinable std::thread ends the process, and a thread cannot join itself. On
        // the feeder's own thread detaching is the way out; on any other thread the join waits for
        // the feeder.
        if (m_fuetterer.get_id() == std::this_thread::get_id()) {
            m_fuetterer.detach();
        } else {
            m_fuetterer.join();
        }
    }
}

// Static, with everything passed in, so that the default factory can call it without holding a
// direction.
BausteinBauer::Ergebnis ZudadavizerKanal::baueBaustein(const BausteinBauer& bauer,
                                                       const ZudadavizerKonfig& konfig,
                                                       const std::string& quelle,
                                                       const std::string& ziel,
                                                       const std::string& name,
                                                       bool fuerVergleich,
                                                       std::shared_ptr<const HelferOrte> helferOrte) {
    return bauer.baue(konfig, quelle, ziel, name, fuerVergleich, std::move(helferOrte));
}

// Connects the three switches to this direction. The direction owns the switches, so the hooks
// hold it weakly; a strong reference would form a cycle and neither would ever be freed.
void ZudadavizerKanal::installiereHaken() {
    const std::weak_ptr<ZudadavizerKanal> schwach = weak_from_this();
    for (const std::shared_ptr<Weiche>& weiche : {erkennen, uebersetzen, vorlesen}) {
        const Stufe stufe = weiche->stufe;
        weiche->setZwischenSaetzen([schwach] {
            const std::shared_ptr<ZudadavizerKanal> kanal = schwach.lock();
            // Once the direction is gone there is no sentence left to protect, so the switch hears
            // that it may change.
            return !kanal || kanal->zwischenSaetzen();
        });
        weiche->setVerbinde([schwach](const std::shared_ptr<Baustein>& engine) {
            if (const auto kanal = schwach.lock()) kanal->verbinde(engine);
        });
        weiche->setOnWechsel([schwach, stufe](const std::optional<std::string>& von,
                                              const std::optional<std::string>& nach,
                                              const std::string& grund) {
            if (const auto kanal = schwach.lock()) kanal->notiereWechsel(stufe, von, nach, grund);
        });
    }
}

// starte, stoppe and rueckeAuf all go through this list. A recognition-only direction therefore
// starts without a translator or a voice, and their absence does not count as a failure.
std::vector<std::shared_ptr<Weiche>> ZudadavizerKanal::weichen() const {
    if (nurErkennen) return {erkennen};
    return {erkennen, uebersetzen, vorlesen};
}

base::Expected<void, ZudadavizerFehler> ZudadavizerKanal::starte() {
    // The exchange lets one caller through; a second call while running reports success without
    // starting anything again.
    if (m_laeuft.exchange(true, std::memory_order_acq_rel)) return {};

    for (const std::shared_ptr<Weiche>& weiche : weichen()) {
        weiche->weiter("Start", std::nullopt);
        if (const std::optional<std::string> vergleich = weiche->vergleichsName()) {
            weiche->starteVergleich(*vergleich);
        }
    }
    // Checked only after every stage has had its start, so the error names all stages without an
    // engine and not just the first one.
    std::vector<std::string> ohne;
    for (const std::shared_ptr<Weiche>& weiche : weichen()) {
        if (!weiche->aktiv()) ohne.push_back(ausfallText(*weiche));
    }
    // m_laeuft is already true, so stoppe does its full work and also stops the stages that did
    // find an engine. Feeder and watchdog are created further down and need no undoing here.
    if (!ohne.empty()) {
        stoppe();
        return base::unexpected(
            ZudadavizerFehler::baustein("kein Baustein für " + verbundeneWoerter(ohne, " | ")));
    }
    log.notice("%{public}s: %{public}s→%{public}s %{public}s", name, quelle, ziel, bausteinText());

    const std::weak_ptr<ZudadavizerKanal> schwach = weak_from_this();
    if (m_mitFuetterer) {
        // Linux takes thread names of at most 15 bytes plus the terminator and refuses longer
        // ones. "hoeren fuettern" just fits; "sprechen fuettern" has 17 and becomes "sprechen
        // fuette".
        m_fuetterer = std::thread([schwach, faden = (name + " fuettern").substr(0, 15)] {
            pthread_setname_np(pthread_self(), faden.c_str());
            // The strong reference lasts for the whole loop, so the object cannot vanish under the
            // feeder. It also means that stoppe, not the dropping of the owner's pointer, ends the
            // loop.
            if (const auto kanal = schwach.lock()) kanal->fuettereSchleife();
        });
    }
    // The beat locks the direction for one step at a time and holds nothing between steps.
    m_waechter = m_takt(*m_waechterQueue, wachTaktS, [schwach] {
        if (const auto kanal = schwach.lock()) kanal->wache();
    });
    return {};
}

// Clearing m_laeuft comes first: it turns repeated calls away and is the signal that ends the
// feeder's loop. Then the beat is cancelled, the switches are stopped and the feeder is joined.
void ZudadavizerKanal::stoppe() {
    if (!m_laeuft.exchange(false, std::memory_order_acq_rel)) return;
    if (m_waechter) {
        m_waechter();
        // Releases what the closure holds, with the default beat the timer.
        m_waechter = {};
    }
    for (const std::shared_ptr<Weiche>& weiche : weichen()) weiche->stoppe();
    log.notice("%{public}s: gestoppt", name);
    // The feeder ends within one turn; it cannot wait for itself.
    if (m_fuetterer.joinable() && m_fuetterer.get_id() != std::this_thread::get_id()) {
        m_fuetterer.join();
    }
}

std::vector<std::string> ZudadavizerKanal::rueckeAuf() {
    std::vector<std::string> gestartet;
    for (const std::shared_ptr<Weiche>& weiche : weichen()) {
        // This `name` is the engine's and hides the direction's own. A switch that started nothing
        // answers nullopt and is left out.
        if (std::optional<std::string> name = weiche->rueckeAuf()) {
            gestartet.push_back(std::move(*name));
        }
    }
    return gestartet;
}

// Used by starte for its error. Two failed recognisers read "erkennen: A reason; B reason", and
// sorting makes the text independent of the order in which the switch lists them.
std::string ZudadavizerKanal::ausfallText(const Weiche& weiche) {
    std::vector<std::string> eintraege;
    for (const auto& [kandidat, grund] : weiche.stand().ausgefallen) {
        eintraege.push_back(kandidat + " " + grund);
    }
    std::sort(eintraege.begin(), eintraege.end());
    return std::string(rohwert(weiche.stufe)) + ": " + verbundeneWoerter(eintraege, "; ");
}

std::string ZudadavizerKanal::bausteinText() const {
    std::vector<std::string> aktive;
    std::vector<std::string> vergleiche;
    // Goes over all three switches, not weichen(). Those of a recognition-only direction are never
    // started by starte, so with a recogniser A the text is "A › – › –".
    for (const std::shared_ptr<Weiche>& weiche : {erkennen, uebersetzen, vorlesen}) {
        // One snapshot for each switch, so the active and the comparison engine shown belong to
        // the same moment.
        const Weiche::Stand stand = weiche->stand();
        aktive.push_back(stand.aktiv.value_or("–"));
        if (stand.vergleich) {
            vergleiche.push_back(std::string(rohwert(weiche->stufe)) + " " + *stand.vergleich);
        }
    }
    std::string text = verbundeneWoerter(aktive, " › ");
    if (!vergleiche.empty()) text += " (Vergleich: " + verbundeneWoerter(vergleiche, ", ") + ")";
    return text;
}

// The switches ask this before a change that should not cut a sentence. It is true when no
// sentence is open, no placed piece is left in the list and every remaining sentence knows how
// many pieces to expect; one entry without that number is enough for false. With nothing recorded
// it is true. It takes `sperre`, which is not recursive, so the caller must not hold it.
bool ZudadavizerKanal::zwischenSaetzen() const {
    std::lock_guard lock(sperre);
    return !m_satzOffen && m_stuecke.empty() &&
           std::all_of(m_segmente.begin(), m_segmente.end(),
                       [](const auto& eintrag) { return eintrag.second.stueckeErwartet.has_value(); });
}

namespace {

// An engine callback that moves each result to the control queue, where `verarbeite` handles
// it while the direction and the engine still exist. It holds the queue, not the direction:
// dropping the last reference on an engine's thread would stop that engine from inside its own
// callback.
template <class Wert>
std::function<void(const Wert&)> aufSteuer(
    std::weak_ptr<ZudadavizerKanal> kanal, std::weak_ptr<base::Executor> steuer,
    std::weak_ptr<Baustein> engine,
    void (ZudadavizerKanal::*verarbeite)(const Wert&, const Baustein&)) {
    return [kanal, steuer, engine, verarbeite](const Wert& wert) {
        const auto queue = steuer.lock();
        if (!queue) return;
        // The result is copied into the task because the reference is valid only during the
        // engine's callback. Direction and engine are locked when the task runs, not when it is
        // posted, so results still queued after either has gone are dropped.
        queue->post([kanal, engine, verarbeite, wert] {
            const auto k = kanal.lock();
            const auto baustein = engine.lock();
            if (k && baustein) ((*k).*verarbeite)(wert, *baustein);
        });
    };
}

}  // namespace

// Chooses the callbacks by the engine's actual type; an engine that is neither recogniser nor
// translator gets none. The handlers also receive the engine, so they can tell whose result it is.
void ZudadavizerKanal::verbinde(const std::shared_ptr<Baustein>& engine) {
    const std::weak_ptr<ZudadavizerKanal> kanal = weak_from_this();
    if (auto* erkenner = dynamic_cast<ErkennenBaustein*>(engine.get())) {
        erkenner->setOnErkennung(
            aufSteuer<Erkennung>(kanal, m_steuer, engine, &ZudadavizerKanal::verarbeiteErkennung));
    } else if (auto* uebersetzer = dynamic_cast<UebersetzenBaustein*>(engine.get())) {
        // Both callbacks post to the same queue. With the default serial queue, pieces and
        // sentence end are handled in the order in which the translator raised them.
        uebersetzer->setOnStueck(aufSteuer<UebersetztesStueck>(kanal, m_steuer, engine,
                                                               &ZudadavizerKanal::verarbeiteStueck));
        uebersetzer->setOnSatzEnde(aufSteuer<SatzErgebnis>(kanal, m_steuer, engine,
                                                           &ZudadavizerKanal::verarbeiteSatzEnde));
    }
}

void ZudadavizerKanal::notiereWechsel(Stufe stufe, const std::optional<std::string>& von,
                                      const std::optional<std::string>& nach,
                                      const std::string& grund) {
    protokoll->notiereWechsel(name, quelle, ziel, stufe, von, nach, grund);
    // A new recogniser starts a new sentence.
    if (stufe == Stufe::erkennen && von != nach) {
        m_steuer->post([schwach = weak_from_this()] {
            if (const auto kanal = schwach.lock()) kanal->schliesseOffenenSatz();
        });
    }
}

void ZudadavizerKanal::setzeSchutz(Begriffsschutz schutz, Sprechformen sprechformen,
                                   std::int64_t stand) {
    // The values for the log line are read here because both arguments are moved from below.
    const std::string art(rawValue(schutz.art));
    const auto namen = static_cast<std::int64_t>(schutz.index.size());
    const bool aussprachen = !sprechformen.ersatz.empty();
    {
        std::lock_guard lock(schutzSperre);
        // After generation 3, another 3 or a late 2 is dropped and a 4 is taken. The start value
        // -1 lets generation 0 through.
        if (m_schutzStand >= stand) return;
        m_schutzStand = stand;
        // A new object replaces the old one instead of changing it, so a reader that already holds
        // the previous pointer keeps working with unchanged contents.
        m_schutz = std::make_shared<const Begriffsschutz>(std::move(schutz));
        m_sprechformen = std::make_shared<const Sprechformen>(std::move(sprechformen));
    }
    log.notice("%{public}s: Begriffe %{public}s, %ld Namen, %{public}s Aussprachen", name, art,
               namen, aussprachen ? "mit" : "ohne");
}

std::shared_ptr<const Begriffsschutz> ZudadavizerKanal::schutz() const {
    std::lock_guard lock(schutzSperre);
    return m_schutz;
}

std::shared_ptr<const Sprechformen> ZudadavizerKanal::sprechformen() const {
    std::lock_guard lock(schutzSperre);
    return m_sprechformen;
}

std::int64_t ZudadavizerKanal::schutzStand() const {
    std::lock_guard lock(schutzSperre);
    return m_schutzStand;
}

// Null when no opposite direction was set or it no longer exists, so callers must check. The link
// is weak because two directions that point at each other strongly would never be freed.
std::shared_ptr<ZudadavizerKanal> ZudadavizerKanal::gegenrichtung() const {
    std::lock_guard lock(gegenSperre);
    return m_gegenrichtung.lock();
}

void ZudadavizerKanal::setzeGegenrichtung(std::weak_ptr<ZudadavizerKanal> gegenrichtung) {
    std::lock_guard lock(gegenSperre);
    m_gegenrichtung = std::move(gegenrichtung);
}

std::int64_t ZudadavizerKanal::fuettereEinmal() {
    const std::int64_t verfuegbar = eingang.available();
    if (verfuegbar <= 0) return 0;
    // At most one block, which is also the buffer's size, so the read cannot run past it. With
    // 40000 samples waiting, three turns take 16000, 16000 and 8000. Samples are taken out even
    // when no recogniser is there to receive them.
    const std::int64_t n =
        eingang.read(m_fuetterPuffer.data(), std::min(verfuegbar, fuetterBlock), 0);
    const double zeit = jetzt();
    // Both recognisers get the same samples with the same time.
    for (const std::shared_ptr<Baustein>& engine : {erkennen->aktiv(), erkennen->vergleich()}) {
        if (auto* erkenner = dynamic_cast<ErkennenBaustein*>(engine.get())) {
            erkenner->fuettere(m_fuetterPuffer.data(), n, zeit);
        }
    }
    return n;
}

void ZudadavizerKanal::fuettereSchleife() {
    while (laeuft()) {
        // Sleeps 10 ms only when the input was empty. After a turn with samples the next follows
        // at once, so a backlog is worked off before the 8.192 s input area fills up.
        if (fuettereEinmal() == 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(fuetterPauseS));
        }
    }
}

void ZudadavizerKanal::aktualisiere(std::int64_t satz,
                                    const std::function<void(SatzProtokoll::Satz&)>& aenderung) {
    protokoll->aktualisiere(name, quelle, ziel, satz, aenderung);
}

double ZudadavizerKanal::wandzeit(double hostZeit) const {
    // Subtracts the age of the host time from the present wall time. With a monotonic clock at
    // 1000, a host time of 997.5 and a wall time of 5000, the result is 4997.5. The offset is
    // taken anew at each call, so a changed system clock affects later conversions.
    return m_uhr->wallTime() - (m_uhr->monotonicSeconds() - hostZeit);
}

// This and the next two getters lock separately. Copies taken one after the other may show
// different moments, so do not expect their figures to match exactly.
std::vector<ZudadavizerKanal::Stueck> ZudadavizerKanal::stuecke() const {
    std::lock_guard lock(sperre);
    return {m_stuecke.begin(), m_stuecke.end()};
}

std::map<std::int64_t, ZudadavizerKanal::Segment> ZudadavizerKanal::segmente() const {
    std::lock_guard lock(sperre);
    return m_segmente;
}

ZudadavizerKanal::Statistik ZudadavizerKanal::statistik() const {
    std::lock_guard lock(sperre);
    return m_statistik;
}

}  // namespace tessora
