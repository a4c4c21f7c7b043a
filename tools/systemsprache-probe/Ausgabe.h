#pragma once
// What the engine subcommands of systemsprache-probe share: one JSON line on stdout in the base
// writer's sorted compact form, a recognition as a JSON object, and waiting for a block's state
// while the Qt main thread (when there is one) keeps serving its queue.
// Thread: zeile from any thread (one line at a time); warteAuf on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

class QCoreApplication;

namespace tessora {
class Baustein;
struct Erkennung;
}  // namespace tessora

namespace tessora::systemsprache {

// The Qt main thread for the subcommands whose engines hop to it (the readiness checks, the
// recogniser's reservation step), as in the program; one per run, on the main thread.
class Hauptthread {
public:
    Hauptthread();
    ~Hauptthread();

private:
    int m_argc = 1;
    char m_name[20] = "systemsprache-probe";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_anwendung;
};

// Delivers the events posted to the main thread so far, when there is a Hauptthread.
void bedieneHauptthread();

// Writes the value as one line; false (with the reason on stderr) when it has no JSON form.
bool zeile(const nlohmann::json& wert);

// {"typ":"erkennung","final","n","t","bis","seg","rechenS","sicherheit"?,
//  "woerter":[{"w","a","e","eu","s"?}]}; a non-finite time as null.
nlohmann::json erkennungJson(const Erkennung& erkennung);

// Waits until `fertig` holds, polling every few milliseconds and delivering the main thread's
// posted events meanwhile; false when `sekunden` passed first.
bool warteAuf(const std::function<bool()>& fertig, double sekunden);

// Waits until the block leaves startet: none once it is bereit, else the reason it gives
// (ausgefallen, gestoppt) or that it never became ready within `sekunden`.
std::optional<std::string> warteAufBereit(const Baustein& block, double sekunden);

}  // namespace tessora::systemsprache
