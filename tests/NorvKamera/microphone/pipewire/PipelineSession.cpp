/*
 * Brings up a private PipeWire session in stages and runs the command line clients the tests need
 * against it. start() goes through the stages in a fixed order, and each one relies on the one
 * before; the first failure comes back as text and an empty string means success. Clients that
 * keep running are handed out as WatchedProcess objects, which end their child when dropped. The
 * queries run a pw tool on each call and search what it printed, so they tell the state at that
 * moment and keep no cache.
 */
#include "PipelineSession.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "WaitUntil.h"

namespace tessora::microphone::testing {

using namespace std::chrono_literals;

std::string PipelineSession::start() {
    if (std::string failed = m_session.startWithoutModule(); !failed.empty()) return failed;
    // Copied before the install because installer() passes m_bundle on to mic-probe.
    m_bundle = m_session.pluginBundle(PLUGIN_BUNDLE);
    if (m_bundle.empty()) return "cannot copy the plug-in bundle " PLUGIN_BUNDLE;
    const RunResult installed = installer("install");
    if (!installed.finished || installed.exitCode != 0) {
        return "mic-probe install failed (" + std::to_string(installed.exitCode) + "):\n" +
               installed.out + installed.err;
    }
    // the restart appends to the daemon's log; the module says it is in once it is loaded
    if (!test::waitUntil([&] { return m_session.daemonLog().find("Tessora Mikrofon geladen") !=
                                      std::string::npos; },
                         20s, test::Sleep{50ms})) {
        return "the restarted daemon did not load the module:\n" + m_session.daemonLog();
    }
    // Last, because pw-loopback is a client of the daemon and the install has just restarted that
    // daemon.
    return startTestMicrophone();
}

std::string PipelineSession::startTestMicrophone() {
    // Ends an earlier loopback before the new one starts. The wait below asks for exactly one node
    // of each name, and two overlapping loopbacks would give two.
    m_testMicrophone.reset();
    // client-rt.conf, as pw-play's and pw-record's: like a real microphone's driver, the test
    // microphone keeps its pace on a busy machine.
    m_testMicrophone = watch(
        {"env", "PIPEWIRE_CONFIG_NAME=client-rt.conf", "pw-loopback",
         "--capture-props=media.class=Audio/Sink node.name=" + std::string(testMicrophoneInput),
         "--playback-props=media.class=Audio/Source node.name=" + std::string(testMicrophone) +
             " node.description=\"" + testMicrophoneName + "\""});
    // This only tells that a child was spawned. A loopback that exits soon afterwards shows up as
    // a timeout of the wait below, whose message carries its stderr.
    if (!m_testMicrophone->started()) return "cannot start pw-loopback";
    if (!test::waitUntil([&] { return nodes(testMicrophone) == 1 && nodes(testMicrophoneInput) == 1; },
                         20s, test::Sleep{100ms})) {
        return "the test microphone did not appear: " + m_testMicrophone->err();
    }
    return {};
}

RunResult PipelineSession::installer(const std::string& command) const {
    return m_session.run({MIC_PROBE, command, "--bundle", m_bundle, "--restart",
                          PrivateSession::restartProgram()},
                         60s);
}

std::unique_ptr<WatchedProcess> PipelineSession::probe(
    const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{MIC_PROBE, "--ring", m_session.ringName()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return watch(argv);
}

std::unique_ptr<WatchedProcess> PipelineSession::watch(const std::vector<std::string>& argv) const {
    // WatchedProcess reads both outputs, so the child has to have stdout and stderr as pipes.
    return std::make_unique<WatchedProcess>(m_session.spawn(argv, true, true));
}

std::unique_ptr<WatchedProcess> PipelineSession::playIntoTestMicrophone(
    const std::string& file) const {
    return watch({"pw-play", "--target", testMicrophoneInput, file});
}

void PipelineSession::joinSession() const {
    for (const std::string& line : m_session.environment()) {
        // Splits at the first equals sign, so a value may hold more of them: "A=b=c" sets A to
        // "b=c". The change lasts for the whole test process, so call this before making a
        // PipeWire stream here.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        ::setenv(line.substr(0, equals).c_str(), line.c_str() + equals + 1, 1);
    }
}

void PipelineSession::forceQuantum(int frames) const {
    m_session.run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                   std::to_string(frames)});
}

std::size_t PipelineSession::nodes(const std::string& nodeName) const {
    // The quotes are part of the search text, so only whole names count: "tessora-test-mikrofon"
    // does not also count "tessora-test-mikrofon-eingang".
    return countOf(m_session.run({"pw-cli", "ls", "Node"}).out,
                   "node.name = \"" + nodeName + "\"");
}

std::optional<std::uint32_t> PipelineSession::nodeId(const std::string& nodeName) const {
    // With exceptions turned off, unreadable output gives a discarded value instead of a throw; it
    // is no array and ends as nullopt.
    const auto objects = nlohmann::json::parse(m_session.run({"pw-dump"}).out, nullptr, false);
    if (!objects.is_array()) return std::nullopt;
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        // An object without /info/props gets an empty object here and is passed over. The first
        // node with the name wins.
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (props.is_object() && props.value("node.name", "") == nodeName) {
            return object.value("id", std::uint32_t(0));
        }
    }
    return std::nullopt;
}

std::optional<std::string> PipelineSession::defaultName(const std::string& key) const {
    // update: id:0 key:'default.audio.source' value:'{"name":"…"}' type:'Spa:String:JSON'
    const std::string out = m_session.run({"pw-metadata", "-n", "default", "0", key}).out;
    // The closing quote after the key keeps a longer key with the same beginning from matching.
    const std::string marker = "key:'" + key + "' value:'";
    const auto at = out.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + marker.size();
    // Searches for the quote together with " type:", so an apostrophe inside the JSON does not cut
    // the value short. For value:'{"name":"x"}' type: the cut is {"name":"x"}.
    const auto to = out.find("' type:", from);
    if (to == std::string::npos) return std::nullopt;
    const auto value = nlohmann::json::parse(out.substr(from, to - from), nullptr, false);
    if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) {
        return std::nullopt;
    }
    return value["name"].get<std::string>();
}

// Only builds the path and checks nothing, so it can serve a test for presence as well as for
// absence.
std::string PipelineSession::installedModuleFolder() const {
    return m_session.dir() + "/data/software.ombrelon.tessora/pipewire-0.3/TessoraMicrophone";
}

std::string PipelineSession::installedConf() const {
    return m_session.dir() + "/config/pipewire/pipewire.conf.d/50-tessora-microphone.conf";
}

std::string PipelineSession::installedSystemdDropin() const {
    return m_session.dir() +
           "/config/systemd/user/pipewire.service.d/50-tessora-microphone.conf";
}

}  // namespace tessora::microphone::testing
