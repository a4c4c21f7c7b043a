#pragma once
// A real AppModel for view fixtures, over the shell's test fakes: the fake camera backend, a
// fake camera extension in a private folder, in-memory user defaults (a fixture's "settings"
// document is stored there before the model reads it), a manual clock and no delayed calls.
// XDG folders point into a private folder, so a shot never touches the user's files. The
// interpreter controller runs scripted runs (SteuerungsProbe), a clip's recorder takes no
// frames and the microphone works on a scripted PipeWire graph with no daemon behind it, so a
// fixture reaches those states through the model's own operations.
// Thread: main; the model goes with this object.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTemporaryDir>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/interpreter/ZudadavizerLage.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::base {
class ManualClock;
}
namespace tessora::platform {
class FakePipeWireGraph;
}
namespace tessora::testing {
class TestRingName;
}

namespace tessora::test {

class FakeExtension;
class HandUhr;
struct LaufBuch;


class PanelShotModel final : public QObject {
    Q_OBJECT

public:
    struct Camera {
        std::string id;
        std::string name;
    };
    struct Options {
        // A settings document (JSON text); none: the defaults.
        std::optional<std::string> settings;
        std::vector<Camera> cameras;
        // The virtual camera answers with these properties; none: it is not there.
        std::optional<camera::PropsMessage> sink;
        // The interpreter's test catalogue of language packs, every pack installed (true) or
        // none (false), so that switching it on runs it or reports missing packs; none: the
        // model's own.
        std::optional<bool> interpreterPacks;
    };

    PanelShotModel(Options options, QObject* parent = nullptr);
    ~PanelShotModel() override;

    AppModel& model() { return *m_model; }
    base::ManualClock& clock() { return *m_clock; }
    // The graph the model's microphone sees; a fixture adds devices and recording programs.
    platform::FakePipeWireGraph& microphoneGraph() { return *m_graph; }
    // The user's data folder ($XDG_DATA_HOME), where the microphone plug-in is installed.
    std::filesystem::path dataHome() const;
    // The scripted runs' book: `scheitern` makes the next start fail with that text.
    LaufBuch& interpreterRuns() { return *m_laeufe; }
    // Runs what the model posted (main queue, capture session, pipeline), a few rounds.
    void settle();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<base::ManualClock> m_clock;
    std::unique_ptr<tessora::testing::TestRingName> m_ring;
    std::shared_ptr<platform::FakePipeWireGraph> m_graph;
    std::unique_ptr<FakeExtension> m_extension;
    std::shared_ptr<LaufBuch> m_laeufe;
    // Outlives the model: the controller's waits end with it.
    std::unique_ptr<HandUhr> m_warten;
    std::unique_ptr<AppModel> m_model;
};

}  // namespace tessora::test
