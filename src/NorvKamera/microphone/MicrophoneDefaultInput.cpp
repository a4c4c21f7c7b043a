#include "NorvKamera/microphone/MicrophoneDefaultInput.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <QThread>
#include <nlohmann/json.hpp>

#include "base/Log.h"
#include "base/UserDefaults.h"
#include "microphone-plugin/DeviceConstants.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

// The key `wpctl set-default` writes: the session manager prefers the configured source and
// moves default.audio.source to it.
constexpr const char* configuredSourceKey = "default.configured.audio.source";
constexpr const char* jsonType = "Spa:String:JSON";

// Four takeovers within this many seconds mean another program keeps switching the default.
constexpr double conflictWindow = 20.0;
constexpr std::size_t conflictTakeovers = 4;
// How long a takeover is remembered at all.
constexpr double takeoverMemory = 60.0;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MicrophoneDefaultInput::MicrophoneDefaultInput(base::UserDefaults& defaults,
                                               platform::PipeWireGraph& graph,
                                               std::function<double()> now, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_graph(graph),
      m_now(now ? std::move(now) : std::function<double()>(steadySeconds)) {
    // A value of another kind (written by hand or by an older build) counts as absent.
    if (auto uid = m_defaults.text(realDefaultKey)) m_realUID = *uid;
    m_owns = m_defaults.flag(ownsDefaultKey).valueOr(false);
    // The previous run ended while it owned the default (a crash): give it back when not wanted.
    m_recovering = m_owns;
}

MicrophoneDefaultInput::~MicrophoneDefaultInput() = default;

void MicrophoneDefaultInput::checkThread() const {
    if (QThread::currentThread() != thread()) {
        log.fault("Standard-Mikrofon: Aufruf außerhalb des Hauptthreads");
        std::abort();
    }
}

std::optional<std::string> MicrophoneDefaultInput::currentDefaultUID() const {
    const auto id = defaultInputDeviceID(m_graph);
    if (!id) return std::nullopt;
    return audioStringProperty(m_graph, *id, audioSelector::uid);
}

int MicrophoneDefaultInput::setDefault(const std::string& uid) {
    const std::string value = nlohmann::json{{"name", uid}}.dump();
    return m_graph.setMetadata(0, configuredSourceKey, std::string(jsonType), value);
}

void MicrophoneDefaultInput::setRealUID(const std::optional<std::string>& uid) {
    if (uid == m_realUID) return;
    m_realUID = uid;
    if (uid) {
        m_defaults.setText(realDefaultKey, *uid);
    } else {
        m_defaults.remove(realDefaultKey);
    }
    log.notice("Echtes Standard-Mikrofon: %{public}s", uid.value_or("-"));
}

void MicrophoneDefaultInput::setOwns(bool owns) {
    // Written only on a change, so the flag on disk tells a crash while owning.
    if (owns != m_owns) m_defaults.setFlag(ownsDefaultKey, owns);
    m_owns = owns;
}

std::optional<std::string> MicrophoneDefaultInput::restoreTarget(
    const std::optional<std::string>& uid, const std::vector<AudioInputDevice>& inputs) {
    if (uid) {
        const bool present = std::any_of(inputs.begin(), inputs.end(),
                                         [&](const AudioInputDevice& d) { return d.uid == *uid; });
        if (present) return uid;
    }
    const auto builtIn = std::find_if(inputs.begin(), inputs.end(), [](const AudioInputDevice& d) {
        return d.transportType == transportType::builtIn;
    });
    if (builtIn != inputs.end()) return builtIn->uid;
    if (!inputs.empty()) return inputs.front().uid;
    return std::nullopt;
}

void MicrophoneDefaultInput::restore(const std::string& uid) {
    checkThread();
    setOwns(false);
    if (!audioDeviceID(m_graph, uid)) return;
    const int status = setDefault(uid);
    log.notice("Standard-Mikrofon zurück auf %{public}s (%d)", uid, status);
}

bool MicrophoneDefaultInput::update(bool wanted, const std::vector<AudioInputDevice>& inputs) {
    checkThread();
    const auto oldRealUID = m_realUID;
    const bool oldConflict = m_conflict;
    const std::string virtualUID = microphone::device::uid;

    const auto current = currentDefaultUID();
    std::vector<std::string> uids;
    uids.reserve(inputs.size());
    for (const auto& input : inputs) uids.push_back(input.uid);
    const auto known = [&](const std::string& uid) {
        return std::find(uids.begin(), uids.end(), uid) != uids.end();
    };

    auto candidate = m_realUID;
    bool keepStored = false;
    if (!inputs.empty() && m_recovering) {
        m_recovering = false;
        // After a crash the current default may be whatever the session manager fell back to;
        // the stored device is the one the user had.
        keepStored = m_realUID && known(*m_realUID);
    }
    if (!keepStored && current && *current != virtualUID && known(*current)) candidate = current;
    setRealUID(candidate);

    std::set<std::string> uidSet(uids.begin(), uids.end());
    if (uidSet != m_knownInputs) {
        m_knownInputs = std::move(uidSet);
        m_takeovers.clear();
    }

    if (wanted && !m_conflict) {
        if (current != virtualUID) {
            const double now = m_now();
            const auto recent = std::count_if(m_takeovers.begin(), m_takeovers.end(),
                                              [&](double t) { return now - t < conflictWindow; });
            if (static_cast<std::size_t>(recent) >= conflictTakeovers) {
                m_conflict = true;
                log.error("Standard-Mikrofon: ein anderes Programm stellt es immer wieder um, "
                          "Tessora gibt nach");
            } else if (audioDeviceID(m_graph, virtualUID)) {
                const int status = setDefault(virtualUID);
                if (status != 0) {
                    log.error("Standard-Mikrofon lässt sich nicht setzen: %d", status);
                } else {
                    std::erase_if(m_takeovers, [&](double t) { return now - t >= takeoverMemory; });
                    m_takeovers.push_back(now);
                    setOwns(true);
                    log.notice("Standard-Mikrofon: Tessora (vorher %{public}s)",
                               current.value_or("-"));
                }
            }
        }
    } else if (m_owns && current == virtualUID) {
        if (auto target = restoreTarget(m_realUID, inputs)) restore(*target);
    }

    if (m_realUID != oldRealUID) return true;
    return m_conflict != oldConflict;
}

void MicrophoneDefaultInput::restoreRealDefault(const std::vector<AudioInputDevice>& inputs) {
    checkThread();
    setOwns(false);
    // Also when this run did not take the default over: a crashed run may have left it so. The
    // configured choice counts too: the session manager may not have moved the default to the
    // virtual microphone yet (or not told us), and left so it would follow the plug-in's node
    // every time it comes back.
    const std::string virtualUID = microphone::device::uid;
    if (currentDefaultUID() != virtualUID && configuredInputUID(m_graph) != virtualUID) return;
    if (auto target = restoreTarget(m_realUID, inputs)) restore(*target);
}

void MicrophoneDefaultInput::reset() {
    checkThread();
    m_conflict = false;
    m_takeovers.clear();
}

}  // namespace tessora
