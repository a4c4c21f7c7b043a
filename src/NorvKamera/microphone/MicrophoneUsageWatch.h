#pragma once
// Which meeting programs record now, and whether through the virtual microphone or directly from
// a real one: watches the recording streams of other programs, publishes `viaTessora` at once and
// `bypassing` only after a settling delay (programs often open the real device first, then
// switch). Owned by the microphone pipeline; the tray warns while `bypassing` is not empty.
// Thread: main; every operation checks it; observers and the timer hold the watch by QPointer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

namespace tessora::platform {
class PipeWireGraph;
}

class QTimer;

namespace tessora {

class AudioPropertyObserver;

struct MicrophoneUse {
    // The meeting program's identifier from the watch's table ("us.zoom.xos").
    std::string app{};
    bool viaTessora = false;
    // Name of the real device it records from; none when viaTessora.
    std::optional<std::string> directDevice{};

    bool operator==(const MicrophoneUse&) const = default;
};

class MicrophoneUsageWatch final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<std::string> viaTessora READ viaTessora NOTIFY viaTessoraChanged)
    Q_PROPERTY(std::vector<tessora::MicrophoneUse> bypassing READ bypassing NOTIFY bypassingChanged)

public:
    // One recording stream as the last evaluation saw it, before the meeting table picked the
    // meeting programs out (for diagnostics).
    struct Recorder {
        // application.name of the stream, empty when it has none.
        std::string name{};
        // 0 when unknown.
        std::int64_t pid = 0;
        // Best first, as Programmkennung gives them.
        std::vector<std::string> identifiers{};
        // Names of the nodes linked into the stream.
        std::vector<std::string> devices{};

        bool operator==(const Recorder&) const = default;
    };

    explicit MicrophoneUsageWatch(platform::PipeWireGraph& graph, QObject* parent = nullptr);
    ~MicrophoneUsageWatch() override;

    // Switching off empties both lists and notifies, even when they were empty. Setting the
    // current state again does nothing.
    void setActive(bool on);
    bool active() const { return m_active; }

    const std::vector<std::string>& viaTessora() const { return m_viaTessora; }
    const std::vector<MicrophoneUse>& bypassing() const { return m_bypassing; }
    std::vector<Recorder> examined() const { return m_examined; }

    // Seconds a bypass must last before it is published; tests shorten it.
    double delay = 3.0;

Q_SIGNALS:
    void viaTessoraChanged();
    void bypassingChanged();

private:
    void checkThread() const;
    void refreshProcesses();
    void evaluate();
    void publishBypass();
    std::optional<MicrophoneUse> use(std::uint32_t process, const std::string& app) const;
    void setViaTessora(std::vector<std::string> via);
    void setBypassing(std::vector<MicrophoneUse> bypass);

    platform::PipeWireGraph& m_graph;
    std::vector<std::string> m_viaTessora;
    std::vector<MicrophoneUse> m_bypassing;
    std::unique_ptr<AudioPropertyObserver> m_listObserver;
    // By process object id (the stream node's serial): its two observers and its program.
    std::map<std::uint32_t, std::vector<std::unique_ptr<AudioPropertyObserver>>> m_processObservers;
    std::map<std::uint32_t, std::string> m_processApps;
    QTimer* m_pendingBypass = nullptr;
    bool m_active = false;
    std::vector<MicrophoneUse> m_latestBypass;
    std::vector<Recorder> m_examined;
};

}  // namespace tessora
