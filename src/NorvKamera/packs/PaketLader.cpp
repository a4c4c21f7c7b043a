/*
 * Downloads one pack into its staging folder and swaps it into place. installiere builds an
 * Installation for the call and lauf drives it: vorbereiten comes first, since it sets the staging
 * descriptor, the base URL and the progress counter that later steps use; then ladeTeile runs
 * parallel threads, or ladeGanzeDateien takes over when the server gives no ranges; abschluss does
 * the swap. Transfers go through mitWiederholung, which retries passing errors after growing
 * pauses. The worker threads share the part book and the progress counter. Cancelling a download
 * leaves the staged bytes for a later run to resume.
 */
#include "NorvKamera/packs/PaketLader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/HostClock.h"
#include "base/JsonWriter.h"
#include "base/UniqueFd.h"

namespace tessora {
namespace fs = std::filesystem;

namespace {

using Datei = Paketverzeichnis::Datei;
using Ergebnis = base::Expected<void, LadeFehler>;

// The default argument reads errno at the call, so call this directly after the failed system
// call, before anything else can change errno.
std::error_code errnoFehler(int fehler = errno) { return {fehler, std::generic_category()}; }

base::Unexpected<LadeFehler> scheitert(LadeFehler fehler) { return base::unexpected(std::move(fehler)); }

// Creates the folders of `relativ` (a file path below the staging folder) one by one beneath it.
base::Expected<void, std::error_code> legeOrdnerAn(int staging, const fs::path& relativ) {
    // Works on a duplicate, because aktuell is closed and replaced at each level while the
    // caller's descriptor must stay open.
    base::UniqueFd aktuell(::dup(staging));
    if (!aktuell) return base::unexpected(errnoFehler());
    // For "a/b/c.bin" this creates "a", then "b" inside it; the file name itself is left out.
    for (const fs::path& stueck : relativ.parent_path()) {
        // EEXIST is normal when a download resumes or two files share a folder.
        if (::mkdirat(aktuell.get(), stueck.c_str(), 0700) != 0 && errno != EEXIST)
            return base::unexpected(errnoFehler());
        base::UniqueFd naechstes(base::openBeneath(aktuell.get(), stueck.string(), O_DIRECTORY | O_RDONLY));
        if (!naechstes) return base::unexpected(errnoFehler());
        aktuell = std::move(naechstes);
    }
    return {};
}

// A path piece of a URL: unreserved characters and "/" stay, every other byte is %XX.
std::string urlPfad(std::string_view pfad) {
    static constexpr char ziffern[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : pfad) {
        // Without the unsigned type a byte above 127 could be negative and index outside the digit
        // table.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '.' || b == '_' || b == '~' || b == '/') {
            text += c;
        } else {
            text += '%';
            // High half first: a space is 0x20, so 2 and 0 give "%20".
            text += ziffern[b >> 4];
            text += ziffern[b & 15];
        }
    }
    return text;
}

// The key under which the progress counter keeps one job's bytes. The slash keeps file 1, part 23
// ("1/23") apart from file 12, part 3 ("12/3").
std::string schluesselVon(std::size_t datei, std::int64_t teil) {
    return std::to_string(datei) + "/" + std::to_string(teil);
}

const base::Clock& systemUhr() {
    static const base::SystemClock uhr;
    return uhr;
}

// Returns 0 or the error number, so that callers can branch on EINVAL without reading errno later.
int verschiebe(const fs::path& von, const fs::path& nach, unsigned int flags) {
    return ::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), flags) == 0 ? 0 : errno;
}

// One install: the loader's configuration plus the state its jobs share.
class Installation {
public:
    Installation(const PaketLader& lader, const Paketverzeichnis::Paket& paket, std::string quelle,
                 PaketLader::Fortschritt fortschritt, const base::CancelToken& abbruch)
        : m_lader(lader),
          m_paket(paket),
          m_quelle(std::move(quelle)),
          m_fortschritt(std::move(fortschritt)),
          m_abbruch(abbruch),
          m_ziel(lader.ablage.ladeordner(paket)) {}

    Ergebnis lauf(std::int64_t appBuild);

private:
    Ergebnis vorbereiten();
    Ergebnis ladeTeile();
    Ergebnis ladeAuftrag(PaketLader::Auftrag auftrag, const base::CancelToken& abbruch);
    Ergebnis ladeGanzeDateien();
    Ergebnis abschluss();
    Ergebnis mitWiederholung(const std::function<Ergebnis()>& versuch,
                             const std::function<void()>& zuruecksetzen,
                             const base::CancelToken& abbruch);
    // A transfer's full disk is the missing space, not a network fault.
    LadeFehler gedeutet(LadeFehler fehler) const;
    // Fails with ELOOP when a link stands anywhere on the staged file's way.
    Ergebnis pruefeWeg(const Datei& datei) const;
    std::string adresse(const Datei& datei) const { return m_remote + urlPfad(datei.pfad); }
    fs::path gestaged(const Datei& datei) const { return m_ziel / datei.pfad; }

    // The loader, the pack and the token are held by reference and must outlive this object;
    // installiere ensures it by running lauf to its end before it returns.
    const PaketLader& m_lader;
    const Paketverzeichnis::Paket& m_paket;
    const std::string m_quelle;
    const PaketLader::Fortschritt m_fortschritt;
    const base::CancelToken& m_abbruch;
    const fs::path m_ziel;
    // Ends in "/" once vorbereiten has set it, so adresse can append a file path directly.
    std::string m_remote;
    // The open staging folder of this version; files are opened relative to it.
    base::UniqueFd m_staging;
    std::unique_ptr<PaketLader::Melder> m_melder;
    // Exists from ladeTeile on and is dropped again when whole files are loaded instead.
    std::unique_ptr<PaketLader::Buch> m_buch;
};

// Free space is reported as 0 rather than measured. With a reserve of 100, a pack of 50 and 20
// already staged, the need is 100 + 30 = 130.
LadeFehler Installation::gedeutet(LadeFehler fehler) const {
    if (!platzVoll(fehler)) return fehler;
    const std::int64_t fehlt = m_paket.groesse - m_lader.ablage.schonGeladen(m_paket);
    return PaketFehler::zuWenigPlatz(m_lader.reserve + std::max<std::int64_t>(fehlt, 0), 0);
}

Ergebnis Installation::pruefeWeg(const Datei& datei) const {
    // Opened only as a check and closed at once, since the transport gets a path and not this
    // descriptor. O_CREAT is absent, so the file must already exist; vorbereiten creates it.
    const base::UniqueFd fd(base::openBeneath(m_staging.get(), datei.pfad, O_WRONLY));
    if (!fd) return scheitert(errnoFehler());
    return {};
}

// Runs versuch up to m_lader.versuche times, and at least once unless cancelled. With 3 tries the
// pauses are pause × 1 and pause × 2. zuruecksetzen runs after each failure that is not a
// cancellation, before the pause, so the progress does not keep counting the failed attempt.
Ergebnis Installation::mitWiederholung(const std::function<Ergebnis()>& versuch,
                                       const std::function<void()>& zuruecksetzen,
                                       const base::CancelToken& abbruch) {
    for (int n = 1;; ++n) {
        if (abbruch.isCancelled()) return scheitert(Abbruch{});
        Ergebnis ergebnis = versuch();
        if (ergebnis) return ergebnis;
        // Asked again because a transfer broken off by the cancellation may come back with some
        // other error, which must not be retried or reported.
        if (abbruch.isCancelled()) return scheitert(Abbruch{});
        const LadeFehler fehler = gedeutet(ergebnis.error());
        if (!wiederholbar(fehler) || n >= m_lader.versuche) {
            zuruecksetzen();
            return scheitert(fehler);
        }
        zuruecksetzen();
        if (!m_lader.warte(m_lader.pause * n, abbruch)) return scheitert(Abbruch{});
    }
}

Ergebnis Installation::lauf(std::int64_t appBuild) {
    if (appBuild < m_paket.appBuild) return scheitert(PaketFehler::appZuAlt(m_paket.appBuild));
    if (auto vorbereitet = vorbereiten(); !vorbereitet) return vorbereitet;
    Ergebnis geladen = ladeTeile();
    if (!geladen) {
        const auto* paket = std::get_if<PaketFehler>(&geladen.error());
        // Only missing range support leads to the whole-file path; every other failure ends the
        // install.
        if (paket == nullptr || paket->art != PaketFehler::Art::keineBereiche) return geladen;
        // ladeTeile has joined its threads by now, so nobody else is using the book.
        m_buch.reset();
        geladen = ladeGanzeDateien();
        if (!geladen) return geladen;
    }
    return abschluss();
}

// The order matters: a previous version waiting in "-alt" has to be looked at before the clean-up
// deletes every other staging entry of this pack, and the staged bytes are counted only after
// unusable files are gone.
Ergebnis Installation::vorbereiten() {
    const PaketAblage& ablage = m_lader.ablage;
    const std::string eigenerName = m_ziel.filename().string();
    const fs::path installiert = ablage.ordner / m_paket.id;
    const fs::path alt = ablage.staging() / (m_paket.id + "-alt");
    std::error_code egal;
    // A swap cut short by a crash: the previous version waits in -alt while nothing is installed.
    if (!fs::exists(fs::symlink_status(installiert, egal))) {
        const auto altesPaket = PaketAblage::liesPaketDatei(alt);
        if (altesPaket && altesPaket->id == m_paket.id) verschiebe(alt, installiert, RENAME_NOREPLACE);
    }
    // An exchange cut short leaves the displaced version under this version's staging name.
    if (const auto verdraengt = PaketAblage::liesPaketDatei(m_ziel);
        verdraengt && verdraengt->version != m_paket.version)
        fs::remove_all(m_ziel, egal);
    std::vector<fs::path> weg;
    for (fs::directory_iterator eintraege(ablage.staging(), egal), ende; !egal && eintraege != ende;
         eintraege.increment(egal)) {
        const std::string name = eintraege->path().filename().string();
        // This version's own folder is spared, which is what allows its download to resume.
        if (name != eigenerName && PaketAblage::gehoertZu(name, m_paket.id)) weg.push_back(eintraege->path());
    }
    for (const fs::path& pfad : weg) fs::remove_all(pfad, egal);

    if (const std::error_code fehler = base::createPrivateFolders(ablage.staging()))
        return scheitert(fehler);
    {
        const base::UniqueFd laden(::open(ablage.staging().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        if (!laden) return scheitert(errnoFehler());
        if (::mkdirat(laden.get(), eigenerName.c_str(), 0700) != 0 && errno != EEXIST)
            return scheitert(errnoFehler());
        m_staging.reset(base::openBeneath(laden.get(), eigenerName, O_DIRECTORY | O_RDONLY));
        if (!m_staging) return scheitert(errnoFehler());
    }
    for (const Datei& datei : m_paket.dateien) {
        // A file longer than the catalogue says cannot be the start of the right one, so it and
        // its part list go and it is loaded afresh.
        if (dateigroesse(gestaged(datei)) > datei.groesse) {
            fs::remove(gestaged(datei), egal);
            fs::remove(PaketAblage::teilListeNeben(gestaged(datei)), egal);
        }
    }
    const std::int64_t schon = ablage.schonGeladen(m_paket);
    // When the free space cannot be determined, the check is skipped and a full disk shows up
    // during writing.
    if (const auto frei = m_lader.freierPlatz(ablage.ordner)) {
        // Only the missing bytes count: a reserve of 100, a pack of 500 and 200 staged need 400.
        const std::int64_t braucht = m_lader.reserve + (m_paket.groesse - schon);
        if (*frei < braucht) return scheitert(PaketFehler::zuWenigPlatz(braucht, *frei));
    }
    m_remote = m_quelle + urlPfad(m_paket.ordnerPfad());
    if (!m_remote.ends_with('/')) m_remote += '/';
    // Starts at the bytes already staged, so a resumed install does not begin at zero.
    m_melder = std::make_unique<PaketLader::Melder>(m_paket.groesse, schon, m_fortschritt,
                                                    m_lader.uhr ? *m_lader.uhr : systemUhr());
    m_melder->start();
    for (const Datei& datei : m_paket.dateien) {
        if (auto angelegt = legeOrdnerAn(m_staging.get(), datei.pfad); !angelegt)
            return scheitert(angelegt.error());
        // No O_TRUNC: bytes from an earlier run must survive. Creating the file here is what lets
        // pruefeWeg open it later without O_CREAT.
        const base::UniqueFd fd(base::openBeneath(m_staging.get(), datei.pfad, O_WRONLY | O_CREAT, 0600));
        if (!fd) return scheitert(errnoFehler());
    }
    return {};
}

Ergebnis Installation::ladeTeile() {
    auto buch = PaketLader::Buch::erstelle(m_paket, m_ziel, m_lader.teil);
    if (!buch) return scheitert(gedeutet(buch.error()));
    m_buch = std::move(buch).value();
    for (std::size_t i = 0; i < m_paket.dateien.size(); ++i)
        if (auto geprueft = m_buch->pruefeDatei(i); !geprueft) return geprueft;

    std::vector<PaketLader::Auftrag> auftraege = m_buch->offeneAuftraege();
    // One job of a multi-part file runs alone before any thread starts, so a server without ranges
    // is noticed after a single job and lauf can switch to whole files.
    const auto probe = std::find_if(auftraege.begin(), auftraege.end(),
                                    [&](const auto& a) { return m_buch->mehrteilig(a.datei); });
    if (probe != auftraege.end()) {
        const PaketLader::Auftrag erster = *probe;
        auftraege.erase(probe);
        if (auto ergebnis = ladeAuftrag(erster, m_abbruch); !ergebnis) return ergebnis;
    }
    if (auftraege.empty()) return {};

    // The group: its own token, cancelled by the install's and by the first failure.
    base::CancelToken gruppe;
    // Cancelling the install cancels the group, but not the reverse: a failed part leaves
    // m_abbruch untouched, so the two can be told apart at the end.
    const base::CancelRegistration weiter = m_abbruch.whenCancelled([gruppe]() mutable { gruppe.cancel(); });
    // Guards naechster and ersterFehler while the threads run.
    std::mutex sperre;
    std::size_t naechster = 0;
    std::optional<LadeFehler> ersterFehler;
    const auto arbeite = [&](int nummer) {
        // Linux limits thread names to 15 characters; "pakete-teil-8" has 13.
        const std::string name = "pakete-teil-" + std::to_string(nummer);
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        while (true) {
            PaketLader::Auftrag auftrag;
            {
                const std::lock_guard lock(sperre);
                // Looking and taking happen under one lock, so no job goes to two threads, and
                // none is handed out after a failure.
                if (ersterFehler || naechster >= auftraege.size()) return;
                auftrag = auftraege[naechster++];
            }
            Ergebnis ergebnis = ladeAuftrag(auftrag, gruppe);
            if (!ergebnis) {
                {
                    const std::lock_guard lock(sperre);
                    // The first real failure wins over the cancellations it causes.
                    if (!ersterFehler) ersterFehler = ergebnis.error();
                }
                // Must follow the storing of the error. The other way round, a thread stopped by
                // this cancel could store its Abbruch first and hide the cause.
                gruppe.cancel();
                return;
            }
        }
    };
    {
        // At least one thread and never more than there are jobs: with parallel 4 and 2 jobs left,
        // 2 threads start.
        const int anzahl =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(m_lader.parallel, 1)),
                                                   auftraege.size()));
        // The vector's end joins the threads. After this block ersterFehler can be read without
        // the lock, and the locals the threads refer to are still alive.
        std::vector<std::jthread> faeden;
        for (int i = 0; i < anzahl; ++i) faeden.emplace_back(arbeite, i + 1);
    }
    if (ersterFehler) {
        // A cancelled install is reported as such, whatever error a thread stored on the way.
        if (m_abbruch.isCancelled()) return scheitert(Abbruch{});
        return scheitert(*ersterFehler);
    }
    return {};
}

Ergebnis Installation::ladeAuftrag(PaketLader::Auftrag auftrag, const base::CancelToken& abbruch) {
    if (abbruch.isCancelled()) return scheitert(Abbruch{});
    const Datei& datei = m_paket.dateien[auftrag.datei];
    const fs::path pfad = gestaged(datei);
    const std::int64_t von = m_lader.teil * auftrag.teil;
    // The last part may be shorter: 20 bytes in parts of 8 make part 2 run from 16 to 20.
    const std::int64_t bis = std::min(von + m_lader.teil, datei.groesse);
    const std::string schluessel = schluesselVon(auftrag.datei, auftrag.teil);
    const bool mehrteilig = m_buch->mehrteilig(auftrag.datei);
    // Bytes of a single-part file that were staged before this job. They are already in the
    // progress counter's starting value and must not be counted twice.
    const std::int64_t start = mehrteilig ? 0 : std::min(datei.groesse, dateigroesse(pfad));

    const auto versuch = [&]() -> Ergebnis {
        // An empty range or an empty file needs no request and counts as loaded.
        if (mehrteilig && von >= bis) return {};
        if (!mehrteilig && datei.groesse == 0) return {};
        if (auto weg = pruefeWeg(datei); !weg) return weg;
        if (mehrteilig) {
            return m_lader.transport->ladeTeil(
                adresse(datei), von, bis, pfad,
                [&](std::int64_t bytes) { m_melder->laufend(schluessel, bytes); }, abbruch);
        }
        // Measured anew on each attempt, so a retry continues after the bytes the broken one left
        // behind.
        const std::int64_t ab = std::min(datei.groesse, dateigroesse(pfad));
        return m_lader.transport->lade(
            adresse(datei), ab, pfad, datei.groesse,
            [&](std::int64_t laenge) {
                // The transport reports the file's whole length here, not the new bytes: with 30
                // staged at the start, a length of 50 counts as 20.
                m_melder->laufend(schluessel,
                                  std::max<std::int64_t>(std::min(laenge, datei.groesse) - start, 0));
            },
            abbruch);
    };
    Ergebnis geladen =
        mitWiederholung(versuch, [&] { m_melder->laufend(schluessel, 0); }, abbruch);
    if (!geladen) return geladen;
    // Books what this job added: a full part for multi-part files, or 100 - 30 = 70 for a
    // single-part file of 100 bytes with 30 staged.
    m_melder->abschluss(schluessel, (bis - von) - start);
    {
        // The lock covers only the book entry and is released before pruefeDatei runs.
        const std::lock_guard lock(m_buch->sperre);
        if (auto fertig = m_buch->teilFertig(auftrag.datei, auftrag.teil); !fertig)
            return scheitert(gedeutet(fertig.error()));
    }
    return m_buch->pruefeDatei(auftrag.datei);
}

// Loads file after file on the calling thread. Gaps left by parallel parts must go first, because
// this transfer resumes at the file's length and would take a gap for finished data.
Ergebnis Installation::ladeGanzeDateien() {
    std::map<std::string, std::int64_t> habe;
    for (const Datei& datei : m_paket.dateien) {
        const fs::path pfad = gestaged(datei);
        const fs::path listenPfad = PaketAblage::teilListeNeben(pfad);
        auto text = base::readFile(listenPfad);
        const std::optional<TeilListe> liste = text ? decodeTeilListe(base::toString(*text)) : std::nullopt;
        if (liste && liste->teil >= 1) {
            // Only the contiguous finished prefix is real data; the rest is resumed from there.
            std::int64_t p = 0;
            // With parts of 8 and 0, 1 and 3 finished, p stops at 16; part 3 is given up.
            while (!liste->fertig.empty() && liste->fertig.contains(p / liste->teil) && p < datei.groesse)
                p += liste->teil;
            const base::UniqueFd fd(base::openBeneath(m_staging.get(), datei.pfad, O_WRONLY));
            // p can pass the end when the last part is short, hence the cap at the file's size.
            if (fd) (void)::ftruncate(fd.get(), std::min(datei.groesse, p));
            std::error_code egal;
            // The list no longer fits the shortened file, and schonGeladen would believe it rather
            // than the file's length.
            fs::remove(listenPfad, egal);
        }
        habe[datei.pfad] = std::min(datei.groesse, dateigroesse(pfad));
    }
    const auto summe = [&] {
        std::int64_t s = 0;
        for (const auto& [pfad, bytes] : habe) s += bytes;
        return s;
    };
    // Truncation may have lowered the total, so the counter starts over from what is really there.
    m_melder->neustart(summe());
    for (const Datei& datei : m_paket.dateien) {
        if (m_abbruch.isCancelled()) return scheitert(Abbruch{});
        const fs::path pfad = gestaged(datei);
        const std::int64_t andere = summe() - habe[datei.pfad];
        // A complete file skips the transfer but still goes through the size and checksum tests
        // below.
        if (dateigroesse(pfad) < datei.groesse) {
            const auto versuch = [&]() -> Ergebnis {
                if (auto weg = pruefeWeg(datei); !weg) return weg;
                return m_lader.transport->lade(
                    adresse(datei), dateigroesse(pfad), pfad, datei.groesse,
                    [&](std::int64_t laenge) { m_melder->ganz(laenge, andere, datei.groesse); }, m_abbruch);
            };
            if (auto geladen = mitWiederholung(versuch, [] {}, m_abbruch); !geladen) return geladen;
        }
        std::error_code egal;
        if (dateigroesse(pfad) != datei.groesse) {
            // Removed so that the next run does not resume from wrong content; vorbereiten then
            // creates it empty again.
            fs::remove(pfad, egal);
            return scheitert(PaketFehler::groesse(datei.pfad));
        }
        auto pruefsumme = dateiPruefsumme(pfad);
        if (!pruefsumme) return scheitert(pruefsumme.error());
        if (*pruefsumme != datei.sha256) {
            fs::remove(pfad, egal);
            return scheitert(PaketFehler::pruefsumme(datei.pfad));
        }
        habe[datei.pfad] = datei.groesse;
    }
    return {};
}

Ergebnis Installation::abschluss() {
    const PaketAblage& ablage = m_lader.ablage;
    std::error_code egal;
    // The staging folder itself becomes the installed pack, so the part lists must not travel with
    // it.
    for (const Datei& datei : m_paket.dateien) fs::remove(PaketAblage::teilListeNeben(gestaged(datei)), egal);
    // Without a callback every step continues. A callback that returns false ends the swap right
    // there and leaves the folders as they stand.
    const auto seam = [&](PaketLader::Tauschschritt schritt) {
        return !m_lader.nachTauschschritt || m_lader.nachTauschschritt(schritt);
    };
    auto text = base::encodeStored(encode(m_paket));
    if (!text) return scheitert(errnoFehler(EINVAL));
    // Written before the move, so the installed folder carries its record from the first moment.
    if (auto geschrieben = base::writeFileAtomically(m_ziel / PaketAblage::paketDatei, *text); !geschrieben)
        return scheitert(gedeutet(errnoFehler(geschrieben.error() == base::FileError::noSpace ? ENOSPC : EIO)));
    if (!seam(PaketLader::Tauschschritt::paketDatei)) return scheitert(Abbruch{});

    const fs::path installiert = ablage.ordner / m_paket.id;
    const fs::path alt = ablage.staging() / (m_paket.id + "-alt");
    // A rename onto a folder that is not empty fails, so "-alt" must be out of the way before the
    // previous version moves there.
    fs::remove_all(alt, egal);
    if (!seam(PaketLader::Tauschschritt::altEntfernt)) return scheitert(Abbruch{});

    if (fs::exists(fs::symlink_status(installiert, egal))) {
        // One atomic exchange: at every moment some version is installed.
        int fehler = m_lader.ohneAustausch ? EINVAL : verschiebe(m_ziel, installiert, RENAME_EXCHANGE);
        if (fehler == 0) {
            if (!seam(PaketLader::Tauschschritt::getauscht)) return scheitert(Abbruch{});
            // After the exchange the staging name holds the previous version, which moves on to
            // "-alt" and is deleted at the end.
            if (const int weg = verschiebe(m_ziel, alt, 0); weg != 0) return scheitert(errnoFehler(weg));
            if (!seam(PaketLader::Tauschschritt::altVerschoben)) return scheitert(Abbruch{});
        } else if (fehler == EINVAL) {
            // A file system without the exchange: two moves, the first undone if the second fails.
            if (const int weg = verschiebe(installiert, alt, 0); weg != 0) return scheitert(errnoFehler(weg));
            if (!seam(PaketLader::Tauschschritt::getauscht)) return scheitert(Abbruch{});
            if (const int hin = verschiebe(m_ziel, installiert, 0); hin != 0) {
                verschiebe(alt, installiert, RENAME_NOREPLACE);
                return scheitert(errnoFehler(hin));
            }
            if (!seam(PaketLader::Tauschschritt::altVerschoben)) return scheitert(Abbruch{});
        } else {
            return scheitert(errnoFehler(fehler));
        }
    } else {
        // RENAME_NOREPLACE refuses if something has appeared at the target since the check; EINVAL
        // means the flag is not supported, and a plain rename follows.
        int fehler = verschiebe(m_ziel, installiert, RENAME_NOREPLACE);
        if (fehler == EINVAL) fehler = verschiebe(m_ziel, installiert, 0);
        if (fehler != 0) return scheitert(errnoFehler(fehler));
    }
    // A failure here does not undo the install; what remains of "-alt" is cleared by the pack's
    // next install.
    fs::remove_all(alt, egal);
    if (!seam(PaketLader::Tauschschritt::fertig)) return scheitert(Abbruch{});
    // Reports the full size directly, so the last call always shows completion.
    if (m_fortschritt) m_fortschritt(m_paket.groesse, m_paket.groesse);
    return {};
}

}  // namespace

int PaketLader::parallelAus(std::optional<std::int64_t> wert) {
    // None and 0 both mean the default of 4; otherwise -3 becomes 1 and 20 becomes 8. Clamping
    // before the cast keeps large values from being cut off.
    if (!wert || *wert == 0) return 4;
    return static_cast<int>(std::clamp<std::int64_t>(*wert, 1, 8));
}

// Sleeps on a timer and an event descriptor at once, so a cancellation ends the pause early.
// CLOCK_BOOTTIME also counts time the machine spends suspended. Returns false exactly when the
// token is cancelled.
bool PaketLader::warteBootzeit(double sekunden, const base::CancelToken& abbruch) {
    if (abbruch.isCancelled()) return false;
    const base::UniqueFd uhr(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    const base::UniqueFd signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without both descriptors there is no pause at all; the caller goes on at once unless
    // cancelled.
    if (!uhr || !signal) return !abbruch.isCancelled();
    itimerspec wann{};
    // A timer value of zero would disarm the timer, and the poll below, which has no timeout,
    // would then wait for a cancellation alone.
    const double dauer = std::max(sekunden, 1e-9);
    wann.it_value.tv_sec = static_cast<time_t>(dauer);
    // 2.5 seconds become 2 s and 500000000 ns.
    wann.it_value.tv_nsec = static_cast<long>((dauer - static_cast<double>(wann.it_value.tv_sec)) * 1e9);
    // Rounding can cut the smallest duration down to 0 ns, which would disarm the timer too.
    if (wann.it_value.tv_sec == 0 && wann.it_value.tv_nsec == 0) wann.it_value.tv_nsec = 1;
    ::timerfd_settime(uhr.get(), 0, &wann, nullptr);
    const int signalFd = signal.get();
    // Declared after signal and therefore destroyed before it, so the registration ends while the
    // descriptor is still open.
    const base::CancelRegistration wecker = abbruch.whenCancelled([signalFd] {
        const std::uint64_t eins = 1;
        (void)::write(signalFd, &eins, sizeof eins);
    });
    pollfd fds[2] = {{uhr.get(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, -1);
        // The timer keeps running through a signal, so polling again does not lengthen the pause.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return !abbruch.isCancelled();
}

// Blocks the calling thread until the pack is installed, has failed or was cancelled.
base::Expected<void, LadeFehler> PaketLader::installiere(const Paket& paket, const std::string& quelle,
                                                        std::int64_t appBuild, Fortschritt fortschritt,
                                                        const base::CancelToken& abbruch) const {
    Installation installation(*this, paket, quelle, std::move(fortschritt), abbruch);
    return installation.lauf(appBuild);
}

}  // namespace tessora
