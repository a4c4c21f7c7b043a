#pragma once
// A real AppModel for view fixtures, over the shell's test fakes: the fake camera backend, a
// fake camera extension in a private folder, in-memory user defaults (a fixture's "settings"
// document is stored there before the model reads it), a manual clock and no delayed calls.
// XDG folders point into a private folder, so a shot never touches the user's files.
// Thread: main; the model goes with this object.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTemporaryDir>

#include "NorvKamera/core/AppModel.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::base {
class ManualClock;
}
namespace tessora::testing {
class TestRingName;
}

namespace tessora::test {

class FakeExtension;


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
    };

    PanelShotModel(Options options, QObject* parent = nullptr);
    ~PanelShotModel() override;

    AppModel& model() { return *m_model; }
    // Runs what the model posted (main queue, capture session, pipeline), a few rounds.
    void settle();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<base::ManualClock> m_clock;
    std::unique_ptr<tessora::testing::TestRingName> m_ring;
    std::unique_ptr<FakeExtension> m_extension;
    std::unique_ptr<AppModel> m_model;
};

}  // namespace tessora::test
