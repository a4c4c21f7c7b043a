#pragma once
// What every session test of the microphone pipeline starts from: a private session without the
// module (PrivateSession), the app's plug-in bundle installed into it by `mic-probe install
// --restart tests/session/restart` as a user would, and, after that restart, a test microphone
// (a pw-loopback whose capture side is the sink tests play into). Also the session clients the
// tests use: mic-probe runs, players, recorders, the default metadata and the node list.
// Thread: the test's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PrivateSession.h"
#include "WatchedProcess.h"
#include "base/Process.h"

namespace tessora::microphone::testing {

inline constexpr const char* testMicrophone = "tessora-test-mikrofon";
inline constexpr const char* testMicrophoneInput = "tessora-test-mikrofon-eingang";
inline constexpr const char* testMicrophoneName = "Tessora Testmikrofon";
inline constexpr const char* captureNode = "tessora.mikrofon.aufnahme";
inline constexpr const char* idleStatus =
    "status Bereit – kein Programm nutzt das Mikrofon, das echte ist aus";

class PipelineSession {
public:
    PipelineSession() = default;
    PipelineSession(const PipelineSession&) = delete;
    PipelineSession& operator=(const PipelineSession&) = delete;

    // Empty when the session runs with the plug-in loaded and the test microphone listed,
    // else what went wrong.
    std::string start();

    PrivateSession& session() { return m_session; }
    const PrivateSession& session() const { return m_session; }
    // A path in the session folder, for the sound files of a test.
    std::string path(const std::string& name) const { return m_session.dir() + "/" + name; }

    // `mic-probe install|remove|state` with the session's bundle and restart.
    RunResult installer(const std::string& command) const;
    // A pipeline run on the session's ring with `arguments` added; its output is collected.
    std::unique_ptr<WatchedProcess> probe(const std::vector<std::string>& arguments) const;
    // A client whose output is collected (pw-record, pw-play, …).
    std::unique_ptr<WatchedProcess> watch(const std::vector<std::string>& argv) const;
    // Plays `file` into the test microphone.
    std::unique_ptr<WatchedProcess> playIntoTestMicrophone(const std::string& file) const;
    // Starts or restarts the test microphone and waits until both its nodes are listed.
    std::string startTestMicrophone();

    // Takes on the session's environment in this process, so that PipeWire streams made here
    // (ImpulseProbe) join the session's daemon.
    void joinSession() const;
    // clock.force-quantum in metadata "settings": a quantum of 1024 frames gives every client
    // 21 ms per cycle, so a loaded machine without real-time scheduling still keeps up.
    void forceQuantum(int frames) const;

    // How many nodes named `nodeName` the daemon lists.
    std::size_t nodes(const std::string& nodeName) const;
    // The global id of the node named `nodeName`, none without it.
    std::optional<std::uint32_t> nodeId(const std::string& nodeName) const;
    // The "name" of metadata "default", subject 0, `key`; none without the key.
    std::optional<std::string> defaultName(const std::string& key) const;

    // The installed places below the session's XDG folders.
    std::string installedModuleFolder() const;
    std::string installedConf() const;
    std::string installedSystemdDropin() const;

private:
    PrivateSession m_session;
    std::string m_bundle;
    std::unique_ptr<WatchedProcess> m_testMicrophone;
};

}  // namespace tessora::microphone::testing
