/*
 * Tracks which parts of a staged pack are on disk, proves finished files by size and hash, and
 * turns byte counts into throttled reports. erstelle loads or rebuilds the part lists, and
 * offeneAuftraege derives the outstanding transfers from them. Once a part's bytes are written,
 * teilFertig comes first, under sperre, then pruefeDatei without it. The Melder half shares no
 * state with the book: it sums finished and running bytes under its own mutex.
 */
#include "NorvKamera/packs/PaketLader.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/HostClock.h"
#include "base/UniqueFd.h"

namespace tessora {
namespace fs = std::filesystem;

namespace {

std::error_code letzterFehler() { return {errno, std::generic_category()}; }

std::optional<TeilListe> liesListe(const fs::path& pfad) {
    auto bytes = base::readFile(pfad);
    if (!bytes) return std::nullopt;
    return decodeTeilListe(base::toString(*bytes));
}

// Parts of the staged file that are really on disk: the file reaches the part's end and no hole
// lies inside it (a sparse file written out of order must not count its gaps).
std::set<std::int64_t> fertigeTeileVon(const fs::path& pfad, std::int64_t groesse, std::int64_t teil) {
    std::set<std::int64_t> fertig;
    const std::int64_t anzahl = PaketLader::teilAnzahl(groesse, teil);
    if (groesse <= 0) {
        fertig.insert(0);
        return fertig;
    }
    const base::UniqueFd datei(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!datei) return fertig;
    const off_t laenge = ::lseek(datei.get(), 0, SEEK_END);
    for (std::int64_t j = 0; j < anzahl; ++j) {
        const std::int64_t von = j * teil;
        const std::int64_t bis = std::min(von + teil, groesse);
        if (laenge < bis) break;
        // The end of the file also counts as a hole, so a last part without gaps passes. With
        // parts of 8, a size of 20 and a hole from 10 to 12, part 0 passes (10 >= 8), part 1 fails
        // (10 < 16) and part 2 passes (20 >= 20). A failed lseek gives -1 and leaves the part
        // unfinished.
        const off_t loch = ::lseek(datei.get(), static_cast<off_t>(von), SEEK_HOLE);
        if (loch >= bis) fertig.insert(j);
    }
    return fertig;
}

}  // namespace

// Rounds up: 20 MiB in parts of 8 MiB gives 3, the last one 4 MiB long, while 16 MiB gives exactly
// 2.
std::int64_t PaketLader::teilAnzahl(std::int64_t groesse, std::int64_t teil) {
    if (groesse <= 0 || teil <= 0) return 1;
    return (groesse + teil - 1) / teil;
}

PaketLader::Buch::Buch(Paket paket, fs::path ziel, std::int64_t teil)
    : m_paket(std::move(paket)), m_ziel(std::move(ziel)), m_teil(teil) {}

base::Expected<std::unique_ptr<PaketLader::Buch>, std::error_code> PaketLader::Buch::erstelle(
    Paket paket, fs::path ziel, std::int64_t teil) {
    std::unique_ptr<Buch> buch(new Buch(std::move(paket), std::move(ziel), teil));
    const auto& dateien = buch->m_paket.dateien;
    for (std::size_t i = 0; i < dateien.size(); ++i) {
        const fs::path pfad = buch->gestaged(i);
        std::optional<TeilListe> liste = liesListe(PaketAblage::teilListeNeben(pfad));
        // Part indexes hold for one part size only: index 1 starts at 8 MiB with 8 MiB parts but
        // at 4 MiB with 4 MiB parts. A list made for another size is therefore replaced by a scan.
        if (!liste || liste->teil <= 0 || liste->teil != teil)
            liste = TeilListe{teil, fertigeTeileVon(pfad, dateien[i].groesse, teil)};
        buch->m_listen.push_back(std::move(*liste));
        // The running hash is not kept across runs, so parts already on disk are read and hashed
        // again from part 0.
        buch->m_hasher.emplace_back();
        buch->m_gehasht.push_back(0);
        buch->m_hashtGerade.push_back(false);
        buch->m_digest.emplace_back();
    }
    for (std::size_t i = 0; i < dateien.size(); ++i) {
        if (!buch->mehrteilig(i)) continue;
        auto geschrieben = buch->m_ablage.sichereTeilListe(buch->m_listen[i], buch->gestaged(i));
        if (!geschrieben) return base::unexpected(geschrieben.error());
    }
    return buch;
}

fs::path PaketLader::Buch::gestaged(std::size_t datei) const {
    return m_ziel / m_paket.dateien[datei].pfad;
}

std::vector<PaketLader::Auftrag> PaketLader::Buch::offeneAuftraege() {
    const std::lock_guard lock(sperre);
    std::vector<Auftrag> offen;
    for (std::size_t i = 0; i < m_paket.dateien.size(); ++i)
        for (std::int64_t j = 0; j < teilAnzahl(m_paket.dateien[i].groesse, m_teil); ++j)
            if (!m_listen[i].fertig.contains(j)) offen.push_back({i, j});
    return offen;
}

bool PaketLader::Buch::mehrteilig(std::size_t datei) const {
    return teilAnzahl(m_paket.dateien[datei].groesse, m_teil) > 1;
}

// The part's bytes must be in the staged file before this call, because a thread in pruefeDatei
// may read and hash them as soon as sperre is free.
base::Expected<void, std::error_code> PaketLader::Buch::teilFertig(std::size_t datei,
                                                                   std::int64_t teil) {
    m_listen[datei].fertig.insert(teil);
    return m_ablage.sichereTeilListe(m_listen[datei], gestaged(datei));
}

// Success does not mean that the file is complete: it is also returned while parts are missing or
// another thread is hashing.
base::Expected<void, LadeFehler> PaketLader::Buch::pruefeDatei(std::size_t datei) {
    std::unique_lock lock(sperre);
    if (m_hashtGerade[datei]) return {};
    m_hashtGerade[datei] = true;
    auto ergebnis = hasheUndPruefe(datei, lock);
    // hasheUndPruefe has held sperre since its last look for a finished part. A part recorded
    // after that finds the flag cleared, so its own check hashes it; releasing the lock in between
    // could leave it unhashed.
    m_hashtGerade[datei] = false;
    return ergebnis;
}

base::Expected<void, LadeFehler> PaketLader::Buch::hasheUndPruefe(std::size_t datei,
                                                                 std::unique_lock<std::mutex>& lock) {
    const Paketverzeichnis::Datei& eintrag = m_paket.dateien[datei];
    const fs::path pfad = gestaged(datei);
    const std::int64_t anzahl = teilAnzahl(eintrag.groesse, m_teil);
    base::UniqueFd lesen;
    // Blocks that stay in the cache while they are hashed; left uninitialised, as read fills them.
    constexpr std::size_t blockGroesse = 1 << 20;
    std::unique_ptr<std::uint8_t[]> puffer;
    // SHA-256 needs the bytes in file order while parts finish in any order, so m_gehasht is the
    // next index to hash. With parts 0 and 2 of 3 on disk, the loop hashes 0 and stops at 1; once
    // 1 is recorded, the next call hashes 1 and 2.
    while (m_gehasht[datei] < anzahl && m_listen[datei].fertig.contains(m_gehasht[datei])) {
        const std::int64_t von = m_teil * m_gehasht[datei];
        const std::int64_t bis = std::min(von + m_teil, eintrag.groesse);
        if (von < bis) {
            // Only this thread touches the file's hasher and count until m_hashtGerade is reset.
            lock.unlock();
            std::optional<std::error_code> fehler;
            if (!lesen) lesen.reset(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!lesen) fehler = letzterFehler();
            if (!puffer) puffer.reset(new std::uint8_t[blockGroesse]);
            for (std::int64_t stelle = von; !fehler && stelle < bis;) {
                const auto laenge = static_cast<std::size_t>(std::min<std::int64_t>(bis - stelle, blockGroesse));
                const ssize_t n = ::pread(lesen.get(), puffer.get(), laenge, static_cast<off_t>(stelle));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fehler = letzterFehler();
                // A file shorter than its finished parts fails the size check below.
                if (n <= 0) break;
                m_hasher[datei].update(base::ByteView(puffer.get(), static_cast<std::size_t>(n)));
                stelle += n;
            }
            lock.lock();
            if (fehler) return base::unexpected(LadeFehler(*fehler));
        }
        ++m_gehasht[datei];
    }
    if (m_gehasht[datei] < anzahl) return {};

    // A wrong file is thrown away with its list and starts over from nothing.
    const auto verwirf = [&] {
        // Errors are ignored, as either file may be absent. Disk and memory are reset together, so
        // offeneAuftraege lists every part of the file again and hashing restarts at part 0.
        std::error_code egal;
        fs::remove(pfad, egal);
        fs::remove(PaketAblage::teilListeNeben(pfad), egal);
        m_listen[datei].fertig.clear();
        m_gehasht[datei] = 0;
        m_hasher[datei] = base::Sha256();
        m_digest[datei].reset();
    };
    // Checked apart from the hash, which covers only the first groesse bytes: a file with extra
    // bytes at its end could still match the checksum.
    if (dateigroesse(pfad) != eintrag.groesse) {
        verwirf();
        return base::unexpected(LadeFehler(PaketFehler::groesse(eintrag.pfad)));
    }
    if (!m_digest[datei]) {
        auto digest = m_hasher[datei].finish();
        if (digest) m_digest[datei] = sha256Hex(*digest);
    }
    if (!m_digest[datei] || *m_digest[datei] != eintrag.sha256) {
        verwirf();
        return base::unexpected(LadeFehler(PaketFehler::pruefsumme(eintrag.pfad)));
    }
    return {};
}

std::set<std::int64_t> PaketLader::Buch::fertig(std::size_t datei) {
    const std::lock_guard lock(sperre);
    return m_listen[datei].fertig;
}

std::int64_t PaketLader::Buch::gehasht(std::size_t datei) {
    const std::lock_guard lock(sperre);
    return m_gehasht[datei];
}

PaketLader::Melder::Melder(std::int64_t gesamt, std::int64_t fertigBytes, Ausgabe ausgabe,
                           const base::Clock& uhr)
    : m_gesamt(gesamt), m_fertigBytes(fertigBytes), m_ausgabe(std::move(ausgabe)), m_uhr(uhr) {}

// A report carries the whole sum, so one held back by the throttle loses no bytes: after a report
// at 10.00 s, a call at 10.05 s gives nothing and one at 10.12 s reports. The sum is capped: 90
// finished plus 8 and 5 running of 100 gives 100.
std::optional<std::int64_t> PaketLader::Melder::bericht(bool erzwungen) {
    const double jetzt = m_uhr.monotonicSeconds();
    if (!erzwungen && jetzt - m_zuletzt < 0.1) return std::nullopt;
    m_zuletzt = jetzt;
    std::int64_t summe = m_fertigBytes;
    for (const auto& [schluessel, bytes] : m_laufende) summe += bytes;
    return std::min(summe, m_gesamt);
}

void PaketLader::Melder::start() {
    std::optional<std::int64_t> wert;
    {
        const std::lock_guard lock(sperre);
        wert = bericht(true);
    }
    if (wert && m_ausgabe) m_ausgabe(*wert, m_gesamt);
}

// The change counts even when the throttle holds the report back. Callers must not hold sperre,
// and aendere must not lock it again.
template <class Aendere>
void PaketLader::Melder::aendereUndMelde(Aendere aendere) {
    {
        const std::lock_guard lock(sperre);
        aendere();
    }
    std::optional<std::int64_t> wert;
    {
        const std::lock_guard lock(sperre);
        wert = bericht(false);
    }
    // Outside the lock: the callback may take its own locks.
    if (wert && m_ausgabe) m_ausgabe(*wert, m_gesamt);
}

void PaketLader::Melder::laufend(const std::string& schluessel, std::int64_t bytes) {
    // bytes is the key's total so far and replaces the old value: 3 and then 5 counts as 5, and a
    // retry from 0 corrects the sum.
    aendereUndMelde([&] { m_laufende[schluessel] = bytes; });
}

void PaketLader::Melder::abschluss(const std::string& schluessel, std::int64_t bytes) {
    aendereUndMelde([&] {
        m_laufende.erase(schluessel);
        m_fertigBytes += bytes;
    });
}

void PaketLader::Melder::ganz(std::int64_t laenge, std::int64_t andere, std::int64_t dateiGroesse) {
    // Sets the count instead of adding to it, so repeated calls for a growing file stay right:
    // with andere 30 and a file of 20, lengths 5 and 25 give 35 and 50.
    aendereUndMelde([&] {
        m_laufende.clear();
        m_fertigBytes = andere + std::min(dateiGroesse, laenge);
    });
}

void PaketLader::Melder::neustart(std::int64_t bytes) {
    aendereUndMelde([&] {
        m_laufende.clear();
        m_fertigBytes = bytes;
    });
}

}  // namespace tessora
