#include "NorvKamera/interpreter/HelferProzess.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "NorvKamera/interpreter/HelferKinder.h"
#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/HelferSchlange.h"
#include "NorvKamera/interpreter/HelferWerte.h"
#include "base/JsonWriter.h"
#include "base/Paths.h"
#include "base/SerialQueue.h"
#include "base/UniqueFd.h"
#include "base/Utf8.h"

namespace tessora {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "the helpers read their audio as little-endian floats");

namespace {

// Subordinate audio goes in chunks a pipe takes whole or not at all.
constexpr std::int64_t chunkSamples = 128;
// Blocking audio goes in chunks no larger than PIPE_BUF, each after POLLOUT, so none can block.
constexpr std::size_t blockChunkBytes = 4096;
// More than this many queued lines of a subordinate process drop the droppable ones.
constexpr std::size_t nachrangSchlange = 8;
// A value that keeps expanding into itself is cut off after this many replacements.
constexpr int maxErsetzungen = 64;

// Delayed terminates, the wait for a stuck write and stall reports; never destroyed, so a task
// posted while the program exits has a queue to land on.
base::SerialQueue& hilfsQueue() {
    static auto* queue = new base::SerialQueue("software.ombrelon.tessora.helfer");
    return *queue;
}

void benenneThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// Splits what arrives on a descriptor into lines: the bytes before each LF (dropped), decoded as
// UTF-8; a carriage return stays, an empty line is a line, and a last line without LF counts.
class ZeilenLeser {
public:
    explicit ZeilenLeser(int fd) : m_fd(fd) {}

    std::optional<std::string> naechste() {
        for (;;) {
            if (!m_zeilen.empty()) {
                std::string zeile = std::move(m_zeilen.front());
                m_zeilen.pop_front();
                return zeile;
            }
            if (m_ende) return std::nullopt;
            char daten[16384];
            const ssize_t n = ::read(m_fd, daten, sizeof daten);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_ende = true;
                if (m_puffer.empty()) return std::nullopt;
                std::string rest = base::alsUtf8(m_puffer);
                m_puffer.clear();
                return rest;
            }
            std::size_t gesucht = m_puffer.size();
            m_puffer.append(daten, static_cast<std::size_t>(n));
            std::size_t anfang = 0;
            for (;;) {
                const std::size_t lf = m_puffer.find('\n', gesucht);
                if (lf == std::string::npos) break;
                m_zeilen.push_back(
                    base::alsUtf8(std::string_view(m_puffer).substr(anfang, lf - anfang)));
                anfang = lf + 1;
                gesucht = anfang;
            }
            m_puffer.erase(0, anfang);
        }
    }

private:
    const int m_fd;
    std::string m_puffer;
    std::deque<std::string> m_zeilen;
    bool m_ende = false;
};

// try_lock_for as repeated try_lock: the thread sanitizer does not see glibc's timed lock and
// would report every later unlock.
bool versucheSperre(std::timed_mutex& sperre, std::chrono::milliseconds dauer) {
    const auto ende = std::chrono::steady_clock::now() + dauer;
    for (;;) {
        if (sperre.try_lock()) return true;
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool setzeNichtBlockierend(int fd, bool an) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int neu = an ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return neu == flags || ::fcntl(fd, F_SETFL, neu) == 0;
}

// Code points, for the redacted log forms.
long zeichenAnzahl(std::string_view text) {
    long anzahl = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++anzahl;
    return anzahl;
}

std::string sekundenText(std::chrono::milliseconds dauer) {
    char text[32];
    const double sekunden = static_cast<double>(dauer.count()) / 1000.0;
    const auto [ende, fehler] = std::to_chars(text, text + sizeof text, sekunden);
    return fehler == std::errc{} ? std::string(text, ende) : std::string("?");
}

bool istAusfuehrbar(const fs::path& pfad) {
    struct stat info {};
    return ::stat(pfad.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(pfad.c_str(), X_OK) == 0;
}

bool erlaubterName(std::string_view key) {
    if (key.empty()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    // The loader's variables and glibc's list of those unsafe for privileged programs: each can
    // make the helper load or read code or data of someone else's choosing.
    static constexpr std::string_view verboten[] = {
        "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES",   "HOSTALIASES", "LOCALDOMAIN",
        "LOCPATH",    "NIS_PATH",    "NLSPATH",          "RESOLV_HOST_CONF",
        "RES_OPTIONS", "TMPDIR",     "TZDIR"};
    if (key.starts_with("LD_") || key.starts_with("MALLOC_")) return false;
    return std::find(std::begin(verboten), std::end(verboten), key) == std::end(verboten);
}

// A child as the process-wide list sees it.
struct LebendesKind {
    virtual ~LebendesKind() = default;
    // SIGTERM at the application's end; false when it was already gone.
    virtual bool beendeZumSchluss() = 0;
};

// Every child started and not yet collected, for the application's end.
struct KinderListe {
    std::mutex sperre;
    std::condition_variable leer;
    std::vector<std::shared_ptr<LebendesKind>> kinder;  // guarded by sperre

    void trageEin(std::shared_ptr<LebendesKind> kind) {
        const std::lock_guard lock(sperre);
        kinder.push_back(std::move(kind));
    }

    void trageAus(const LebendesKind* kind) {
        {
            const std::lock_guard lock(sperre);
            std::erase_if(kinder, [kind](const auto& eintrag) { return eintrag.get() == kind; });
            if (!kinder.empty()) return;
        }
        leer.notify_all();
    }
};

// Never destroyed: reapers may still report while the program exits.
KinderListe& kinderListe() {
    static auto* liste = new KinderListe;
    return *liste;
}

}  // namespace

void endHelperChildren(double sekunden) {
    KinderListe& liste = kinderListe();
    std::vector<std::shared_ptr<LebendesKind>> rest;
    {
        std::unique_lock lock(liste.sperre);
        const double frist = sekunden > 0 ? sekunden : 0;
        liste.leer.wait_for(lock, std::chrono::duration<double>(frist),
                            [&] { return liste.kinder.empty(); });
        rest = liste.kinder;
    }
    for (const auto& kind : rest) kind->beendeZumSchluss();
}

std::size_t liveHelperChildren() {
    KinderListe& liste = kinderListe();
    const std::lock_guard lock(liste.sperre);
    return liste.kinder.size();
}

// The child process itself. Its own lock serialises signals, priority changes and the reaping,
// so nothing is ever sent to a process ID after its exit was collected.
struct HelferProzess::Kind final : LebendesKind {
    explicit Kind(std::string name) : name(std::move(name)) {}

    const std::string name;
    std::mutex sperre;
    base::ChildProcess prozess;
    bool eingesammelt = false;  // guarded by sperre

    bool beendeZumSchluss() override {
        const bool beendet = beende(name);
        if (beendet) log.notice("%{public}s: läuft beim Beenden noch, beendet", name);
        return beendet;
    }

    // SIGTERM through the pidfd; false when the child was already gone.
    bool beende(const std::string& name) {
        const std::lock_guard lock(sperre);
        if (eingesammelt) return false;
        if (!prozess.terminate()) return false;
        log.debug("%{public}s: beendet (SIGTERM)", name);
        return true;
    }

    // SCHED_BATCH (or back to SCHED_OTHER) on every thread of the child.
    void setzePrioritaet(bool nachrangig) {
        const std::lock_guard lock(sperre);
        if (eingesammelt) return;
        // Until we reap it the ID cannot be reused, and we hold the lock the reaper needs.
        std::error_code fehler;
        const fs::path aufgaben = "/proc/" + std::to_string(prozess.pid()) + "/task";
        sched_param parameter{};
        parameter.sched_priority = 0;
        const int art = nachrangig ? SCHED_BATCH : SCHED_OTHER;
        for (fs::directory_iterator it(aufgaben, fehler), ende; !fehler && it != ende;
             it.increment(fehler)) {
            const std::string tid = it->path().filename().string();
            const long nummer = std::strtol(tid.c_str(), nullptr, 10);
            if (nummer > 0) ::sched_setscheduler(static_cast<pid_t>(nummer), art, &parameter);
        }
    }
};

struct HelferProzess::Eingabe {
    using Eintrag = HelferZeile;

    // Guarded by fdSperre: the child's input and every write to it.
    std::timed_mutex fdSperre;
    base::UniqueFd stdinFd;
    bool nichtBlockierend = false;

    // Guarded by schreibSperre (with schreibBedingung): the writer's queue.
    std::mutex schreibSperre;
    std::condition_variable schreibBedingung;
    std::deque<Eintrag> schlange;
    bool schreibtNoch = false;

    // Read without a lock.
    std::atomic<bool> spracheGeschrieben{false};  // something of the user's went to the helper
    std::atomic<bool> gestaut{false};             // the blocking audio write gave up once

    // With fdSperre held.
    void schliesse() { stdinFd.reset(); }

    std::optional<Eintrag> naechsterEintrag() {
        std::unique_lock lock(schreibSperre);
        schreibBedingung.wait(lock, [&] { return !schlange.empty() || !schreibtNoch; });
        if (!schreibtNoch) return std::nullopt;
        Eintrag eintrag = std::move(schlange.front());
        schlange.pop_front();
        return eintrag;
    }

    // All bytes of one line; false when the input is gone or refuses.
    bool schreibeZeile(const std::string& zeile) {
        const std::lock_guard lock(fdSperre);
        if (!stdinFd) return false;
        // Set before the write: the helper may answer on stderr before write() returns here.
        spracheGeschrieben.store(true);
        std::size_t fertig = 0;
        while (fertig < zeile.size()) {
            const ssize_t n = ::write(stdinFd.get(), zeile.data() + fertig, zeile.size() - fertig);
            if (n > 0) {
                fertig += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The descriptor may be non-blocking for subordinate audio; a line waits its turn.
            if (n < 0 && errno == EAGAIN) {
                pollfd eintrag{stdinFd.get(), POLLOUT, 0};
                if (::poll(&eintrag, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return false;
        }
        return true;
    }

    void schreibSchleife() {
        while (auto eintrag = naechsterEintrag())
            if (!schreibeZeile(eintrag->zeile)) return;
    }
};

HelferProzess::HelferProzess(std::string name, Stufe stufe, fs::path programm,
                             std::vector<std::string> argumente, Umgebung umgebung,
                             Grenzen grenzen)
    : m_name(std::move(name)),
      m_stufe(stufe),
      m_programm(std::move(programm)),
      m_argumente(std::move(argumente)),
      m_umgebung(std::move(umgebung)),
      m_grenzen(grenzen),
      m_eingabe(std::make_shared<Eingabe>()) {}

HelferProzess::~HelferProzess() { stoppe(); }

// ---- command line ----

base::Expected<HelferProzess::Aufruf, ZudadavizerFehler> HelferProzess::loeseAuf(
    const ZudadavizerKonfig::Baustein& baustein, std::string_view quelle, std::string_view ziel,
    bool vergleich, const HelferOrte& orte) {
    if (!baustein.programm || baustein.programm->empty())
        return base::unexpected(ZudadavizerFehler::konfig("„programm“ fehlt"));
    if (!baustein.passt(quelle, ziel))
        return base::unexpected(ZudadavizerFehler::baustein(
            "kann " + std::string(quelle) + "→" + std::string(ziel) +
            " nicht (laut Einstellungsdatei)"));

    const std::string richtung = std::string(quelle) + "-" + std::string(ziel);
    Platzhalter karte{{"quelle", std::string(quelle)},
                      {"ziel", std::string(ziel)},
                      {"richtung", richtung}};
    if (baustein.richtungen) {
        const auto paar = baustein.richtungen->find(richtung);
        if (paar != baustein.richtungen->end())
            for (const auto& [key, wert] : paar->second) karte[key] = wert;
    }

    auto programm = setzeEin(*baustein.programm, karte, quelle, ziel);
    if (!programm) return base::unexpected(programm.error());
    if (!istAusfuehrbar(*programm))
        return base::unexpected(
            ZudadavizerFehler::baustein("Programm nicht ausführbar: " + *programm));
    // What is checked is what runs: the real path, inside the helpers folder or a pack.
    std::error_code fehler;
    const fs::path echt = fs::canonical(*programm, fehler);
    if (fehler || !orte.erlaubt(echt))
        return base::unexpected(
            ZudadavizerFehler::baustein("Programm nicht aus einem installierten Paket: " + *programm));
    const auto umgebung = baueUmgebung(baustein.umgebung);
    if (!umgebung) return base::unexpected(umgebung.error());

    Aufruf aufruf{.programm = echt, .argumente = {}};
    std::vector<std::string> argumente = baustein.argumente;
    if (vergleich)
        argumente.insert(argumente.end(), baustein.argumenteVergleich.begin(),
                         baustein.argumenteVergleich.end());
    for (std::string& argument : argumente) {
        auto text = setzeEin(std::move(argument), karte, quelle, ziel);
        if (!text) return base::unexpected(text.error());
        aufruf.argumente.push_back(std::move(*text));
    }
    return aufruf;
}

base::Expected<std::string, ZudadavizerFehler> HelferProzess::setzeEin(std::string text,
                                                                       const Platzhalter& karte,
                                                                       std::string_view quelle,
                                                                       std::string_view ziel) {
    const std::string paar = std::string(quelle) + "-" + std::string(ziel);
    int ersetzt = 0;
    for (;;) {
        const std::size_t auf = text.find('{');
        if (auf == std::string::npos) break;
        const std::size_t zu = text.find('}', auf + 1);
        if (zu == std::string::npos) break;
        const std::string key = text.substr(auf + 1, zu - auf - 1);
        const auto wert = karte.find(key);
        if (wert == karte.end())
            return base::unexpected(ZudadavizerFehler::baustein(
                "Platzhalter {" + key + "} ohne Wert für " + paar));
        // A value may hold placeholders itself, so the search starts over; one that holds its
        // own would never finish.
        if (ersetzt == maxErsetzungen)
            return base::unexpected(ZudadavizerFehler::baustein(
                "Platzhalter {" + key + "} endet nicht für " + paar));
        text.replace(auf, zu - auf + 1, wert->second);
        ++ersetzt;
    }
    if (text.starts_with("~/")) text = (base::Paths::home() / text.substr(2)).string();
    if (text.starts_with("/")) {
        std::error_code fehler;
        if (!fs::exists(text, fehler))
            return base::unexpected(ZudadavizerFehler::baustein("Modell oder Datei fehlt: " + text));
    }
    return text;
}

base::Expected<std::vector<std::string>, ZudadavizerFehler> HelferProzess::baueUmgebung(
    const Umgebung& umgebung) {
    static constexpr std::string_view unsere[] = {"HOME",   "USER",           "LANG", "LANGUAGE",
                                                  "LC_*",   "TMPDIR",         "TZ",
                                                  "XDG_RUNTIME_DIR"};
    std::vector<std::string> eintraege = base::copyEnvironment(unsere);
    eintraege.emplace_back("PATH=/usr/bin:/bin");
    for (const auto& [key, wert] : umgebung) {
        if (!erlaubterName(key))
            return base::unexpected(
                ZudadavizerFehler::baustein("Umgebungsvariable „" + key + "“ nicht erlaubt"));
        const std::string anfang = key + "=";
        std::string eintrag = anfang + wert;
        const auto vorhanden = std::find_if(eintraege.begin(), eintraege.end(), [&](auto& e) {
            return e.starts_with(anfang);
        });
        if (vorhanden != eintraege.end()) *vorhanden = std::move(eintrag);
        else eintraege.push_back(std::move(eintrag));
    }
    return eintraege;
}

// ---- launch and stop ----

base::Expected<void, base::ProcessError> HelferProzess::starte() {
    std::weak_ptr<HelferProzess> schwach = weak_from_this();
    if (schwach.expired()) return base::unexpected(base::ProcessError::invalidOptions);
    {
        const std::lock_guard lock(sperre);
        if (m_gestartet) return base::unexpected(base::ProcessError::invalidOptions);
        // Stopped before it started: nothing may run any more.
        if (m_zustand.istFinal()) return base::unexpected(base::ProcessError::notRunning);
    }
    const auto umgebung = baueUmgebung(m_umgebung);
    if (!umgebung) return base::unexpected(base::ProcessError::invalidOptions);

    base::SpawnOptions optionen{
        .executable = m_programm.string(),
        .arguments = m_argumente,
        .environment = *umgebung,
        .stdinMode = base::StreamMode::pipe,
        .stdoutMode = base::StreamMode::pipe,
        .stderrMode = base::StreamMode::pipe,
    };
    auto gestartet = base::ChildProcess::spawn(optionen);
    if (!gestartet) return base::unexpected(gestartet.error());

    auto kind = std::make_shared<Kind>(m_name);
    kind->prozess = std::move(*gestartet);
    base::UniqueFd eingabe = kind->prozess.takeStdin();
    auto ausgabe = std::make_shared<base::UniqueFd>(kind->prozess.takeStdout());
    auto fehler = std::make_shared<base::UniqueFd>(kind->prozess.takeStderr());
    if (m_grenzen.eingabePuffer > 0) ::fcntl(eingabe.get(), F_SETPIPE_SZ, m_grenzen.eingabePuffer);

    {
        const std::lock_guard lock(sperre);
        m_prozess = kind;
        m_gestartet = true;
    }
    {
        const std::lock_guard lock(m_eingabe->fdSperre);
        m_eingabe->stdinFd = std::move(eingabe);
    }
    if (nachrangig()) kind->setzePrioritaet(true);

    // Until its reaper has collected it.
    kinderListe().trageEin(kind);
    try {
        std::thread([schwach, fehler] {
            benenneThread("helfer-fehler");
            ZeilenLeser leser(fehler->get());
            while (auto zeile = leser.naechste()) {
                if (zeile->empty()) continue;
                if (auto selbst = schwach.lock()) selbst->fehlerZeile(*zeile);
            }
        }).detach();
        std::thread([schwach, ausgabe] {
            benenneThread("helfer-ausgabe");
            ZeilenLeser leser(ausgabe->get());
            while (auto zeile = leser.naechste())
                if (auto selbst = schwach.lock()) selbst->verarbeite(*zeile);
        }).detach();
        std::thread([schwach, kind] {
            benenneThread("helfer-ende");
            pollfd eintrag{kind->prozess.pidfd(), POLLIN, 0};
            while (::poll(&eintrag, 1, -1) < 0 && errno == EINTR) {}
            base::ExitStatus status;
            {
                const std::lock_guard lock(kind->sperre);
                const auto ergebnis = kind->prozess.wait();
                if (ergebnis) status = *ergebnis;
                kind->eingesammelt = true;
            }
            kinderListe().trageAus(kind.get());
            if (auto selbst = schwach.lock()) selbst->beendet(status);
        }).detach();
        {
            const std::lock_guard lock(m_eingabe->schreibSperre);
            m_eingabe->schreibtNoch = true;
        }
        std::thread([eingabe = m_eingabe] {
            benenneThread("helfer-schreib");
            eingabe->schreibSchleife();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the child gets its input closed and the stop path ends it.
        kinderListe().trageAus(kind.get());
        stoppe();
        return base::unexpected(base::ProcessError::spawnFailed);
    }
    return {};
}

void HelferProzess::stoppe() noexcept {
    std::shared_ptr<Kind> kind;
    {
        const std::lock_guard lock(sperre);
        if (m_zustand.fall != BausteinZustand::Fall::ausgefallen)
            m_zustand = BausteinZustand::gestoppt();
        kind = std::exchange(m_prozess, nullptr);
    }
    {
        const std::lock_guard lock(m_eingabe->schreibSperre);
        m_eingabe->schreibtNoch = false;
        m_eingabe->schlange.clear();
    }
    m_eingabe->schreibBedingung.notify_all();

    if (versucheSperre(m_eingabe->fdSperre, m_grenzen.stoppWarten)) {
        m_eingabe->schliesse();
        m_eingabe->fdSperre.unlock();
    } else {
        // A write is stuck in the pipe: end the child so the write returns, then close.
        if (kind) kind->beende(m_name);
        hilfsQueue().async([eingabe = m_eingabe] {
            const std::lock_guard lock(eingabe->fdSperre);
            eingabe->schliesse();
        });
    }
    if (kind) {
        const double spaeter = static_cast<double>(m_grenzen.nachlauf.count()) / 1000.0;
        hilfsQueue().after(spaeter, [kind, name = m_name] { kind->beende(name); });
    }
}

// ---- writing ----

void HelferProzess::sende(const nlohmann::json& objekt, bool verwerfbar) noexcept {
    try {
        if (!objekt.is_object()) return;
        auto text = base::encodeProtocol(objekt);
        if (!text) return;
        Eingabe::Eintrag eintrag{std::move(*text) + "\n", verwerfbar};
        {
            const std::lock_guard lock(m_eingabe->schreibSperre);
            auto& schlange = m_eingabe->schlange;
            if (!m_eingabe->schreibtNoch) return;
            schlange.push_back(std::move(eintrag));
            if (nachrangig()) begrenzeSchlange(schlange, nachrangSchlange);
        }
        m_eingabe->schreibBedingung.notify_one();
    } catch (...) {
        // An object that cannot be encoded (or no memory for it) is dropped.
    }
}

std::int64_t HelferProzess::schreibeAudio(const float* samples, std::int64_t anzahl) noexcept {
    Eingabe& e = *m_eingabe;
    const std::lock_guard lock(e.fdSperre);
    if (!e.stdinFd || anzahl <= 0 || samples == nullptr) return 0;
    const bool nachrang = nachrangig();
    if (e.nichtBlockierend != nachrang && setzeNichtBlockierend(e.stdinFd.get(), nachrang))
        e.nichtBlockierend = nachrang;
    const int fd = e.stdinFd.get();
    const auto* bytes = reinterpret_cast<const char*>(samples);
    e.spracheGeschrieben.store(true);

    if (e.nichtBlockierend) {
        std::int64_t geschrieben = 0;
        while (geschrieben < anzahl) {
            const std::int64_t stueck = std::min(chunkSamples, anzahl - geschrieben);
            const auto laenge = static_cast<std::size_t>(stueck) * sizeof(float);
            ssize_t n;
            do {
                n = ::write(fd, bytes + geschrieben * 4, laenge);
            } while (n < 0 && errno == EINTR);
            if (n != static_cast<ssize_t>(laenge)) break;
            geschrieben += stueck;
        }
        return geschrieben;
    }

    // A helper that stalled once is failing; more waiting would only hold the feeder again.
    if (e.gestaut.load()) return 0;
    const std::size_t gesamt = static_cast<std::size_t>(anzahl) * sizeof(float);
    std::size_t fertig = 0;
    bool gestaut = false;
    while (fertig < gesamt) {
        pollfd eintrag{fd, POLLOUT, 0};
        const int bereit = ::poll(&eintrag, 1, static_cast<int>(m_grenzen.tonStau.count()));
        if (bereit < 0 && errno == EINTR) continue;
        if (bereit == 0) {
            gestaut = true;
            break;
        }
        if (bereit < 0 || (eintrag.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
        const std::size_t laenge = std::min(blockChunkBytes, gesamt - fertig);
        const ssize_t n = ::write(fd, bytes + fertig, laenge);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        fertig += static_cast<std::size_t>(n);
    }
    if (gestaut) {
        e.gestaut.store(true);
        // Reported from elsewhere, so the feeder goes on at once and the switch replaces us.
        hilfsQueue().async([schwach = weak_from_this(), stau = m_grenzen.tonStau] {
            if (auto selbst = schwach.lock())
                selbst->wechsle(BausteinZustand::ausgefallen("nimmt seit " + sekundenText(stau) +
                                                             " s keinen Ton an"));
        });
    }
    return anzahl - static_cast<std::int64_t>((gesamt - fertig) / sizeof(float));
}

// ---- reading ----

bool HelferProzess::wechsle(const BausteinZustand& neu) {
    {
        const std::lock_guard lock(sperre);
        const auto fall = m_zustand.fall;
        const bool offen =
            fall == BausteinZustand::Fall::startet || fall == BausteinZustand::Fall::bereit;
        if (!offen) return false;
        if (neu.fall == BausteinZustand::Fall::bereit && fall != BausteinZustand::Fall::startet)
            return false;
        m_zustand = neu;
    }
    if (onZustand) onZustand(neu);
    return true;
}

bool HelferProzess::darfTexteZeigen() const {
    // Start-up diagnostics (a command-line error, say) hold nothing of the user's yet.
    return m_texteLoggen.load() || !m_eingabe->spracheGeschrieben.load();
}

void HelferProzess::fehlerZeile(const std::string& zeile) {
    const std::string_view stufe = rohwert(m_stufe);
    if (darfTexteZeigen())
        log.notice("%{public}s (%{public}s): %{public}s", m_name, stufe, zeile);
    else
        log.notice("%{public}s (%{public}s): Fehlerausgabe ohne Text (%ld Zeichen)", m_name, stufe,
                   zeichenAnzahl(zeile));
}

void HelferProzess::meldeOhneHallo() {
    {
        const std::lock_guard lock(sperre);
        if (m_hallo || m_ohneHalloGemeldet) return;
        m_ohneHalloGemeldet = true;
    }
    log.notice("%{public}s: ohne hallo, Zeilenprotokoll 1 angenommen", m_name);
}

void HelferProzess::verarbeite(const std::string& zeile) {
    if (!zeile.starts_with("{")) return;
    nlohmann::json objekt;
    try {
        objekt = nlohmann::json::parse(zeile, nullptr, false);
    } catch (...) {
        return;
    }
    if (!objekt.is_object()) return;
    const auto typ = helferText(objekt, "typ");
    if (!typ) return;

    if (*typ == "hallo") {
        const std::int64_t protokoll = helferGanzzahl(objekt, "protokoll").value_or(0);
        {
            const std::lock_guard lock(sperre);
            m_hallo = objekt;
        }
        log.notice("%{public}s: hallo %{public}s, Protokoll %ld", m_name, kennung(), protokoll);
        if (protokoll != 1) {
            wechsle(BausteinZustand::ausgefallen("Protokoll " + std::to_string(protokoll) +
                                                 ", erwartet 1"));
            stoppe();
        }
    } else if (*typ == "bereit") {
        meldeOhneHallo();
        const double laden = helferZahl(objekt, "laden_s").value_or(0.0);
        log.notice("%{public}s: bereit nach %.*f s", m_name, 1, laden);
        wechsle(BausteinZustand::bereit());
    } else if (*typ == "fehler") {
        const std::string text = helferText(objekt, "text").value_or("?");
        const auto fatal = objekt.find("fatal");
        const bool istFatal = fatal != objekt.end() && fatal->is_boolean() && fatal->get<bool>();
        // A fatal text ends the helper and becomes the reason the user sees anyway.
        if (istFatal || darfTexteZeigen())
            log.error("%{public}s: Fehler %{public}s", m_name, text);
        else
            log.error("%{public}s: Fehler ohne Text (%ld Zeichen)", m_name, zeichenAnzahl(text));
        if (istFatal) wechsle(BausteinZustand::ausgefallen(text));
    } else if (*typ == "ende") {
        // The application never waits for it.
    } else {
        meldeOhneHallo();
        if (onNachricht) onNachricht(objekt);
    }
}

void HelferProzess::beendet(const base::ExitStatus& status) {
    {
        const std::lock_guard lock(sperre);
        if (m_zustand.fall == BausteinZustand::Fall::gestoppt) return;
    }
    wechsle(BausteinZustand::ausgefallen("Prozess beendet (Status " +
                                         std::to_string(status.code) + ")"));
}

// ---- properties ----

BausteinZustand HelferProzess::zustand() const {
    const std::lock_guard lock(sperre);
    return m_zustand;
}

std::string HelferProzess::kennung() const {
    const std::lock_guard lock(sperre);
    if (!m_hallo) return m_name + " (ohne hallo)";
    std::string text = helferText(*m_hallo, "baustein").value_or(m_name);
    if (const auto version = helferText(*m_hallo, "version")) text += " " + *version;
    return text;
}

void HelferProzess::setzeNachrangig(bool nachrangig) noexcept {
    m_nachrangig.store(nachrangig);
    std::shared_ptr<Kind> kind;
    {
        const std::lock_guard lock(sperre);
        kind = m_prozess;
    }
    if (kind) kind->setzePrioritaet(nachrangig);
}

}  // namespace tessora
