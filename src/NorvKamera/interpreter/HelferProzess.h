#pragma once
// One interpreter helper program (aurello, lingrel, vocelle) as a long-running child and the
// application's side of its JSON-lines pipe: launch, queued line writes, raw audio, the child's
// control lines and its exit, stop. Owned through std::shared_ptr by a helper block; its threads
// hold it weakly. Thread: any (see the members); callbacks run on the output reader or the reaper
// thread, outside every lock. loeseAuf fails with ZudadavizerFehler, starte with ProcessError.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/BausteinZustand.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"
#include "base/Log.h"
#include "base/Process.h"

namespace tessora {

class HelferOrte;

// Limits of a helper process; tests shorten them.
struct HelferGrenzen {
    // A blocking audio write that gets no byte into the pipe for this long gives up and the
    // process fails: a hung recogniser must not hold the feeder.
    std::chrono::milliseconds tonStau{5000};
    // How long stoppe waits for a stuck write before it terminates the child at once.
    std::chrono::milliseconds stoppWarten{200};
    // After stoppe, a child still running this much later is terminated.
    std::chrono::milliseconds nachlauf{2000};
    // F_SETPIPE_SZ for the child's standard input; 0 keeps the kernel's size.
    int eingabePuffer = 0;
};

class HelferProzess : public std::enable_shared_from_this<HelferProzess> {
public:
    using Umgebung = std::map<std::string, std::string>;
    using Platzhalter = std::map<std::string, std::string, std::less<>>;

    // A configuration entry resolved for one language pair.
    struct Aufruf {
        std::filesystem::path programm;
        std::vector<std::string> argumente;
    };

    using Grenzen = HelferGrenzen;

    static constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

    // Own it through std::make_shared: starte needs the shared owner for its threads.
    HelferProzess(std::string name, Stufe stufe, std::filesystem::path programm,
                  std::vector<std::string> argumente, Umgebung umgebung, Grenzen grenzen = {});
    // Leaves a running child to the stop path: the input closes, the child ends by itself or is
    // terminated later.
    ~HelferProzess();
    HelferProzess(const HelferProzess&) = delete;
    HelferProzess& operator=(const HelferProzess&) = delete;

    // The executable and argument list of `baustein` for quelle → ziel (placeholders expanded,
    // "~/" expanded, absolute paths checked, the program inside `orte`, umgebung allowed).
    static base::Expected<Aufruf, ZudadavizerFehler> loeseAuf(
        const ZudadavizerKonfig::Baustein& baustein, std::string_view quelle,
        std::string_view ziel, bool vergleich, const HelferOrte& orte);
    // Expands "{key}" placeholders from `karte`, then "~/", then checks an absolute path exists.
    static base::Expected<std::string, ZudadavizerFehler> setzeEin(std::string text,
                                                                   const Platzhalter& karte,
                                                                   std::string_view quelle,
                                                                   std::string_view ziel);
    // The child's environment: a few of ours (HOME, USER, LANG, LANGUAGE, LC_*, TMPDIR,
    // XDG_RUNTIME_DIR, TZ), PATH "/usr/bin:/bin", then `umgebung`. Loader variables and keys
    // that are no plain upper-case names fail with "Umgebungsvariable „KEY“ nicht erlaubt".
    static base::Expected<std::vector<std::string>, ZudadavizerFehler> baueUmgebung(
        const Umgebung& umgebung);

    // Launches the child and its threads; a launch failure (the spawn's error) changes nothing.
    // invalidOptions when called twice or without a shared owner, notRunning after stoppe.
    base::Expected<void, base::ProcessError> starte();
    // Closes the child's input (terminating it at once when a write is stuck), terminates it
    // 2 s later if it still runs. startet/bereit become gestoppt without a report. Again: nothing.
    void stoppe() noexcept;
    // Queues one object as one line; an object without a JSON form, or one sent before starte or
    // after stoppe, is dropped silently. A subordinate process drops old `verwerfbar` lines.
    void sende(const nlohmann::json& objekt, bool verwerfbar = false) noexcept;
    // Writes raw float samples to the child's input; returns how many were written. Thread: the
    // direction's feeder.
    std::int64_t schreibeAudio(const float* samples, std::int64_t anzahl) noexcept;

    const std::string& name() const { return m_name; }
    Stufe stufe() const { return m_stufe; }
    BausteinZustand zustand() const;
    // The hallo's baustein (else the name) and its version, or the name + " (ohne hallo)".
    std::string kennung() const;

    // Subordinate (comparison) process: background scheduling, non-blocking audio, a bounded
    // line queue. Takes effect on the running child at once.
    bool nachrangig() const { return m_nachrangig.load(); }
    void setzeNachrangig(bool nachrangig) noexcept;

    // The configuration's texte_loggen: while false, stderr lines and non-fatal fehler texts are
    // logged only by their length once the user's speech has reached the helper.
    void setzeTexteLoggen(bool texteLoggen) noexcept { m_texteLoggen.store(texteLoggen); }

    // Set before starte; never changed while the child runs.
    std::function<void(const nlohmann::json& nachricht)> onNachricht;
    std::function<void(const BausteinZustand& zustand)> onZustand;

private:
    struct Kind;     // the child, shared with the reaper and the delayed terminate
    struct Eingabe;  // the child's input and the line queue, shared with the writer thread

    bool wechsle(const BausteinZustand& neu);
    void verarbeite(const std::string& zeile);
    void fehlerZeile(const std::string& zeile);
    void meldeOhneHallo();
    void beendet(const base::ExitStatus& status);
    bool darfTexteZeigen() const;

    const std::string m_name;
    const Stufe m_stufe;
    const std::filesystem::path m_programm;
    const std::vector<std::string> m_argumente;
    const Umgebung m_umgebung;
    const Grenzen m_grenzen;
    const std::shared_ptr<Eingabe> m_eingabe;

    // Guarded by sperre.
    mutable std::mutex sperre;
    BausteinZustand m_zustand;
    std::optional<nlohmann::json> m_hallo;
    bool m_ohneHalloGemeldet = false;
    std::shared_ptr<Kind> m_prozess;
    bool m_gestartet = false;

    // Read without a lock.
    std::atomic<bool> m_nachrangig{false};
    std::atomic<bool> m_texteLoggen{false};
};

}  // namespace tessora
