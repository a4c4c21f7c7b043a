#pragma once
// How far the first-time setup has come: the model computes it afresh on every read from its
// own state and the installer's; the panel, the settings and the welcome window draw it.
// A plain value; any thread.

#include <string>

namespace tessora {

struct SetupGuide {
    struct CameraNeed {
        enum class Kind {
            failed,       // text: the failure
            afterUpdate,  // nachBereitstellen: relaunched after a camera-service restart already
            start,
            working,
            approve,
            done,
        };
        Kind kind = Kind::working;
        std::string text{};
        bool nachBereitstellen = false;

        bool operator==(const CameraNeed&) const = default;
    };

    bool inApplications = false;
    CameraNeed camera;
    bool usedByApp = false;  // some program has read the virtual camera
    bool opensExtensionSheet = false;

    bool operator==(const SetupGuide&) const = default;
};

}  // namespace tessora
