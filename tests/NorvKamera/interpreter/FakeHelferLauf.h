#pragma once
// Runs the scripted fake helper under a HelferProzess and records what comes back: states,
// messages, the fake's pid (its script's first step is {"pid": true}). Waits are bounded and
// generous; the destructor stops the process and waits for the child to be gone.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/HelferProzess.h"
#include "base/Log.h"
#include "WaitUntil.h"
#include "base/UniqueFd.h"

namespace tessora::test {

// SIGPIPE ignored for the whole test program: a write to a helper that went away gives EPIPE.
inline const bool sigpipeIgnoriert = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

class FakeHelferLauf {
public:
    using json = nlohmann::json;
    static constexpr auto frist = std::chrono::seconds(20);

    explicit FakeHelferLauf(json skript, HelferGrenzen grenzen = {}, std::string name = "fake de→en",
                            HelferProzess::Umgebung umgebung = {}) {
        // The pid line goes right after a leading hallo, so it is no message "before hallo".
        json voll = json::array();
        const bool mitHallo = !skript.empty() && skript[0].contains("aus") &&
                              skript[0]["aus"].value("typ", "") == "hallo";
        for (std::size_t i = 0; i < skript.size(); ++i) {
            if (i == (mitHallo ? 1 : 0)) voll.push_back({{"pid", true}});
            voll.push_back(skript[i]);
        }
        if (skript.size() <= (mitHallo ? 1u : 0u)) voll.push_back({{"pid", true}});
        prozess = std::make_shared<HelferProzess>(name, Stufe::erkennen, TESSORA_FAKE_HELFER,
                                                  std::vector<std::string>{voll.dump()},
                                                  std::move(umgebung), grenzen);
        prozess->onZustand = [this](const BausteinZustand& zustand) {
            const std::lock_guard lock(sperre);
            zustaende.push_back(zustand);
        };
        prozess->onNachricht = [this](const json& nachricht) {
            const std::lock_guard lock(sperre);
            if (nachricht.value("typ", "") == "pid" && !kindFd) {
                const int fd = static_cast<int>(
                    ::syscall(SYS_pidfd_open, nachricht["pid"].get<pid_t>(), 0));
                kindPid = nachricht["pid"].get<pid_t>();
                kindFd = std::make_shared<base::UniqueFd>(fd);
            } else {
                nachrichten.push_back(nachricht);
            }
        };
    }

    ~FakeHelferLauf() {
        prozess->stoppe();
        // A fake that does not end on its own is ended here, so no child outlives the test.
        if (!kindWeg(std::chrono::seconds(5)) && kindFd && *kindFd)
            ::syscall(SYS_pidfd_send_signal, kindFd->get(), SIGKILL, nullptr, 0);
        kindWeg(frist);
        // Callbacks run while a thread holds the process; once it is gone none can reach us.
        std::weak_ptr<HelferProzess> schwach = prozess;
        prozess.reset();
        waitUntil([&] { return schwach.expired(); }, frist, Sleep{std::chrono::milliseconds(1)});
    }

    bool starte() {
        if (!prozess->starte()) return false;
        return warte([&] { return kindFd != nullptr; });
    }

    // Waits until `bedingt` holds (checked under the lock, so it must not call the accessors).
    bool warte(const std::function<bool()>& bedingt,
               std::chrono::milliseconds dauer = std::chrono::duration_cast<std::chrono::milliseconds>(frist)) {
        return waitUntil(
            [&] {
                const std::lock_guard lock(sperre);
                return bedingt();
            },
            dauer, Sleep{std::chrono::milliseconds(1)});
    }
    bool warteAufZustaende(std::size_t anzahl) {
        return warte([&] { return zustaende.size() >= anzahl; });
    }
    bool warteAufNachrichten(std::size_t anzahl) {
        return warte([&] { return nachrichten.size() >= anzahl; });
    }
    std::optional<json> warteAufNachricht(const std::string& typ) {
        std::optional<json> gefunden;
        warte([&] {
            for (const json& n : nachrichten)
                if (n.value("typ", "") == typ) gefunden = n;
            return gefunden.has_value();
        });
        return gefunden;
    }

    // Whether the fake has exited within `dauer`.
    bool kindWeg(std::chrono::milliseconds dauer) {
        std::shared_ptr<base::UniqueFd> fd;
        {
            const std::lock_guard lock(sperre);
            fd = kindFd;
        }
        if (!fd || !*fd) return true;
        pollfd eintrag{fd->get(), POLLIN, 0};
        return ::poll(&eintrag, 1, static_cast<int>(dauer.count())) == 1;
    }

    void sendeSignal(int signal) {
        ::syscall(SYS_pidfd_send_signal, kindFd->get(), signal, nullptr, 0);
    }

    std::optional<json> nachricht(std::size_t index) {
        const std::lock_guard lock(sperre);
        if (index >= nachrichten.size()) return std::nullopt;
        return nachrichten[index];
    }

    std::vector<std::string> nachrichtenTypen() {
        const std::lock_guard lock(sperre);
        std::vector<std::string> typen;
        for (const json& n : nachrichten) typen.push_back(n.value("typ", ""));
        return typen;
    }

    std::vector<BausteinZustand> alleZustaende() {
        const std::lock_guard lock(sperre);
        return zustaende;
    }

    std::shared_ptr<HelferProzess> prozess;
    pid_t kindPid = -1;

private:
    std::mutex sperre;
    std::vector<BausteinZustand> zustaende;
    std::vector<json> nachrichten;
    std::shared_ptr<base::UniqueFd> kindFd;
};

// Waits until no reaper thread of a helper ("helfer-ende") is left in this program: each has
// handled its child's exit by then, so whatever that exit would report has come.
inline bool warteBisEingesammelt() {
    const auto reaperLaeuft = [] {
        std::error_code fehler;
        for (const auto& faden : std::filesystem::directory_iterator("/proc/self/task", fehler)) {
            std::ifstream comm(faden.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "helfer-ende") return true;
        }
        return false;
    };
    return waitUntil([&] { return !reaperLaeuft(); }, FakeHelferLauf::frist,
                     Sleep{std::chrono::milliseconds(1)});
}

inline std::vector<std::string> meldungen(const base::LogCapture& capture) {
    std::vector<std::string> texte;
    for (const auto& entry : capture.entries()) texte.push_back(entry.message);
    return texte;
}

// Lets the log settle: the reader threads may write an entry just after a state change.
inline bool warteAufLog(const base::LogCapture& capture, const std::string& text) {
    return waitUntil(
        [&] {
            for (const auto& entry : capture.entries())
                if (entry.message == text) return true;
            return false;
        },
        FakeHelferLauf::frist, Sleep{std::chrono::milliseconds(5)});
}

inline nlohmann::json hallo(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json objekt = {{"typ", "hallo"}, {"protokoll", 1}, {"baustein", "fake"},
                             {"version", "1.0"}};
    for (auto& [key, wert] : extra.items()) objekt[key] = wert;
    return {{"aus", objekt}};
}
inline nlohmann::json bereit(double ladenS = 0.5) {
    return {{"aus", {{"typ", "bereit"}, {"laden_s", ladenS}}}};
}

}  // namespace tessora::test
