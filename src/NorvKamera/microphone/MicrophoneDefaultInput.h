#pragma once
// Makes the virtual microphone the system's default input (PipeWire's configured default source)
// while the pipeline wants it, gives the default back to a real device when no longer wanted and
// at quit, and gives up when another program keeps switching it away. Ownership survives a crash
// in the user defaults, so the next run gives the default back. Owned by the microphone pipeline.
// Thread: main; every operation checks it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "NorvKamera/speech/AudioDevices.h"

namespace tessora::base {
class UserDefaults;
}
namespace tessora::platform {
class PipeWireGraph;
}

namespace tessora {

class MicrophoneDefaultInput final : public QObject {
    Q_OBJECT

public:
    // Keys in the user defaults: the real default's uid (text) and whether this program made the
    // virtual microphone the default and has not given it back (flag). A value of another kind
    // reads as absent.
    static constexpr const char* realDefaultKey = "microphone.realDefaultUID";
    static constexpr const char* ownsDefaultKey = "microphone.ownsDefault";

    // `now` gives seconds on any steady scale, for the takeover times; none: the steady clock.
    MicrophoneDefaultInput(base::UserDefaults& defaults, platform::PipeWireGraph& graph,
                           std::function<double()> now = {}, QObject* parent = nullptr);
    ~MicrophoneDefaultInput() override;

    // Re-evaluates the default: takes it over for the virtual microphone when `wanted` (and no
    // conflict), gives it back when not wanted and owned. `inputs` are the real inputs (never the
    // virtual microphone). True when realUID or conflict changed.
    bool update(bool wanted, const std::vector<AudioInputDevice>& inputs);

    // At quit: gives the default back to a real input if the virtual microphone is the default,
    // owned or not, and records that this program no longer owns it.
    void restoreRealDefault(const std::vector<AudioInputDevice>& inputs);

    // The user changed the "system default" setting: forget the conflict and the takeovers.
    void reset();

    // Another program keeps switching the default away, so no takeover is tried any more.
    bool conflict() const { return m_conflict; }
    // The real device that was the default before the virtual microphone.
    const std::optional<std::string>& realUID() const { return m_realUID; }
    bool owns() const { return m_owns; }
    // Times (of `now`) of the takeovers of the last 60 s, oldest first.
    const std::vector<double>& takeovers() const { return m_takeovers; }

    // Where the default goes back to: `uid` if present, else the first built-in input, else the
    // first input; none without inputs.
    static std::optional<std::string> restoreTarget(const std::optional<std::string>& uid,
                                                    const std::vector<AudioInputDevice>& inputs);

    // Gives the default to the device `uid` (a missing device changes nothing but ownership).
    void restore(const std::string& uid);

private:
    void checkThread() const;
    std::optional<std::string> currentDefaultUID() const;
    // 0 or a negative errno, as the graph answers.
    int setDefault(const std::string& uid);
    void setRealUID(const std::optional<std::string>& uid);
    void setOwns(bool owns);

    base::UserDefaults& m_defaults;
    platform::PipeWireGraph& m_graph;
    std::function<double()> m_now;
    std::vector<double> m_takeovers;
    std::set<std::string> m_knownInputs;
    bool m_recovering = false;
    bool m_owns = false;
    std::optional<std::string> m_realUID;
    bool m_conflict = false;
};

}  // namespace tessora
