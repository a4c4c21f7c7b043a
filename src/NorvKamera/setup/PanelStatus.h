#pragma once
// The status line at the top of the panel: a tone, a title and a detail text, computed on every
// read from the camera error, the setup guide's camera need, the privacy mode and the demand.
// This is the least layer until the onboarding and setup subsystem arrives: tone and title
// follow the full table, but only the camera-error row has its detail text yet.
// Thread: main (the texts are Qt translations). Nothing fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/setup/SetupGuide.h"

namespace tessora {

struct PanelStatus {
    enum class Tone {
        ready,    // set up, nobody takes the picture
        live,     // programs take the picture
        privacy,  // a privacy mode replaces the picture
        setup,    // the camera setup is not finished
        problem,  // the camera does not work
    };

    Tone tone = Tone::setup;
    std::string title{};
    std::string detail{};

    bool operator==(const PanelStatus&) const = default;

    // `names`: the consumers' display names; `anyKnown`: some program has read the camera before.
    static PanelStatus make(const std::optional<std::string>& cameraError,
                            const SetupGuide::CameraNeed& camera, PrivacyMode privacy,
                            std::int64_t demand, const std::vector<std::string>& names,
                            bool anyKnown);
};

// The names as a conjunction list of `locale` (ICU name, "de_DE"): "Konferenz, Videochat und Sprechstunde".
std::string joinedNames(const std::vector<std::string>& names, const std::string& locale);

// The locale the panel's names are joined for: the application's, German where none is set
// (the texts around the names are German then).
std::string panelLocale();

}  // namespace tessora
