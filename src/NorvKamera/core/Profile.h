#pragma once
// One profile of the settings document: camera, framing, picture, mask, voice, background,
// interpreter choice, terms and the programs that switch it on, plus the four built-in profiles.
// Thread: main for the titles (Qt translations); the value and its coding on any thread.
// decodeProfile fails for a value that is no object or a strict key of the wrong form ("id",
// "name", "cameraID", "cameraKey", "adjustments", "light", "apps"); other keys take defaults.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "CameraFraming/FramingMode.h"
#include "CameraFraming/ManualFrame.h"
#include "CameraFraming/ZoomLevel.h"
#include "NorvKamera/backgrounds/Backdrop.h"
#include "NorvKamera/core/ImageAdjustments.h"
#include "NorvKamera/core/LightSettings.h"
#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"
#include "NorvKamera/masks/CameraMask.h"
#include "NorvKamera/microphone/MicrophoneEffect.h"
#include "NorvKamera/terms/Begriff.h"
#include "base/DecodeContext.h"
#include "base/Uuid.h"

namespace tessora {

struct Profile {
    enum class Preset { standard, team, client, presentation };

    static constexpr std::array<Preset, 4> allPresets{Preset::standard, Preset::team,
                                                      Preset::client, Preset::presentation};

    // "standard", "team", "client", "presentation": the stored form.
    static std::string_view storedText(Preset preset);
    static std::optional<Preset> presetFromText(std::string_view text);
    // The localised title ("Standard", "Team", "Kunde", "Präsentation").
    static QString title(Preset preset);
    // The German source text of the title, which older documents may carry as a name.
    static std::string_view germanTitle(Preset preset);

    // The four built-in profiles in preset order. Made once per run, so their ids stay the same
    // until a saved document takes them over.
    static const std::vector<Profile>& defaultProfiles();
    // The built-in standard profile.
    static const Profile& builtInStandard() { return defaultProfiles().front(); }

    // What the user sees: the name, else the preset's title, else nothing.
    QString displayName() const;

    // The defaults are those of a profile object without the key.
    base::Uuid id = base::Uuid::random();
    std::string name;  // empty: shown under the preset's title
    std::optional<Preset> preset;
    std::optional<std::string> cameraID;
    std::optional<std::string> cameraKey;
    FramingMode framing;  // automatic at the normal level
    ManualFrame manualFrame = ManualFrame::centered;
    ZoomLevel autoZoom = ZoomLevel::normal;
    ImageAdjustments adjustments;  // neutral
    LightSettings light;           // on, strength 0.7
    CameraMask mask;               // off
    MicrophoneEffect voice = MicrophoneEffect::original;
    bool backgroundOn = false;
    Backdrop backdrop;  // the first built-in gradient
    UebersetzenWahl uebersetzen;
    std::vector<Begriff> begriffe;
    bool kalenderNamen = false;
    // Program names as the camera extension reports its clients; never "pid:<n>".
    std::vector<std::string> apps;

    friend bool operator==(const Profile&, const Profile&) = default;
};

// "pid:" and digits: a client without a name, whose number a later process may reuse.
bool isProcessNumberName(std::string_view name);

// All eighteen keys in field order; "preset", "cameraID" and "cameraKey" only when set.
nlohmann::ordered_json encode(const Profile& profile);
// Terms are read one by one (a bad one is dropped and noted); "pid:<n>" entries of "apps" are
// left out. Without a preset, a name equal to the title of team, client or presentation gives
// that preset; a name equal to the preset's title is cleared.
base::Decoded<Profile> decodeProfile(const nlohmann::json& value, base::DecodeContext& context);

}  // namespace tessora
