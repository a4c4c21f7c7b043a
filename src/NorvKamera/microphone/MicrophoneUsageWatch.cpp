/*
 * Works out which meeting programs record through the virtual microphone and which take another
 * device directly. While active, an observer on the process list calls refreshProcesses(), which
 * remembers the recording streams of known meeting programs and observes their running state and
 * devices. Those observers lead to evaluate(), which turns the remembered streams into uses and
 * splits them by program. A changed via list is published at once, while a new bypass list waits
 * for a single-shot timer that ends in publishBypass(). The state has no lock and belongs to the
 * object's own thread; listeners may switch the watch off from within a signal.
 */
#include "NorvKamera/microphone/MicrophoneUsageWatch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include <QPointer>
#include <QThread>
#include <QTimer>

#include "NorvKamera/speech/AudioDevices.h"
#include "NorvKamera/speech/AudioPropertyObserver.h"
#include "NorvKamera/speech/Programmkennung.h"
#include "base/Log.h"
#include "microphone-plugin/DeviceConstants.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

// `prefix` is compared with the start of a program's identifier; `app` is the name reported for
// it, so helper processes such as com.apple.WebKit.GPU are counted under their main program.
struct MeetingApp {
    std::string_view prefix;
    std::string_view app;
};

// First match wins, so the newer Teams stands before the older one. Rows for programs that have
// no Linux build never match and do no harm.
constexpr std::array<MeetingApp, 24> meetingApps{{
    {"us.zoom.", "us.zoom.xos"},
    {"com.microsoft.teams2", "com.microsoft.teams2"},
    {"com.microsoft.teams", "com.microsoft.teams"},
    {"com.apple.FaceTime", "com.apple.FaceTime"},
    {"com.apple.avconferenced", "com.apple.FaceTime"},
    {"Cisco-Systems.Spark", "Cisco-Systems.Spark"},
    {"com.cisco.webex", "com.cisco.webexmeetingsapp"},
    {"com.webex.", "com.webex.meetingmanager"},
    {"com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap"},
    {"com.hnc.Discord", "com.hnc.Discord"},
    {"com.skype.", "com.skype.skype"},
    {"net.whatsapp.WhatsApp", "net.whatsapp.WhatsApp"},
    {"ru.keepcoder.Telegram", "ru.keepcoder.Telegram"},
    {"org.whispersystems.signal-desktop", "org.whispersystems.signal-desktop"},
    {"com.google.Chrome", "com.google.Chrome"},
    {"org.mozilla.firefox", "org.mozilla.firefox"},
    {"org.mozilla.plugincontainer", "org.mozilla.firefox"},
    {"com.apple.Safari", "com.apple.Safari"},
    {"com.apple.WebKit.GPU", "com.apple.Safari"},
    {"com.microsoft.edgemac", "com.microsoft.edgemac"},
    {"company.thebrowser.Browser", "company.thebrowser.Browser"},
    {"com.brave.Browser", "com.brave.Browser"},
    {"com.operasoftware.Opera", "com.operasoftware.Opera"},
    {"com.vivaldi.Vivaldi", "com.vivaldi.Vivaldi"},
}};

// The meeting program of the first row any identifier begins with; empty when none.
std::string meetingApp(const std::vector<std::string>& identifiers) {
    // The rows form the outer loop, so table order beats identifier order: {"com.google.Chrome",
    // "us.zoom.xos"} gives "us.zoom.xos", because its row comes first.
    for (const auto& row : meetingApps) {
        for (const auto& identifier : identifiers) {
            if (std::string_view(identifier).starts_with(row.prefix)) return std::string(row.app);
        }
    }
    return {};
}

// A recording stream of another program: the node and its client, or none.
struct Stream {
    // Both pointers are borrowed from the snapshot, so a caller holds on to its snapshot for as
    // long as it uses the Stream.
    const platform::GraphNode* node = nullptr;
    const platform::GraphObject* client = nullptr;
};

std::optional<Stream> foreignRecording(const platform::GraphSnapshot& snapshot,
                                       std::uint32_t process) {
    const auto* node = snapshot.nodeBySerial(process);
    // A node without a media.class compares unequal as well and is turned away here.
    if (!node || node->prop("media.class") != std::string("Stream/Input/Audio")) return std::nullopt;
    const auto* client = snapshot.client(node->client);
    if (Programmkennung::eigen(*node, client)) return std::nullopt;
    return Stream{node, client};
}

// (via list, bypass list): a program with any process through the virtual microphone never
// counts as bypassing; otherwise its first direct use stands for it.
std::pair<std::vector<std::string>, std::vector<MicrophoneUse>> split(
    const std::vector<MicrophoneUse>& uses) {
    // `apps` keeps the order in which programs were first seen. For Zoom direct, Chrome via, Zoom
    // via, the result is via {Chrome, Zoom} and an empty bypass list.
    std::vector<std::string> apps;
    std::vector<std::string> via;
    std::map<std::string, MicrophoneUse> direct;
    for (const auto& use : uses) {
        if (std::find(apps.begin(), apps.end(), use.app) == apps.end()) apps.push_back(use.app);
        if (use.viaTessora) {
            if (std::find(via.begin(), via.end(), use.app) == via.end()) via.push_back(use.app);
        } else if (use.directDevice) {
            // emplace() leaves an existing entry alone, which is what keeps the first direct use
            // when a program has several.
            direct.emplace(use.app, use);
        }
    }
    // Walks `apps` rather than `direct`, since the map would order the programs by name instead of
    // by first appearance.
    std::vector<MicrophoneUse> bypass;
    for (const auto& app : apps) {
        if (std::find(via.begin(), via.end(), app) != via.end()) continue;
        if (auto it = direct.find(app); it != direct.end()) bypass.push_back(it->second);
    }
    return {std::move(via), std::move(bypass)};
}

}  // namespace

MicrophoneUsageWatch::MicrophoneUsageWatch(platform::PipeWireGraph& graph, QObject* parent)
    : QObject(parent), m_graph(graph) {}

MicrophoneUsageWatch::~MicrophoneUsageWatch() = default;

// The members are used without a lock, so a call from a thread other than the object's own ends
// the process instead of racing on them.
void MicrophoneUsageWatch::checkThread() const {
    if (QThread::currentThread() != thread()) {
        log.fault("Mikrofon-Nutzung: Aufruf außerhalb des Hauptthreads");
        std::abort();
    }
}

void MicrophoneUsageWatch::setActive(bool on) {
    checkThread();
    if (on == m_active) return;
    // Set before any other step: refreshProcesses() and evaluate() return at once while it is
    // false, which also covers calls that arrive after switching off.
    m_active = on;
    if (!on) {
        m_listObserver.reset();
        m_processObservers.clear();
        m_processApps.clear();
        delete m_pendingBypass;
        m_pendingBypass = nullptr;
        m_latestBypass.clear();
        m_examined.clear();
        // Assigned even when empty already: the views hear that the watch stopped.
        m_viaTessora.clear();
        Q_EMIT viaTessoraChanged();
        m_bypassing.clear();
        Q_EMIT bypassingChanged();
        return;
    }
    // The guarded pointer turns null when the watch is destroyed, so a late callback does nothing.
    // The observer is installed before the first refresh, so that a stream appearing in between is
    // not missed.
    QPointer<MicrophoneUsageWatch> self(this);
    m_listObserver = std::make_unique<AudioPropertyObserver>(
        m_graph, audioSystemObject, AudioPropertyAddress{audioSelector::processes}, [self] {
            if (self) self->refreshProcesses();
        });
    refreshProcesses();
}

void MicrophoneUsageWatch::refreshProcesses() {
    checkThread();
    if (!m_active) return;
    const auto list = audioObjectIDList(m_graph, audioSystemObject, audioSelector::processes);
    // Streams that left the list lose their observers here and their remembered program below;
    // those still listed keep both, as the loop further down skips them.
    std::erase_if(m_processObservers, [&](const auto& entry) {
        return std::find(list.begin(), list.end(), entry.first) == list.end();
    });
    std::erase_if(m_processApps, [&](const auto& entry) {
        return std::find(list.begin(), list.end(), entry.first) == list.end();
    });

    const auto snapshot = m_graph.snapshot();
    QPointer<MicrophoneUsageWatch> self(this);
    const auto evaluateLater = [self] {
        if (self) self->evaluate();
    };
    for (const auto process : list) {
        // Prevents a second pair of observers for a known stream; it also keeps the program found
        // first, even if the identifiers change later.
        if (m_processApps.contains(process)) continue;
        // Playback streams, our own streams and other programs are not remembered, so a stream
        // whose identifiers arrive later is looked at again at the next refresh.
        const auto stream = foreignRecording(*snapshot, process);
        if (!stream) continue;
        auto app = meetingApp(Programmkennung::fuer(*stream->node, stream->client).kennungen);
        if (app.empty()) continue;
        m_processApps[process] = std::move(app);
        // use() depends on whether the stream runs and on its devices. Both can change while the
        // process list stays the same, so each property has an observer of its own.
        auto& observers = m_processObservers[process];
        observers.push_back(std::make_unique<AudioPropertyObserver>(
            m_graph, process, AudioPropertyAddress{audioSelector::runningInput}, evaluateLater));
        observers.push_back(std::make_unique<AudioPropertyObserver>(
            m_graph, process,
            AudioPropertyAddress{audioSelector::processDevices, fourCharCode("inpt")},
            evaluateLater));
    }
    // Runs even when no stream was added, because a removed one must also disappear from the
    // published lists.
    evaluate();
}

// Gives nothing for a stream that is gone, not running or without a device, so a paused recording
// counts neither as via nor as bypass.
std::optional<MicrophoneUse> MicrophoneUsageWatch::use(std::uint32_t process,
                                                       const std::string& app) const {
    const auto snapshot = m_graph.snapshot();
    const auto* node = snapshot->nodeBySerial(process);
    if (!node || node->state != platform::GraphNodeState::running) return std::nullopt;
    const auto devices = audioObjectIDList(m_graph, process, audioSelector::processDevices);
    if (devices.empty()) return std::nullopt;

    const std::string virtualUID = microphone::device::uid;
    // Every device is tested for the virtual microphone before a direct use is considered: a
    // stream on a USB microphone and the virtual one counts as via, whichever is listed first.
    for (const auto device : devices) {
        if (audioStringProperty(m_graph, device, audioSelector::uid) == virtualUID)
            return MicrophoneUse{app, true, std::nullopt};
        // A filter (echo cancelling, loopback) fed by the virtual microphone carries its sound.
        const auto sources = audioStringListProperty(m_graph, device, audioSelector::subDevices);
        if (sources && std::find(sources->begin(), sources->end(), virtualUID) != sources->end())
            return MicrophoneUse{app, true, std::nullopt};
    }
    // The first device that has a name stands for the direct use.
    for (const auto device : devices) {
        if (auto name = audioStringProperty(m_graph, device, audioSelector::name))
            return MicrophoneUse{app, false, std::move(name)};
    }
    // The placeholder matters: split() drops a use that is not via and has no directDevice, so a
    // stream whose devices are all unnamed would go unreported.
    return MicrophoneUse{app, false, "?"};
}

void MicrophoneUsageWatch::evaluate() {
    checkThread();
    if (!m_active) return;

    // What mic-probe --recorders shows: every recording stream of another program.
    const auto snapshot = m_graph.snapshot();
    // Wider than the uses further down: a stream is listed here without belonging to a known
    // meeting program and without running.
    std::vector<Recorder> examined;
    for (const auto process : audioObjectIDList(m_graph, audioSystemObject, audioSelector::processes)) {
        const auto stream = foreignRecording(*snapshot, process);
        if (!stream) continue;
        auto kennung = Programmkennung::fuer(*stream->node, stream->client);
        Recorder recorder{stream->node->prop("application.name").value_or(""), kennung.pid,
                          std::move(kennung.kennungen), {}};
        for (const auto device : audioObjectIDList(m_graph, process, audioSelector::processDevices))
            recorder.devices.push_back(
                audioStringProperty(m_graph, device, audioSelector::name).value_or("?"));
        examined.push_back(std::move(recorder));
    }
    m_examined = std::move(examined);

    // The map is ordered by process id already.
    std::vector<MicrophoneUse> uses;
    for (const auto& [process, app] : m_processApps) {
        if (auto found = use(process, app)) uses.push_back(std::move(*found));
    }
    auto [via, bypass] = split(uses);
    // Vector comparison counts order too. The uses come in the map's order, so an unchanged state
    // compares equal and sends no signal.
    if (via != m_viaTessora) {
        setViaTessora(std::move(via));
        // A listener may have switched the watch off.
        if (!m_active) return;
    }
    // Stored on every pass, even while the timer runs, because publishBypass() reads it only when
    // the timer fires.
    m_latestBypass = std::move(bypass);

    // The end of a bypass is not delayed: the timer is dropped and a published list is emptied at
    // once. A program that is direct for less than the settling delay is therefore not reported.
    if (m_latestBypass.empty()) {
        delete m_pendingBypass;
        m_pendingBypass = nullptr;
        if (!m_bypassing.empty()) setBypassing({});
        return;
    }
    // A running timer is neither restarted nor cancelled: it publishes whatever holds when it
    // fires, so a program that keeps changing devices is still reported.
    if (m_latestBypass != m_bypassing && !m_pendingBypass) {
        m_pendingBypass = new QTimer(this);
        m_pendingBypass->setSingleShot(true);
        // Never early: a coarse timer may fire 5 % before the settling delay.
        m_pendingBypass->setTimerType(Qt::PreciseTimer);
        // `delay` is in seconds and the cast cuts off fractions of a millisecond; 1.5 would give
        // 1500 ms.
        m_pendingBypass->setInterval(std::chrono::milliseconds(static_cast<long long>(delay * 1000)));
        QPointer<MicrophoneUsageWatch> self(this);
        connect(m_pendingBypass, &QTimer::timeout, this, [self] {
            if (self) self->publishBypass();
        });
        m_pendingBypass->start();
    }
}

// Publishes the bypass list that holds when the timer fires, not the one that started it.
void MicrophoneUsageWatch::publishBypass() {
    checkThread();
    if (m_pendingBypass) {
        // This runs inside the timer's own timeout signal, so the event loop frees the timer
        // afterwards. With the pointer cleared before anything is emitted, a listener that calls
        // setActive(false) has no timer to delete, and evaluate() can start a new one.
        m_pendingBypass->deleteLater();
        m_pendingBypass = nullptr;
    }
    // The state may have returned to the published one while the timer ran; then there is neither
    // a log line nor a signal.
    if (m_latestBypass == m_bypassing) return;
    // Compared while m_bypassing still holds the old list, so only uses that were not in it are
    // logged.
    for (const auto& use : m_latestBypass) {
        if (std::find(m_bypassing.begin(), m_bypassing.end(), use) == m_bypassing.end())
            log.notice("%{public}s nimmt %{public}s direkt, nicht Tessora", use.app,
                       use.directDevice.value_or("-"));
    }
    setBypassing(m_latestBypass);
}

// The member is replaced before the signal goes out, so a listener that reads it back gets the new
// list; setBypassing() keeps the same order.
void MicrophoneUsageWatch::setViaTessora(std::vector<std::string> via) {
    m_viaTessora = std::move(via);
    Q_EMIT viaTessoraChanged();
}

void MicrophoneUsageWatch::setBypassing(std::vector<MicrophoneUse> bypass) {
    m_bypassing = std::move(bypass);
    Q_EMIT bypassingChanged();
}

}  // namespace tessora
