#pragma once
// The settings document "settings.v1": cameras, profiles, signs, first-run answers, the
// interpreter's program list and the transcript languages, with its format-3 coding, the reading
// of older formats and the accessors the model uses. Thread: main (the model's copy); the value
// and its coding on any thread. decodeAppSettings fails only for the "whole document" cases.
// A plain value: copying copies everything.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvKamera/backgrounds/AwaySign.h"
#include "NorvKamera/core/CameraSettings.h"
#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/core/Profile.h"
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/microphone/MicrophoneEffect.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "base/DecodeContext.h"
#include "base/Uuid.h"

namespace tessora {

struct AppSettings {
    static constexpr int profileFormat = 3;

    // Built anew on each call: the built-in profiles (same ids all run) and fresh sign ids.
    static AppSettings defaults() { return {}; }

    // Camera key to what the app keeps for that camera.
    std::map<std::string, CameraSettings> cameras;
    std::vector<Profile> profiles = Profile::defaultProfiles();
    std::optional<base::Uuid> activeProfileID = Profile::builtInStandard().id;
    // Made active by the automatic switch while a linked program uses the camera.
    std::optional<base::Uuid> autoProfileID;
    // Active before that switch; active again once the program lets go of the camera.
    std::optional<base::Uuid> profileBeforeApp;
    // Seconds without a person before the picture turns to away; 0 never.
    double autoAwaySeconds = 0;
    std::vector<AwaySign> signs = AwaySign::fertigeSchilder();
    std::optional<base::Uuid> activeSignID;
    bool showMirrorOnCall = false;
    bool mirrorFlipped = true;
    // Clients of the virtual camera ever seen, in order of first appearance; never "pid:<n>".
    std::vector<std::string> knownApps;
    PrivacyMode privacyButtonMode = PrivacyMode::away;  // never live
    bool cameraSetupRequested = false;
    bool welcomeShown = false;
    bool einfuehrungGesehen = false;
    bool loginItemAnswered = false;  // encoded last
    // Stored under "zudadavizer"; only its program list counts, its choice is always the default.
    ZudadavizerEinstellungen zudadavizerBasis;
    TranskriptEinstellungen transkript;

    // The first profile with activeProfileID, else the first standard one, else 0.
    std::size_t activeProfileIndex() const;
    // The built-in standard profile when the list is empty.
    Profile activeProfile() const;
    // Replaces the active profile; an empty list becomes this one profile.
    void setActiveProfile(Profile profile);
    // The first standard profile, else the built-in one.
    Profile standardProfile() const;
    // The sign with activeSignID, else the first; none without signs.
    std::optional<AwaySign> activeSign() const;

    // The base settings with the active profile's choice.
    ZudadavizerEinstellungen zudadavizerEinstellungen() const;
    // The choice goes to the active profile, the rest (with the default choice) to the base.
    void setZudadavizerEinstellungen(const ZudadavizerEinstellungen& einstellungen);

    // Empty settings for no key or a camera without an entry.
    CameraSettings cameraSettings(const std::optional<std::string>& key) const;

    // The picture files the profiles still use: backgrounds and mask pictures.
    std::set<std::string> referencedFiles() const;

    // Exactly one profile with the preset standard: later ones lose the preset (named
    // "Standard" when nameless); with none, a fresh copy of the candidate (or of the built-in
    // standard profile) goes to the front.
    void ensureStandardProfile(std::optional<Profile> candidate = std::nullopt);

    // Appends the clients not seen before, in order, as one change; "pid:<n>" never. Returns
    // whether anything was added.
    bool addKnownApps(const std::vector<std::string>& clients);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The old single away text as a sign title: none for nothing, only white space, or the back
// sign's default title (German or localised); any other text unchanged.
std::optional<std::string> legacyAwayTitle(const std::optional<std::string>& text);

// Format 3 in the document's key order; keys of older formats are never written.
nlohmann::ordered_json encode(const AppSettings& settings);

// Reads any format, migrating older ones; `legacyVoice` is the microphone's old application-wide
// effect, used only by that migration. Entries of lists and maps that cannot be read are dropped
// and noted in `context`; a wrongly typed scalar marked "whole document" fails the read.
base::Decoded<AppSettings> decodeAppSettings(
    const nlohmann::json& value, base::DecodeContext& context,
    MicrophoneEffect legacyVoice = MicrophoneEffect::original);

}  // namespace tessora
