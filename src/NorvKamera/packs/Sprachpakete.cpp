/*
 * Manages downloadable language packs: it holds a signature-checked catalogue, works out which
 * packs a choice of languages needs, and installs them one after another. At start the stored and
 * the bundled catalogue compete and the higher stand wins; a refresh later fetches catalogue and
 * signature together, verifies them, stores them and then adopts them. An install job first waits
 * for such a refresh, then picks its packs and hands each to a PaketLader on ladeQueue, while
 * results and progress return through hauptQueue, where the manager's state changes. Because
 * coroutines can outlive the manager, they hold a QPointer to it and test it after a wait before
 * touching members. State goes through the setters, whose signals tell listeners what changed.
 */
#include "NorvKamera/packs/Sprachpakete.h"

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocale>
#include <QString>

#include "base/Awaitables.h"
#include "base/DecodeContext.h"
#include "base/HostClock.h"
#include "base/HttpAwaitable.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"
#include "base/UserDefaults.h"
#include "NorvKamera/packs/URLSessionPaketTransport.h"
#include "base/Files.h"
#include "base/UniqueFd.h"
#include "NorvKamera/packs/PaketLader.h"
#include "base/JsonReading.h"
#include "base/Log.h"
#include "base/LogDescribable.h"

namespace tessora {
namespace {

constexpr base::Log paketLog{"software.ombrelon.tessora", "zudadavizer"};

// The German text is itself the lookup key, so Qt returns it unchanged when no translation is
// loaded. The kommentar tells apart equal texts with different meanings.
std::string uebersetzt(const char* text, const char* kommentar = nullptr) {
    return QCoreApplication::translate("Sprachpakete", text, kommentar).toStdString();
}

// Loader progress and the refresh's replies come back here; it lives as long as the process,
// since transfers may still report after their manager is gone.
base::MainQueue& hauptQueue() {
    static auto* queue = new base::MainQueue();
    return *queue;
}

// One install at a time blocks here while its parts run on threads of their own.
base::SerialQueue& ladeQueue() {
    // Allocated once and not deleted, like hauptQueue, so no destructor runs at process exit while
    // a loader may still be at work on it.
    static auto* queue = new base::SerialQueue("software.ombrelon.tessora.pakete.laden");
    return *queue;
}

// The parameters are taken by value because the coroutine frame must own them across the wait;
// references could dangle once the caller has moved on.
QCoro::Task<Sprachpakete::Ergebnis> holeUeberSitzung(std::string url, std::int64_t grenze,
                                                     base::CancelToken abbruch, std::filesystem::path caFile) {
    // An address that is not HTTP ends here as http(0), before a request is built.
    if (!URLSessionPaketTransport::istHttpAdresse(url)) co_return base::unexpected(LadeFehler(PaketFehler::http(0)));
    base::HttpRequest anfrage = URLSessionPaketTransport::holAnfrage(url, grenze, caFile);
    anfrage.cancelToken = std::move(abbruch);
    // hauptQueue is handed to the awaitable as the place to resume, so the callers continue where
    // the manager's state may be changed.
    base::HttpResult ergebnis =
        co_await base::HttpAwaitable(URLSessionPaketTransport::sitzung(), std::move(anfrage), hauptQueue());
    co_return URLSessionPaketTransport::holErgebnis(std::move(ergebnis));
}

// A failed fetch cancels its sibling, which then ends early as Abbruch.
QCoro::Task<Sprachpakete::Ergebnis> holeUndBrichAb(Sprachpakete::Holer holer, std::string url,
                                                   std::int64_t grenze, base::CancelToken abbruch) {
    // The holer gets a copy of the token, and both siblings were given the same one, so the cancel
    // below reaches the other fetch. A success leaves the token alone and the sibling runs on.
    Sprachpakete::Ergebnis ergebnis = co_await holer(std::move(url), grenze, abbruch);
    if (!ergebnis) abbruch.cancel();
    co_return ergebnis;
}

}  // namespace

Sprachpakete::Sprachpakete(QObject* parent) : QObject(parent) {}

// A missing source, transport or key list is replaced by the built-in one. The parameters have
// been moved from by the time the body runs, so the body reads the members.
Sprachpakete::Sprachpakete(PaketAblage ablage_, std::optional<std::string> quelle_, std::int64_t appBuild_,
                           std::optional<SigniertesVerzeichnis> mitgeliefert_, FreierPlatz freierPlatz_,
                           std::optional<std::vector<std::string>> schluessel_,
                           std::shared_ptr<PaketTransport> transport_)
    : ablage(std::move(ablage_)),
      quelle(quelle_.value_or(std::string(eingebauteQuelle))),
      appBuild(appBuild_),
      transport(transport_ ? std::move(transport_) : std::make_shared<URLSessionPaketTransport>()),
      freierPlatz(std::move(freierPlatz_)),
      mitgeliefert(std::move(mitgeliefert_)),
      schluessel(schluessel_ ? std::move(*schluessel_) : eingebauteSchluessel()) {
    ladeStartVerzeichnis(mitgeliefert, schluessel);
}

Sprachpakete::~Sprachpakete() {
    // A job or refresh still suspended finds the manager gone and ends; its transfers stop.
    if (aufgabe) aufgabe->cancel();
}

// Emits on each call without comparing, as setzeInstalliert does; the other setters return early
// on an equal value.
void Sprachpakete::setzeVerzeichnis(std::optional<Paketverzeichnis> neues) {
    verzeichnis = std::move(neues);
    Q_EMIT verzeichnisChanged();
}

void Sprachpakete::setzeHerkunft(std::string neue) {
    if (herkunft == neue) return;
    herkunft = std::move(neue);
    Q_EMIT herkunftChanged();
}

void Sprachpakete::setzeInstalliert(Installiert neue) {
    installiert = std::move(neue);
    Q_EMIT installiertChanged();
}

void Sprachpakete::setzeLaufend(std::optional<Laufend> neues) {
    // Equal values stop here, so a repeated progress report with the same share causes no signal.
    if (laufend == neues) return;
    laufend = std::move(neues);
    Q_EMIT laufendChanged();
}

void Sprachpakete::setzeMeldung(std::optional<std::string> neue) {
    if (meldung == neue) return;
    meldung = std::move(neue);
    Q_EMIT meldungChanged();
}

void Sprachpakete::setzeSucht(bool sucht) {
    if (suchtVerzeichnis == sucht) return;
    suchtVerzeichnis = sucht;
    Q_EMIT suchtVerzeichnisChanged();
}

void Sprachpakete::setzeLadestand(std::optional<Ladestand> neuer) {
    if (ladestand == neuer) return;
    ladestand = std::move(neuer);
    Q_EMIT ladestandChanged();
}

// Without a catalogue there are no pairs; with one, paareBis is asked with this app's build
// number.
std::vector<Sprachpakete::Paar> Sprachpakete::paare() const {
    return verzeichnis ? verzeichnis->paareBis(appBuild) : std::vector<Paar>();
}

// Gives at most two directions, hearing before speaking, with paar still empty for
// gewollteRichtungen to fill. With fremd "en", eigen "de" and hearing translated, the first entry
// is {true, "en", "de"}; equal languages give no hearing entry.
std::vector<Sprachpakete::GewollteRichtung> Sprachpakete::richtungenVon(
    const UebersetzenWahl& wahl) {
    std::vector<GewollteRichtung> richtungen;
    if (wahl.hoerenUebersetzt && wahl.fremd != wahl.eigen)
        richtungen.push_back({true, wahl.fremd, wahl.eigen, std::nullopt});
    if (auto sprechen = wahl.sprechenPaar())
        richtungen.push_back({false, sprechen->first, sprechen->second, std::nullopt});
    return richtungen;
}

std::vector<Sprachpakete::GewollteRichtung> Sprachpakete::gewollteRichtungen(
    const UebersetzenWahl& wahl) const {
    const std::vector<Paar> nutzbar = paare();
    std::vector<GewollteRichtung> richtungen = richtungenVon(wahl);
    // The hearing pair is named the others' language first, the speaking pair likewise.
    for (GewollteRichtung& richtung : richtungen)
        richtung.paar = findePaar(richtung.quelle, richtung.ziel, richtung.hoeren, nutzbar);
    return richtungen;
}

// All or nothing: one direction without a pair makes the whole answer nullopt, whereas a choice
// that wants no direction gives an empty list.
std::optional<std::vector<Sprachpakete::Paar>> Sprachpakete::paare(
    const UebersetzenWahl& wahl) const {
    std::vector<Paar> gefunden;
    for (const GewollteRichtung& richtung : gewollteRichtungen(wahl)) {
        if (!richtung.paar) return std::nullopt;
        // Hearing and speaking often resolve to the same pair. Comparing the pack lists, not the
        // languages, also merges two pairs that need exactly the same packs in the same order.
        const bool schonDa = std::any_of(gefunden.begin(), gefunden.end(), [&](const Paar& paar) {
            return paar.pakete == richtung.paar->pakete;
        });
        if (!schonDa) gefunden.push_back(*richtung.paar);
    }
    return gefunden;
}

// Maps source and target back to the others' and the own language before searching. Speaking from
// "de" to "en" gives fremd "en" and eigen "de", the same pair as hearing "en" in "de".
std::optional<Sprachpakete::Paar> Sprachpakete::findePaar(std::string_view a, std::string_view b,
                                                          bool hoeren,
                                                          const std::vector<Paar>& paare) {
    const std::string_view fremd = hoeren ? a : b;
    const std::string_view eigen = hoeren ? b : a;
    for (const Paar& paar : paare)
        if (paar.fremd == fremd && paar.eigen == eigen) return paar;
    // A pair listed the other way round serves as a fallback. It needs a second pass, so that an
    // exact match late in the list still beats a swapped one near its start.
    for (const Paar& paar : paare)
        if (paar.fremd == eigen && paar.eigen == fremd) return paar;
    return std::nullopt;
}

// Each id appears once, at the place where it was first seen. A job started by lade installs its
// packs in this order.
std::vector<std::string> Sprachpakete::paketIDs(const std::vector<Paar>& paare) {
    std::vector<std::string> ids;
    for (const Paar& paar : paare)
        for (const std::string& id : paar.pakete)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

// Packs the catalogue does not list are left out, and without a catalogue the result is empty. An
// empty result therefore does not prove that everything is installed. An installed but outdated
// pack does not count as missing, since just the id is looked up.
std::vector<Sprachpakete::Paket> Sprachpakete::fehlendePakete(const std::vector<Paar>& paare) const {
    std::vector<Paket> fehlend;
    if (!verzeichnis) return fehlend;
    for (const std::string& id : paketIDs(paare)) {
        const Paket* imVerzeichnis = verzeichnis->paket(id);
        if (imVerzeichnis != nullptr && !installiert.contains(id)) fehlend.push_back(*imVerzeichnis);
    }
    return fehlend;
}

bool Sprachpakete::istBereit(const Paar& paar) const {
    if (!fehlendePakete({paar}).empty()) return false;
    // Covers ids the catalogue does not know. If a pair needs packs a and b, a is installed and b
    // is not listed, fehlendePakete is empty, yet b is absent and the pair is not ready.
    return std::all_of(paar.pakete.begin(), paar.pakete.end(),
                       [&](const std::string& id) { return installiert.contains(id); });
}

// Lenient on purpose of its callers' state: a voice pack makes this false just when the catalogue
// lists it as "vorlesen" and it is not installed. Unlisted packs and a missing catalogue count as
// ready.
bool Sprachpakete::stimmenBereit(const Paar& paar) const {
    if (!verzeichnis) return true;
    for (const std::string& id : paar.pakete) {
        const Paket* imVerzeichnis = verzeichnis->paket(id);
        if (imVerzeichnis != nullptr && imVerzeichnis->art == "vorlesen" && !installiert.contains(id))
            return false;
    }
    return true;
}

// Asks the installed packs' own entries and not the catalogue, so it works before any catalogue
// has been accepted.
bool Sprachpakete::helferStimmeDa(std::string_view sprache) const {
    return std::any_of(installiert.begin(), installiert.end(), [&](const auto& eintrag) {
        const Paket& paket = eintrag.second;
        return paket.art == "vorlesen" &&
               std::find(paket.sprachen.begin(), paket.sprachen.end(), sprache) !=
                   paket.sprachen.end();
    });
}

// Bytes already staged are subtracted per pack. Two missing packs of 100 and 50 bytes, the first
// with 30 staged, give 70 + 50 = 120.
std::int64_t Sprachpakete::nochZuLaden(const std::vector<Paar>& paare) const {
    std::int64_t summe = 0;
    for (const Paket& paket : fehlendePakete(paare)) summe += paket.groesse - ablage.schonGeladen(paket);
    return summe;
}

// The key has the form fremd-eigen, for example "en-de", the same form that lade uses for the
// parts of a job's name.
std::optional<Sprachpakete::Paar> Sprachpakete::paar(std::string_view schluessel) const {
    for (const Paar& kandidat : paare())
        if (kandidat.fremd + "-" + kandidat.eigen == schluessel) return kandidat;
    return std::nullopt;
}

// The order of the cases decides: a running download hides everything else, an installed pack
// comes next, and staged bytes show only for a pack that is not installed.
Sprachpakete::PaketStand Sprachpakete::stand(std::string_view paket) const {
    if (laufend && laufend->id == paket) return {PaketStand::Laedt{laufend->anteil}};
    const Paket* imVerzeichnis = verzeichnis ? verzeichnis->paket(paket) : nullptr;
    if (const auto da = installiert.find(std::string(paket)); da != installiert.end()) {
        // A newer version is offered only if this build can use it. With version 3 installed and
        // version 4 requiring build 120, build 118 still reports Geladen with 3.
        if (imVerzeichnis != nullptr && imVerzeichnis->version > da->second.version &&
            appBuild >= imVerzeichnis->appBuild)
            return {PaketStand::NeuerStand{da->second.version, imVerzeichnis->version}};
        return {PaketStand::Geladen{da->second.version}};
    }
    if (imVerzeichnis != nullptr) {
        const std::int64_t schon = ablage.schonGeladen(*imVerzeichnis);
        // The share is staged bytes over pack size, so 25 of 100 gives 0.25. The max with 1 keeps
        // a size of 0 from dividing by zero.
        if (schon >= 1)
            return {PaketStand::Angehalten{static_cast<double>(schon) /
                                           static_cast<double>(std::max<std::int64_t>(imVerzeichnis->groesse, 1))}};
    }
    return {PaketStand::NichtGeladen{}};
}

// Both levels must be objects, otherwise the list is empty. The codes are the member names under
// "sprachen"; their values are not looked at here.
std::vector<std::string> Sprachpakete::sprachen() const {
    std::vector<std::string> codes;
    if (!verzeichnis || !verzeichnis->zudadavizer.is_object()) return codes;
    const auto eintrag = verzeichnis->zudadavizer.find("sprachen");
    if (eintrag == verzeichnis->zudadavizer.end() || !eintrag->is_object()) return codes;
    for (const auto& [code, wert] : eintrag->items()) codes.push_back(code);
    std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) { return textVor(a, b); });
    return codes;
}

// Joins the installed ids with those of the catalogue, so entferne is also called for packs that
// are not installed, such as ones loaded in part. The set keeps an id found in both from being
// removed twice.
void Sprachpakete::alleLoeschen() {
    std::set<std::string> ids;
    for (const auto& [id, paket] : installiert) ids.insert(id);
    if (verzeichnis)
        for (const Paket& paket : verzeichnis->pakete) ids.insert(paket.id);
    for (const std::string& id : ids) (void)ablage.entferne(id);
    // Read back from the store instead of simply cleared, since the results of entferne are
    // ignored: what the store still reports stays in the list. geaendert follows once the list is
    // current.
    setzeInstalliert(ablage.installiertePakete());
    Q_EMIT geaendert();
}

// Each step emits its own signal, so a listener to verzeichnisChanged still sees the previous
// herkunft and the previous list of installed packs.
void Sprachpakete::uebernehme(Paketverzeichnis neues, std::string neueHerkunft) {
    setzeVerzeichnis(std::move(neues));
    setzeHerkunft(std::move(neueHerkunft));
    setzeInstalliert(ablage.installiertePakete());
}

void Sprachpakete::ladeStartVerzeichnis(const std::optional<SigniertesVerzeichnis>& mitgeliefert,
                                        const std::vector<std::string>& schluessel) {
    // Comes before any catalogue is examined, because the installed packs must be known even if
    // neither copy passes its check and the function returns early.
    setzeInstalliert(ablage.installiertePakete());
    std::optional<std::pair<Paketverzeichnis, std::string>> bestes;
    const auto nimm = [&](Paketverzeichnis kandidat, const char* bezeichnung) {
        // The higher stand wins; on a tie the one taken first (the stored copy) stays.
        if (!bestes || textVor(bestes->first.stand, kandidat.stand))
            bestes.emplace(std::move(kandidat), bezeichnung);
    };
    const auto daten = base::readFile(ablage.ordner / "verzeichnis.json");
    const auto signatur = base::readFile(ablage.ordner / "verzeichnis.json.sig");
    // A lone file without its partner cannot be verified and is passed over without a log entry; a
    // complete pair that fails the check is logged.
    if (daten && signatur) {
        auto geprueft = pruefeVerzeichnis(*daten, base::toString(*signatur), schluessel);
        if (geprueft) {
            nimm(std::move(geprueft).value(), "zuletzt geladen");
        } else {
            paketLog.error("Sprachpakete: abgelegtes Verzeichnis ungültig (%{public}s), verworfen",
                           geprueft.error().description());
        }
    }
    if (mitgeliefert) {
        // The bundled copy goes through the same signature check as the stored one.
        auto geprueft = pruefeVerzeichnis(mitgeliefert->daten, mitgeliefert->signatur, schluessel);
        if (geprueft) {
            nimm(std::move(geprueft).value(), "mitgeliefert");
        } else {
            paketLog.error("Sprachpakete: mitgeliefertes Verzeichnis ungültig: %{public}s",
                           geprueft.error().description());
        }
    }
    if (!bestes) return;
    // Built before the call below, because that call moves the catalogue out of bestes.
    const std::string neueHerkunft = bestes->second + ", Stand " + bestes->first.stand;
    uebernehme(std::move(bestes->first), neueHerkunft);
}

// Replaces the stored pair through temporary files: both are written and synced in full before
// either is renamed, so a failed write leaves the old pair untouched. vorUmbenennen, if set, is
// called with the index before each file is written, and returning false makes that file fail with
// EIO.
base::Expected<void, std::error_code> Sprachpakete::speichereVerzeichnis(
    const std::filesystem::path& ordner, const base::Bytes& daten, std::string_view signatur,
    const std::function<bool(int)>& vorUmbenennen) {
    // Captures errno at the moment of the call, so it must run before aufraeumen, whose unlink
    // calls may overwrite errno.
    const auto fehler = [] { return base::unexpected(std::error_code(errno, std::generic_category())); };
    // Opened first so that a missing folder fails before anything is written; the descriptor is
    // needed at the end to sync the renames themselves.
    const base::UniqueFd ordnerFd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordnerFd) return fehler();
    const std::string ziele[2] = {(ordner / "verzeichnis.json").string(), (ordner / "verzeichnis.json.sig").string()};
    const base::ByteView inhalte[2] = {daten, base::asBytes(signatur)};
    std::string temp[2];
    const auto aufraeumen = [&] {
        for (const std::string& t : temp)
            if (!t.empty()) ::unlink(t.c_str());
    };
    for (int i = 0; i < 2; ++i) {
        // The temporary file lies in the target folder because rename replaces atomically only
        // within one file system. mkostemp writes the real name over the X characters in this
        // string, and aufraeumen and rename use it from there.
        temp[i] = (ordner / ".verzeichnis-neu.XXXXXX").string();
        const base::UniqueFd datei(::mkostemp(temp[i].data(), O_CLOEXEC));
        if (!datei) {
            // No file was created, so the name is emptied and aufraeumen skips it; an earlier
            // temporary file is still removed.
            temp[i].clear();
            auto f = fehler();
            aufraeumen();
            return f;
        }
        std::size_t geschrieben = 0;
        bool gut = !vorUmbenennen || vorUmbenennen(i);
        if (!gut) errno = EIO;
        // write may take less than it was offered. Of 10 bytes with 4 written, the next round
        // offers the 6 from offset 4; an interrupted call is repeated without counting as a
        // failure.
        while (gut && geschrieben < inhalte[i].size()) {
            const ssize_t n = ::write(datei.get(), inhalte[i].data() + geschrieben, inhalte[i].size() - geschrieben);
            if (n < 0 && errno == EINTR) continue;
            gut = n >= 0;
            if (gut) geschrieben += static_cast<std::size_t>(n);
        }
        // The sync has to precede the rename, or a crash could leave the final name pointing to
        // content that never reached the disk.
        gut = gut && ::fchmod(datei.get(), 0600) == 0 && ::fsync(datei.get()) == 0;
        if (!gut) {
            auto f = fehler();
            aufraeumen();
            return f;
        }
    }
    // Back to back, catalogue first: only a crash between these two can part them, and the
    // next start then refuses the pair and uses the built-in copy.
    for (int i = 0; i < 2; ++i) {
        if (::rename(temp[i].c_str(), ziele[i].c_str()) != 0) {
            auto f = fehler();
            aufraeumen();
            return f;
        }
        // The temporary name no longer exists after the rename; emptying it keeps a later
        // aufraeumen from trying to delete it.
        temp[i].clear();
    }
    ::fsync(ordnerFd.get());
    return {};
}

// Verifies, compares, stores and only then adopts, so a failed check or write leaves the catalogue
// in memory as it was. True means a usable catalogue is in place, which includes keeping the
// present one when the server's is older.
bool Sprachpakete::nimmGeholtesVerzeichnis(const base::Bytes& daten, const base::Bytes& signaturBytes,
                                           const std::string& quelle,
                                           const std::vector<std::string>& schluessel) {
    // The technical description goes to the log and the translated text to meldung; returning
    // false lets callers end with a single return.
    const auto scheitert = [&](const std::string& beschreibung, std::string text) {
        paketLog.error("Sprachpakete: Verzeichnis von %{public}s nicht geladen: %{public}s", quelle, beschreibung);
        setzeMeldung(std::move(text));
        return false;
    };
    // Invalid UTF-8 becomes U+FFFD, which the signature check then refuses.
    const std::string signatur =
        QString::fromUtf8(reinterpret_cast<const char*>(signaturBytes.data()),
                          static_cast<qsizetype>(signaturBytes.size()))
            .toStdString();
    auto geprueft = pruefeVerzeichnis(daten, signatur, schluessel);
    if (!geprueft) return scheitert(geprueft.error().description(), meldungsText(geprueft.error()));
    // Only an older stand is turned away here. An equal one passes on and is stored and adopted
    // again.
    if (verzeichnis && geprueft->stand != verzeichnis->stand && textVor(geprueft->stand, verzeichnis->stand)) {
        paketLog.notice("Sprachpakete: Server hat älteren Stand %{public}s als %{public}s, behalte den neueren",
                        geprueft->stand, verzeichnis->stand);
        setzeMeldung(std::nullopt);
        return true;
    }
    // A full disk is missing space, not an unreachable server.
    const auto dateiFehler = [&](const std::error_code& fehler) {
        // Turned into the loader's error type so that platzVoll can judge it. When the disk is
        // full the need is put at the standard reserve plus the bytes of both files.
        LadeFehler gedeutet = fehler;
        if (platzVoll(gedeutet))
            gedeutet = PaketFehler::zuWenigPlatz(
                PaketLader::standardReserve + static_cast<std::int64_t>(daten.size() + signatur.size()), 0);
        return scheitert(base::logDescription(fehler), meldungsText(gedeutet));
    };
    if (const std::error_code fehler = base::createPrivateFolders(ablage.ordner)) return dateiFehler(fehler);
    if (auto gespeichert = speichereVerzeichnis(ablage.ordner, daten, signatur); !gespeichert)
        return dateiFehler(gespeichert.error());
    // Copied out first: the call below moves the catalogue and also builds the origin text, and
    // the order in which arguments are evaluated is not fixed.
    const std::string stand = geprueft->stand;
    uebernehme(std::move(geprueft).value(), "Server " + quelle + ", Stand " + stand);
    setzeMeldung(std::nullopt);
    return true;
}

std::string Sprachpakete::meldungsText(const Paketverzeichnis::Fehler& fehler) {
    using Art = Paketverzeichnis::Fehler::Art;
    // signatur leaves the switch and shares the final return with any value outside the listed
    // cases, so an unknown error is reported in the strictest wording.
    switch (fehler.art) {
    case Art::fassung:
        return uebersetzt("Dafür braucht es eine neuere Version von Tessora.");
    case Art::format:
        // Correctly signed but unusable: ours, but broken, not someone else's.
        return uebersetzt("Die Liste der Sprachpakete ist fehlerhaft und wird nicht benutzt.",
                          "Sprachpakete: signierte Liste kaputt");
    case Art::signatur:
        break;
    }
    return uebersetzt("Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt.");
}

// Whatever has no text of its own, including a plain system error code, ends at the message about
// the server. That is why nimmGeholtesVerzeichnis translates a full disk into zuWenigPlatz before
// calling this.
std::string Sprachpakete::meldungsText(const LadeFehler& fehler) {
    if (const auto* paket = std::get_if<PaketFehler>(&fehler)) {
        switch (paket->art) {
        case PaketFehler::Art::pruefsumme:
        case PaketFehler::Art::groesse:
            return uebersetzt("Eine Datei kam beschädigt an und wurde verworfen. Bitte erneut laden.");
        // Shows the shortfall, not the whole need: 1,700,000,000 needed with 500,000,000 free
        // gives 1.2 GB, in decimal units with one decimal place and written in the default locale.
        case PaketFehler::Art::zuWenigPlatz: {
            const QString groesse =
                QLocale().formattedDataSize(paket->braucht - paket->frei, 1, QLocale::DataSizeSIFormat);
            return QCoreApplication::translate("Sprachpakete",
                                               "Zu wenig Platz: Es fehlen %1. Bitte Platz schaffen und erneut laden.",
                                               "Speichergröße, etwa „1,2 GB“")
                .arg(groesse)
                .toStdString();
        }
        case PaketFehler::Art::appZuAlt:
            return uebersetzt("Dafür braucht es eine neuere Version von Tessora.");
        default:
            break;
        }
    }
    return uebersetzt(
        "Der Server ist gerade nicht erreichbar. Bitte später erneut laden; Angefangenes bleibt erhalten.");
}

// Falls back to the language code itself when the catalogue, the entry or its "locale" is absent,
// so "de" without an entry gives "de".
std::string Sprachpakete::locale(std::string_view sprache) const {
    // presentMember finds nothing in a level that is no object, so no step needs its own check.
    const JSONWert* sprachen =
        verzeichnis ? base::presentMember(verzeichnis->zudadavizer, "sprachen") : nullptr;
    const JSONWert* eintrag = sprachen ? base::presentMember(*sprachen, sprache) : nullptr;
    return eintrag ? base::valueOr(*eintrag, "locale", std::string(sprache)) : std::string(sprache);
}

// The refresh that runs, for those who ask for one meanwhile: they wait for its end and take its
// result, so two refreshes never write the stored pair at once.
struct Sprachpakete::Aktualisierung {
    bool fertig = false;
    bool ergebnis = false;
    // Suspended callers of aktualisiereVerzeichnis; the call that runs the refresh resumes them,
    // each once.
    std::vector<std::coroutine_handle<>> wartende;

    // Awaiter for a refresh already under way. It shares ownership of the state, so the result can
    // still be read if the manager has been destroyed in the meantime.
    struct Warten {
        std::shared_ptr<Aktualisierung> laufende;
        bool await_ready() const noexcept { return laufende->fertig; }
        void await_suspend(std::coroutine_handle<> wartend) { laufende->wartende.push_back(wartend); }
        bool await_resume() const noexcept { return laufende->ergebnis; }
    };
};

// One install job: its name, what it asks for and its running totals.
struct Sprachpakete::Auftrag {
    std::string name;
    bool aktualisieren = false;
    // Chooses the pack ids, but is called only after the refresh, so that it sees the catalogue
    // then in force.
    Arbeit arbeit;
    std::shared_ptr<PaketAufgabe> aufgabe;
    // gesamt is the size of all chosen packs, schon what was staged when the job began, and basis
    // the size of the packs finished since. With packs of 100 and 50, the first done and the
    // second at 20, basis is 100 and the progress 120 of 150.
    std::int64_t gesamt = 0;
    std::int64_t schon = 0;
    std::int64_t basis = 0;
    double t0 = 0;
};

// Monotonic, so that setting the wall clock during a download cannot distort the remaining time.
double Sprachpakete::jetzt() const {
    return uhr ? uhr->monotonicSeconds() : base::HostClock::monotonicSeconds();
}

// Called anew for each pack, so a changed parallel setting takes effect with the next one. Without
// settings or without the value, parallelAus receives an empty optional and decides.
PaketLader Sprachpakete::baueLader() const {
    PaketLader lader;
    lader.transport = transport;
    lader.ablage = ablage;
    lader.freierPlatz = freierPlatz;
    lader.reserve = PaketLader::standardReserve;
    lader.versuche = 3;
    lader.pause = 2.0;
    std::optional<std::int64_t> parallel;
    if (einstellungen)
        if (const auto wert = einstellungen->integer("ZudadavizerParallel")) parallel = *wert;
    lader.parallel = PaketLader::parallelAus(parallel);
    // 8 * 1024 * 1024 is 8,388,608 bytes.
    lader.teil = 8LL * 1024 * 1024;
    lader.warte = warte ? warte : PaketLader::warteBootzeit;
    lader.uhr = uhr;
    return lader;
}

// The first caller runs the refresh; those who come during it suspend and get the same result. The
// shared state lives apart from the manager, so waiters are resumed even if the manager goes away.
QCoro::Task<bool> Sprachpakete::aktualisiereVerzeichnis() {
    if (m_aktualisierung) {
        const std::shared_ptr<Aktualisierung> laufende = m_aktualisierung;
        // Named: gcc 12 destroys an aggregate built inside the co_await operand twice.
        Aktualisierung::Warten warten{laufende};
        co_return co_await warten;
    }
    const auto zustand = std::make_shared<Aktualisierung>();
    m_aktualisierung = zustand;
    const QPointer<Sprachpakete> selbst(this);
    const bool ergebnis = co_await fuehreAktualisierungAus();
    // Cleared before the waiters run, so one that asks again at once starts a fresh refresh
    // instead of joining the finished one.
    if (selbst && selbst->m_aktualisierung == zustand) selbst->m_aktualisierung.reset();
    // Both fields must be set before the resumes below, since await_resume reads ergebnis straight
    // away.
    zustand->fertig = true;
    zustand->ergebnis = ergebnis;
    // The list is swapped out first, so that nothing a resumed coroutine does can change the
    // vector being walked.
    for (const std::coroutine_handle<> wartend : std::exchange(zustand->wartende, {})) wartend.resume();
    co_return ergebnis;
}

QCoro::Task<bool> Sprachpakete::fuehreAktualisierungAus() {
    const QPointer<Sprachpakete> selbst(this);
    setzeSucht(true);
    const std::string von = quelle;
    const std::string adresse = von + "verzeichnis.json";
    // Copied into the frame along with the source, so the fetches do not depend on members while
    // they are suspended.
    Holer holen = holer;
    if (!holen)
        holen = [ca = caFile](std::string url, std::int64_t grenze, base::CancelToken abbruch) {
            return holeUeberSitzung(std::move(url), grenze, std::move(abbruch), ca);
        };
    // Both at once; the catalogue is awaited first.
    const base::CancelToken geschwister;
    // A QCoro task starts when it is created, so both fetches are under way before the first
    // co_await. Both are awaited even after a failure; the cancelled one just ends sooner.
    QCoro::Task<Ergebnis> katalogHolen = holeUndBrichAb(holen, adresse, verzeichnisGrenze, geschwister);
    QCoro::Task<Ergebnis> signaturHolen = holeUndBrichAb(holen, adresse + ".sig", signaturGrenze, geschwister);
    const Ergebnis daten = co_await std::move(katalogHolen);
    const Ergebnis signatur = co_await std::move(signaturHolen);
    // From here on members are used, so a manager destroyed during the fetches ends the refresh as
    // failed.
    if (!selbst) co_return false;

    std::optional<LadeFehler> fehler;
    // The fetch that failed first, not the one it cancelled.
    if (!daten && !std::holds_alternative<Abbruch>(daten.error())) {
        fehler = daten.error();
    } else if (!signatur) {
        fehler = signatur.error();
    } else if (!daten) {
        fehler = daten.error();
    }
    bool ergebnis = false;
    if (fehler) {
        paketLog.error("Sprachpakete: Verzeichnis von %{public}s nicht geladen: %{public}s", von,
                       logDescription(*fehler));
        setzeMeldung(meldungsText(*fehler));
    } else {
        ergebnis = nimmGeholtesVerzeichnis(*daten, *signatur, von, schluessel);
    }
    setzeSucht(false);
    co_return ergebnis;
}

// Divides what is left by the speed of this job. With 1000 in total, 200 staged before and 600 now
// after 4 seconds, 400 new bytes make 100 per second, and the remaining 400 take 4 seconds. Less
// than a second or no new byte gives nullopt, which also rules out a division by zero.
std::optional<double> Sprachpakete::restSekunden(std::int64_t geladen, std::int64_t gesamt, std::int64_t schon,
                                                 double sekunden) {
    // Bytes staged before the job began are no measure of its speed.
    const std::int64_t neu = geladen - schon;
    if (sekunden < 1.0 || neu < 1) return std::nullopt;
    return static_cast<double>(std::max<std::int64_t>(0, gesamt - geladen)) /
           (static_cast<double>(neu) / sekunden);
}

// Names the job after its pairs, for example "en-de,fr-de". The pairs are captured by value
// because the choice of packs runs after the refresh, when the caller's vector may be gone.
void Sprachpakete::lade(const std::vector<Paar>& paare, bool aktualisieren) {
    if (paare.empty()) return;
    std::string name;
    for (const Paar& paar : paare) {
        if (!name.empty()) name += ',';
        name += paar.fremd + "-" + paar.eigen;
    }
    // The pack lists of the freshest catalogue, else the ones asked for.
    starteAufgabe(std::move(name), aktualisieren, [paare](const Paketverzeichnis& verzeichnis, std::int64_t build) {
        const std::vector<Paar> nutzbar = verzeichnis.paareBis(build);
        std::vector<Paar> aktuell;
        for (const Paar& paar : paare) {
            const auto gleich = std::find_if(nutzbar.begin(), nutzbar.end(), [&](const Paar& kandidat) {
                return kandidat.fremd == paar.fremd && kandidat.eigen == paar.eigen;
            });
            // A pair the new catalogue no longer offers keeps its old pack list; ids unknown to
            // the catalogue drop out later in fuehreAufgabeAus.
            aktuell.push_back(gleich != nutzbar.end() ? *gleich : paar);
        }
        return paketIDs(aktuell);
    });
}

// The ids are taken as given and the first one names the job. An empty list still starts a job,
// which then does no more than refresh the catalogue.
void Sprachpakete::ladePaket(const std::vector<std::string>& ids, bool aktualisieren) {
    starteAufgabe(ids.empty() ? std::string() : ids.front(), aktualisieren,
                  [ids](const Paketverzeichnis&, std::int64_t) { return ids; });
}

void Sprachpakete::starteAufgabe(std::string name, bool aktualisieren, Arbeit arbeit) {
    // One job at a time: a request made during another is dropped, not queued.
    if (aufgabe) return;
    auto auftrag = std::make_shared<Auftrag>();
    auftrag->name = std::move(name);
    auftrag->aktualisieren = aktualisieren;
    auftrag->arbeit = std::move(arbeit);
    auftrag->aufgabe = std::make_shared<PaketAufgabe>();
    // Must be set before the coroutine is started, since that runs at once up to its first
    // suspension and installierePaket takes its cancel token from here.
    aufgabe = auftrag->aufgabe;
    // Runs on by itself; the handle in `aufgabe` is how others reach it.
    fuehreAufgabeAus(QPointer<Sprachpakete>(this), std::move(auftrag));
}

QCoro::Task<void> Sprachpakete::fuehreAufgabeAus(QPointer<Sprachpakete> selbst, std::shared_ptr<Auftrag> auftrag) {
    if (!selbst) co_return;
    // The result is ignored: if the refresh fails, the job goes on with the catalogue already
    // held, if there is one.
    co_await selbst->aktualisiereVerzeichnis();
    if (!selbst) co_return;
    std::vector<Paket> liste;
    if (selbst->verzeichnis) {
        const Paketverzeichnis& verzeichnis = *selbst->verzeichnis;
        for (const std::string& id : auftrag->arbeit(verzeichnis, selbst->appBuild)) {
            const PaketStand stand = selbst->stand(id);
            // Geladen also covers an installed pack whose newer version needs a higher build, so
            // such an update is not attempted.
            if (std::holds_alternative<PaketStand::Geladen>(stand.art)) continue;
            if (std::holds_alternative<PaketStand::NeuerStand>(stand.art) && !auftrag->aktualisieren) continue;
            // Copied, because the catalogue may be replaced while the installs below are
            // suspended, which would leave pointers into it dangling.
            if (const Paket* paket = verzeichnis.paket(id)) liste.push_back(*paket);
        }
        for (const Paket& paket : liste) {
            auftrag->gesamt += paket.groesse;
            auftrag->schon += selbst->ablage.schonGeladen(paket);
        }
        auftrag->t0 = selbst->jetzt();
        selbst->setzeLadestand(Ladestand{auftrag->name, auftrag->schon, auftrag->gesamt, std::nullopt});
        const auto fortschritt = [selbst, auftrag](std::int64_t geladen) {
            if (!selbst) return;
            // The loader counts within the current pack; adding basis turns that into progress of
            // the whole job.
            const std::int64_t bytes = auftrag->basis + geladen;
            selbst->setzeLadestand(Ladestand{
                auftrag->name, bytes, auftrag->gesamt,
                restSekunden(bytes, auftrag->gesamt, auftrag->schon, selbst->jetzt() - auftrag->t0)});
        };
        for (const Paket& paket : liste) {
            if (auftrag->aufgabe->isCancelled()) break;
            const bool installiert = co_await selbst->installierePaket(paket, fortschritt);
            if (!selbst) co_return;
            // A failed or paused pack ends the job; the packs after it are not tried.
            if (!installiert) break;
            auftrag->basis += paket.groesse;
        }
        selbst->setzeLadestand(std::nullopt);
    }
    // The handle is released before finished is emitted, so a listener can start the next job
    // right away. auftrag still owns the handle and keeps it alive for the signal.
    selbst->aufgabe.reset();
    selbst->setzeLaufend(std::nullopt);
    Q_EMIT auftrag->aufgabe->finished();
}

// Installs one pack and reports whether it is in place. The loader blocks, so each attempt hops to
// ladeQueue and back to hauptQueue before the manager is touched again; laufend stays set until
// the job ends.
QCoro::Task<bool> Sprachpakete::installierePaket(Paket paket, std::function<void(std::int64_t)> fortschritt) {
    const QPointer<Sprachpakete> selbst(this);
    const PaketLader lader = baueLader();
    // Without a job (a direct call) nothing can pause it.
    const base::CancelToken abbruch = aufgabe ? aufgabe->abbruch() : base::CancelToken();
    // Source and build are copied so that the work on ladeQueue uses locals and not members of a
    // manager that may be destroyed meanwhile.
    const std::string von = quelle;
    const std::int64_t build = appBuild;
    // Has to precede the first report, because melde drops reports whose id does not match
    // laufend.
    setzeLaufend(Laufend{paket.id, 0});
    paketLog.notice("Sprachpakete: lade %{public}s Version %ld (%lld Bytes) von %{public}s", paket.id,
                    paket.version, paket.groesse, von);
    const double start = uhr ? uhr->wallTime() : base::HostClock::wallTime();
    // From the loader's threads: a report that arrives after its pack has ended is dropped.
    const PaketLader::Fortschritt melde = [selbst, id = paket.id, fortschritt](std::int64_t geladen,
                                                                               std::int64_t gesamt) {
        const double anteil = static_cast<double>(geladen) / static_cast<double>(std::max<std::int64_t>(gesamt, 1));
        // The manager is checked and changed inside the posted function, on the main queue, since
        // the loader's threads must not touch a QObject that may be going away.
        hauptQueue().post([selbst, id, geladen, anteil, fortschritt] {
            if (!selbst || !selbst->laufend || selbst->laufend->id != id) return;
            selbst->setzeLaufend(Laufend{id, anteil});
            if (fortschritt) fortschritt(geladen);
        });
    };
    for (int versuch = 1;; ++versuch) {
        co_await base::hopTo(ladeQueue());
        base::Expected<void, LadeFehler> ergebnis = lader.installiere(paket, von, build, melde, abbruch);
        co_await base::hopTo(hauptQueue());
        if (!selbst) co_return false;
        if (ergebnis) {
            selbst->setzeInstalliert(selbst->ablage.installiertePakete());
            selbst->setzeMeldung(std::nullopt);
            const double ende = selbst->uhr ? selbst->uhr->wallTime() : base::HostClock::wallTime();
            paketLog.notice("Sprachpakete: %{public}s Version %ld installiert, geprüft (%ld Dateien, SHA-256), %ld s",
                            paket.id, paket.version, static_cast<std::int64_t>(paket.dateien.size()),
                            static_cast<std::int64_t>(ende - start));
            co_return true;
        }
        const LadeFehler& fehler = ergebnis.error();
        const auto* paketFehler = std::get_if<PaketFehler>(&fehler);
        const bool beschaedigt = paketFehler != nullptr && (paketFehler->art == PaketFehler::Art::pruefsumme ||
                                                            paketFehler->art == PaketFehler::Art::groesse);
        // The loader has deleted the bad file: the second attempt fetches it again.
        if (beschaedigt && versuch == 1 && !abbruch.isCancelled()) {
            paketLog.error("Sprachpakete: %{public}s %{public}s, lade neu", paket.id, logDescription(fehler));
            continue;
        }
        // A pause was asked for, so it is logged but leaves meldung unchanged.
        if (std::holds_alternative<Abbruch>(fehler)) {
            paketLog.notice("Sprachpakete: %{public}s angehalten, %lld Bytes liegen bereit", paket.id,
                            selbst->ablage.schonGeladen(paket));
            co_return false;
        }
        // Some other error that arrives after a cancel is treated as a pause as well, so the user
        // sees no failure for a job that was stopped.
        if (abbruch.isCancelled()) {
            paketLog.notice("Sprachpakete: %{public}s angehalten", paket.id);
            co_return false;
        }
        paketLog.error("Sprachpakete: %{public}s nicht geladen: %{public}s", paket.id, logDescription(fehler));
        selbst->setzeMeldung(meldungsText(fehler));
        co_return false;
    }
}

}  // namespace tessora
