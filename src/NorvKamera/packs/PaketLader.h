#pragma once
// Installs one catalogue pack into the packs folder: stages its files below .laden/<id>-<version>
// (kept across interruptions, so the next install resumes), checks the free space, loads the
// files in 8 MiB parts with several in flight, retries transient failures with a growing pause,
// falls back to whole files where the server ignores ranges, verifies each file by size and
// SHA-256, and swaps the result into place so that an installed version is never lost.
// Nested: the part book (which parts are on disk, each file's SHA-256 fed part by part in file
// order) and the progress aggregator (finished plus running bytes, at most ten reports a second).
// Thread: installiere blocks its caller and runs the parts on up to `parallel` threads; the book
// and the aggregator have one mutex each, never held together, and no callback runs under either.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/Digest.h"
#include "base/Expected.h"
#include "NorvKamera/packs/PaketAblage.h"
#include "NorvKamera/packs/PaketFehler.h"
#include "NorvKamera/packs/PaketTransport.h"

namespace tessora::base {
class Clock;
}

namespace tessora {

class PaketLader {
public:
    using Paket = Paketverzeichnis::Paket;
    using Fortschritt = std::function<void(std::int64_t geladen, std::int64_t gesamt)>;
    // Waits `sekunden` unless cancelled first; false when cancelled.
    using Warte = std::function<bool(double sekunden, const base::CancelToken& abbruch)>;

    // The steps of the final swap, for the seam that stops an install after one of them.
    enum class Tauschschritt { paketDatei, altEntfernt, getauscht, altVerschoben, fertig };

    std::shared_ptr<PaketTransport> transport;
    PaketAblage ablage;
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freierPlatz =
        verfuegbarerPlatz;
    // Bytes that must stay free beside what a pack still needs.
    static constexpr std::int64_t standardReserve = 512LL * 1024 * 1024;
    std::int64_t reserve = standardReserve;
    int versuche = 3;
    // The pause after attempt n is n times this.
    double pause = 2.0;
    int parallel = 4;
    std::int64_t teil = 8LL * 1024 * 1024;
    // Default: a CLOCK_BOOTTIME timer (it also runs while the computer sleeps) that a cancellation
    // ends at once.
    Warte warte = warteBootzeit;
    // The throttle's clock; the system's when none.
    const base::Clock* uhr = nullptr;
    // Test seam: returning false after a swap step ends the install there, as a crash would.
    std::function<bool(Tauschschritt)> nachTauschschritt;
    // Test aid: behave as a file system that refuses the atomic exchange (EINVAL).
    bool ohneAustausch = false;

    // The user default "ZudadavizerParallel": 0 or none gives 4, else clamped to 1…8.
    static int parallelAus(std::optional<std::int64_t> wert);
    static bool warteBootzeit(double sekunden, const base::CancelToken& abbruch);

    // Installs `paket` from the catalogue source `quelle` (ends in "/"). `fortschritt` gets the
    // bytes on disk and the pack's size, from any thread: at the start, throttled while data
    // arrives, and with geladen = gesamt after the swap.
    base::Expected<void, LadeFehler> installiere(const Paket& paket, const std::string& quelle,
                                                 std::int64_t appBuild, Fortschritt fortschritt,
                                                 const base::CancelToken& abbruch) const;

    // One transfer: a part of a file, both zero-based.
    struct Auftrag {
        std::size_t datei = 0;
        std::int64_t teil = 0;
        bool operator==(const Auftrag&) const = default;
    };

    // Parts of a file of `groesse` bytes; an empty file has one empty part.
    static std::int64_t teilAnzahl(std::int64_t groesse, std::int64_t teil);

    class Buch {
    public:
        // Takes a file's part list when it was made for this part size, else rebuilds it from the
        // staged file: a part counts only when the file reaches its end and holds no hole in it.
        // Writes the list of every multi-part file.
        static base::Expected<std::unique_ptr<Buch>, std::error_code> erstelle(
            Paket paket, std::filesystem::path ziel, std::int64_t teil);

        const Paket& paket() const { return m_paket; }
        const std::filesystem::path& ziel() const { return m_ziel; }
        std::int64_t teil() const { return m_teil; }

        // Every unfinished part, file by file in catalogue order.
        std::vector<Auftrag> offeneAuftraege();
        bool mehrteilig(std::size_t datei) const;
        // The caller holds sperre. Records the part and stores the file's list.
        base::Expected<void, std::error_code> teilFertig(std::size_t datei, std::int64_t teil);
        // Takes sperre itself: hashes the file's parts that are next in order and verifies the
        // file by size and checksum once all are in. A wrong file is deleted with its list.
        // Reading and hashing run outside sperre, so finished parts are recorded meanwhile; while
        // one thread hashes a file, a call for it returns at once, as that thread also takes the
        // parts recorded in the meantime and verifies the file.
        base::Expected<void, LadeFehler> pruefeDatei(std::size_t datei);

        // The finished part indexes of a file (tests, progress).
        std::set<std::int64_t> fertig(std::size_t datei);
        std::int64_t gehasht(std::size_t datei);

        std::mutex sperre;

    private:
        Buch(Paket paket, std::filesystem::path ziel, std::int64_t teil);
        std::filesystem::path gestaged(std::size_t datei) const;
        // The work of pruefeDatei; `lock` holds sperre and is let go while bytes are hashed.
        base::Expected<void, LadeFehler> hasheUndPruefe(std::size_t datei, std::unique_lock<std::mutex>& lock);

        Paket m_paket;
        std::filesystem::path m_ziel;
        std::int64_t m_teil;
        PaketAblage m_ablage;
        std::vector<TeilListe> m_listen;
        std::vector<base::Sha256> m_hasher;
        std::vector<std::int64_t> m_gehasht;
        // Files whose parts a thread is hashing right now.
        std::vector<bool> m_hashtGerade;
        // The digest once all parts are hashed: a later check of the same file compares it again
        // (finishing the running state twice would hash nothing the second time).
        std::vector<std::optional<std::string>> m_digest;
    };

    class Melder {
    public:
        using Ausgabe = std::function<void(std::int64_t geladen, std::int64_t gesamt)>;

        Melder(std::int64_t gesamt, std::int64_t fertigBytes, Ausgabe ausgabe, const base::Clock& uhr);

        // The caller holds sperre. A value when forced or at least 0.1 s after the last one.
        std::optional<std::int64_t> bericht(bool erzwungen);
        // The first report of an install: forced, then handed on.
        void start();
        void laufend(const std::string& schluessel, std::int64_t bytes);
        void abschluss(const std::string& schluessel, std::int64_t bytes);
        // The whole-file route: the file reached `laenge` of `dateiGroesse`, the other files
        // hold `andere`.
        void ganz(std::int64_t laenge, std::int64_t andere, std::int64_t dateiGroesse);
        void neustart(std::int64_t bytes);

        std::mutex sperre;

    private:
        template <class Aendere>
        void aendereUndMelde(Aendere aendere);

        const std::int64_t m_gesamt;
        std::int64_t m_fertigBytes;
        std::map<std::string, std::int64_t> m_laufende;
        double m_zuletzt = 0;
        const Ausgabe m_ausgabe;
        const base::Clock& m_uhr;
    };
};

}  // namespace tessora
