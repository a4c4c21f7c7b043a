/*
 * Holds the rules of the settings document: which profile and sign are active, how the
 * interpreter's settings are split between a shared part and the profile, and how JSON is read and
 * written. Reading has two grades of strictness: lenient parts fall back to defaults, strict ones
 * fail the whole document. Older formats are moved into the profiles while they are read, so later
 * code sees one shape. A decoded document has exactly one standard profile, and its active ID
 * names an existing profile.
 */
#include "NorvKamera/core/AppSettings.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "NorvKamera/core/LegacyCameraLook.h"
#include "base/JsonReading.h"

namespace tessora {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Null counts as missing everywhere.
const json* member(const json& object, std::string_view key) {
    // The pointer refers into the document and is valid only as long as that is. On a value that
    // is not an object find yields end, so the result is null as well.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An id that cannot be read is none, like a missing one.
std::optional<base::Uuid> optionalUuid(const json& object, std::string_view key) {
    const auto read = base::getUuid(object, key);
    return read ? std::optional<base::Uuid>(*read) : std::nullopt;
}

std::optional<std::string> optionalText(const json& object, std::string_view key) {
    const auto read = base::getString(object, key);
    return read ? std::optional<std::string>(*read) : std::nullopt;
}

// A flag whose wrong kind fails the whole document.
base::Expected<bool, base::DecodeFailure> strictFlag(const json& object, std::string_view key,
                                                     bool fallback, base::DecodeContext& context) {
    const auto read = base::getBool(object, key);
    if (read) return *read;
    if (read.error() == base::JsonReadError::missing) return fallback;
    return base::unexpected(context.wrongKind(object.at(key), "Wahrheitswert", key));
}

// Walks the text code point by code point with U8_NEXT, which moves offset on. That finds white
// space beyond ASCII, such as a no-break space. An empty text counts as white space; an invalid
// byte sequence gives a negative code point and counts as text.
bool onlyWhiteSpace(std::string_view text) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
    }
    return true;
}

// Documents without "profileFormat": the camera, look, background and voice were settings of
// the whole application then; they move into the profiles here.
void migrateLegacyDocument(const json& document, AppSettings& settings,
                           MicrophoneEffect legacyVoice, base::DecodeContext& context) {
    const std::optional<std::string> cameraID = optionalText(document, "cameraID");
    const std::optional<std::string> cameraKey = optionalText(document, "cameraKey");

    // "cameras" was read once already as camera settings, where its damaged entries were noted.
    base::DecodeContext lookContext;
    std::map<std::string, LegacyCameraLook> looks;
    if (const json* cameras = member(document, "cameras")) {
        looks = lookContext.lenientMap<LegacyCameraLook>(*cameras, [&](const json& entry) {
            return decodeLegacyCameraLook(entry, lookContext);
        });
    }
    // Chooses the old look by camera key, then by camera ID, then takes the only one there is.
    // With two entries and no match the default look stays.
    LegacyCameraLook look;
    if (cameraKey && looks.contains(*cameraKey)) {
        look = looks.at(*cameraKey);
    } else if (cameraID && looks.contains(*cameraID)) {
        look = looks.at(*cameraID);
    } else if (looks.size() == 1) {
        look = looks.begin()->second;
    }

    Backdrop backdrop;
    if (const json* stored = member(document, "backdrop")) {
        auto scope = context.enter("backdrop");
        if (auto read = decodeBackdrop(*stored, context)) backdrop = std::move(read).value();
    }
    const bool backgroundOn = base::valueOr(document, "backgroundOn", false);
    const bool hadProfiles = member(document, "profiles") != nullptr;

    for (Profile& profile : settings.profiles) {
        profile.cameraID = cameraID;
        profile.cameraKey = cameraKey;
        profile.voice = legacyVoice;
        profile.backgroundOn = backgroundOn;
        profile.backdrop = backdrop;
        // The profile's own framing wins and the look fills in what it lacks: a framing with a
        // manual frame but no zoom level keeps its frame and takes the zoom from the look.
        profile.manualFrame = profile.framing.manualFrame().value_or(look.manualFrame);
        profile.autoZoom = profile.framing.zoomLevel().value_or(look.autoZoom);
    }
    // The built-in standard profile makes way for the candidate, which carries the old look.
    if (!hadProfiles) {
        // The removal is what lets the candidate in: ensureStandardProfile ignores it while a
        // standard profile exists.
        std::erase_if(settings.profiles, [](const Profile& profile) {
            return profile.preset == Profile::Preset::standard;
        });
    }

    Profile candidate;
    candidate.cameraID = cameraID;
    candidate.cameraKey = cameraKey;
    candidate.framing = look.framing;
    candidate.manualFrame = look.manualFrame;
    candidate.autoZoom = look.autoZoom;
    candidate.adjustments = look.adjustments;
    candidate.light = look.light;
    candidate.voice = legacyVoice;
    candidate.backgroundOn = backgroundOn;
    candidate.backdrop = backdrop;
    settings.ensureStandardProfile(candidate);

    const auto active = std::find_if(
        settings.profiles.begin(), settings.profiles.end(),
        [&](const Profile& profile) { return profile.id == settings.activeProfileID; });
    // Only the active profile takes the whole look, overwriting the frame and zoom chosen in the
    // loop. An active ID that is missing or matches nothing, for example that of a removed
    // built-in profile, is pointed at the standard profile instead.
    if (active != settings.profiles.end()) {
        active->framing = look.framing;
        active->manualFrame = look.manualFrame;
        active->autoZoom = look.autoZoom;
        active->adjustments = look.adjustments;
        active->light = look.light;
    } else {
        settings.activeProfileID = settings.standardProfile().id;
    }
}

}  // namespace

// Searches by active ID, then for the standard profile, then settles for 0. If the ID names
// nothing and the standard profile stands second, the result is 1. An empty list also gives 0, so
// callers must test for that before they index.
std::size_t AppSettings::activeProfileIndex() const {
    const auto withID = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) {
        return activeProfileID && p.id == *activeProfileID;
    });
    if (withID != profiles.end()) return static_cast<std::size_t>(withID - profiles.begin());
    const auto standard = std::find_if(profiles.begin(), profiles.end(), [](const Profile& p) {
        return p.preset == Profile::Preset::standard;
    });
    if (standard != profiles.end()) return static_cast<std::size_t>(standard - profiles.begin());
    return 0;
}

Profile AppSettings::activeProfile() const {
    if (profiles.empty()) return Profile::builtInStandard();
    return profiles[activeProfileIndex()];
}

// Leaves activeProfileID alone. The new profile has to keep the ID of the one it replaces, or the
// next lookup by ID finds nothing and falls back to the standard profile.
void AppSettings::setActiveProfile(Profile profile) {
    if (profiles.empty()) {
        profiles.push_back(std::move(profile));
        return;
    }
    profiles[activeProfileIndex()] = std::move(profile);
}

Profile AppSettings::standardProfile() const {
    const auto standard = std::find_if(profiles.begin(), profiles.end(), [](const Profile& p) {
        return p.preset == Profile::Preset::standard;
    });
    return standard != profiles.end() ? *standard : Profile::builtInStandard();
}

// An active ID that matches no sign falls back to the first one, so the result is empty only when
// there are no signs.
std::optional<AwaySign> AppSettings::activeSign() const {
    if (signs.empty()) return std::nullopt;
    const auto withID = std::find_if(signs.begin(), signs.end(), [&](const AwaySign& sign) {
        return activeSignID && sign.id == *activeSignID;
    });
    return withID != signs.end() ? *withID : signs.front();
}

// The choice comes from the active profile and replaces whatever the shared part holds;
// setZudadavizerEinstellungen is the way back.
ZudadavizerEinstellungen AppSettings::zudadavizerEinstellungen() const {
    ZudadavizerEinstellungen einstellungen = zudadavizerBasis;
    einstellungen.wahl = activeProfile().uebersetzen;
    return einstellungen;
}

void AppSettings::setZudadavizerEinstellungen(const ZudadavizerEinstellungen& einstellungen) {
    Profile profile = activeProfile();
    profile.uebersetzen = einstellungen.wahl;
    setActiveProfile(std::move(profile));
    zudadavizerBasis = einstellungen;
    // The shared part keeps a default choice, so that the profile is the only place where the
    // choice is stored.
    zudadavizerBasis.wahl = UebersetzenWahl{};
}

CameraSettings AppSettings::cameraSettings(const std::optional<std::string>& key) const {
    if (!key) return {};
    const auto it = cameras.find(*key);
    return it != cameras.end() ? it->second : CameraSettings{};
}

std::set<std::string> AppSettings::referencedFiles() const {
    std::set<std::string> files;
    for (const Profile& profile : profiles) {
        files.merge(profile.backdrop.referencedFiles());
        if (profile.mask.picture) files.insert(*profile.mask.picture);
    }
    return files;
}

// Leaves exactly one standard profile. If several exist, the first stays; the later ones are kept
// without the preset, and one without a name gets the standard title so that it does not end up
// nameless. The candidate is used only when there is no standard profile.
void AppSettings::ensureStandardProfile(std::optional<Profile> candidate) {
    const auto isStandard = [](const Profile& p) { return p.preset == Profile::Preset::standard; };
    const auto first = std::find_if(profiles.begin(), profiles.end(), isStandard);
    if (first != profiles.end()) {
        for (auto later = std::next(first); later != profiles.end(); ++later) {
            if (!isStandard(*later)) continue;
            later->preset.reset();
            if (later->name.empty()) {
                later->name = Profile::title(Profile::Preset::standard).toStdString();
            }
        }
        return;
    }
    // ID, name, preset and apps of the candidate are overwritten; the rest is taken over.
    // Inserting at the front moves the other profiles up by one, so an index taken before the call
    // is no longer right.
    Profile standard = candidate ? std::move(*candidate) : Profile::builtInStandard();
    standard.id = base::Uuid::random();
    standard.name.clear();
    standard.preset = Profile::Preset::standard;
    standard.apps.clear();
    profiles.insert(profiles.begin(), std::move(standard));
}

// Returns whether the list grew. Each name is checked against the growing list, so "a", "a" and an
// empty name add "a" once and return true; the same call again returns false.
bool AppSettings::addKnownApps(const std::vector<std::string>& clients) {
    bool added = false;
    for (const std::string& client : clients) {
        if (client.empty() || isProcessNumberName(client)) continue;
        if (std::find(knownApps.begin(), knownApps.end(), client) != knownApps.end()) continue;
        knownApps.push_back(client);
        added = true;
    }
    return added;
}

// An empty result means that the sign keeps its own title: so for a missing or blank text and for
// the two wordings of the default. Any other text comes back untrimmed.
std::optional<std::string> legacyAwayTitle(const std::optional<std::string>& text) {
    if (!text || onlyWhiteSpace(*text)) return std::nullopt;
    if (*text == "Bin gleich zurück" ||
        *text == AwaySign::vorgabeTitel(AwaySign::Preset::back).toStdString()) {
        return std::nullopt;
    }
    return text;
}

// The optional IDs are left out when empty instead of being written as null. The format number is
// always present, which keeps the next read from migrating. The ordered JSON type keeps the keys
// in the order of these lines.
ordered_json encode(const AppSettings& settings) {
    ordered_json out = ordered_json::object();
    out["profileFormat"] = AppSettings::profileFormat;
    ordered_json cameras = ordered_json::object();
    for (const auto& [key, camera] : settings.cameras) cameras[key] = encode(camera);
    out["cameras"] = std::move(cameras);
    ordered_json profiles = ordered_json::array();
    for (const Profile& profile : settings.profiles) profiles.push_back(encode(profile));
    out["profiles"] = std::move(profiles);
    if (settings.activeProfileID) out["activeProfileID"] = *settings.activeProfileID;
    if (settings.autoProfileID) out["autoProfileID"] = *settings.autoProfileID;
    if (settings.profileBeforeApp) out["profileBeforeApp"] = *settings.profileBeforeApp;
    out["autoAwaySeconds"] = settings.autoAwaySeconds;
    ordered_json signs = ordered_json::array();
    for (const AwaySign& sign : settings.signs) signs.push_back(encode(sign));
    out["signs"] = std::move(signs);
    if (settings.activeSignID) out["activeSignID"] = *settings.activeSignID;
    out["showMirrorOnCall"] = settings.showMirrorOnCall;
    out["mirrorFlipped"] = settings.mirrorFlipped;
    out["knownApps"] = settings.knownApps;
    out["privacyButtonMode"] = encode(settings.privacyButtonMode);
    out["cameraSetupRequested"] = settings.cameraSetupRequested;
    out["welcomeShown"] = settings.welcomeShown;
    out["einfuehrungGesehen"] = settings.einfuehrungGesehen;
    out["zudadavizer"] = encode(settings.zudadavizerBasis);
    out["transkript"] = encode(settings.transkript);
    out["loginItemAnswered"] = settings.loginItemAnswered;
    return out;
}

// The order matters: profiles and active ID are read before the migration that changes them, the
// interpreter's choice is spread over the profiles after the migration may have added one, and the
// standard profile and active ID are settled last. An error returned on the way gives up the whole
// document.
base::Decoded<AppSettings> decodeAppSettings(const json& value, base::DecodeContext& context,
                                             MicrophoneEffect legacyVoice) {
    if (!value.is_object()) return base::unexpected(context.wrongKind(value, "Objekt"));
    AppSettings settings;

    // A lenient part of the wrong kind takes its default, and is noted like a dropped entry: the
    // next save would lose it for good.
    if (const json* cameras = member(value, "cameras")) {
        auto scope = context.enter("cameras");
        if (!cameras->is_object()) context.dropped(context.wrongKind(*cameras, "Objekt"));
        settings.cameras = context.lenientMap<CameraSettings>(
            *cameras, [&](const json& entry) { return decodeCameraSettings(entry, context); });
    }
    if (const json* profiles = member(value, "profiles")) {
        auto scope = context.enter("profiles");
        if (profiles->is_array()) {
            settings.profiles = context.lenientList<Profile>(
                *profiles, [&](const json& entry) { return decodeProfile(entry, context); });
        } else {
            context.dropped(context.wrongKind(*profiles, "Liste"));
        }
    }
    settings.activeProfileID = optionalUuid(value, "activeProfileID");
    settings.autoProfileID = optionalUuid(value, "autoProfileID");
    settings.profileBeforeApp = optionalUuid(value, "profileBeforeApp");

    if (const auto seconds = base::getDouble(value, "autoAwaySeconds"); seconds) {
        settings.autoAwaySeconds = *seconds;
    } else if (seconds.error() == base::JsonReadError::wrongKind) {
        return base::unexpected(
            context.wrongKind(value.at("autoAwaySeconds"), "Zahl", "autoAwaySeconds"));
    }

    const json* signs = member(value, "signs");
    if (signs) {
        auto scope = context.enter("signs");
        if (!signs->is_array()) context.dropped(context.wrongKind(*signs, "Liste"));
        std::vector<AwaySign> read = context.lenientList<AwaySign>(
            *signs, [&](const json& entry) { return decodeAwaySign(entry, context); });
        // An empty result, because the list is empty or none of its entries could be read, keeps
        // the signs a new AppSettings starts with.
        if (!read.empty()) settings.signs = std::move(read);
    }
    settings.activeSignID = optionalUuid(value, "activeSignID");
    // The single old text is read only when there are no stored signs. It becomes the title of the
    // sign with the back preset: "Mittagspause" is taken over, while "Bin gleich zurück" leaves
    // the sign as it is.
    if (!signs) {
        const auto awayText = base::getString(value, "awayText");
        if (!awayText && awayText.error() == base::JsonReadError::wrongKind) {
            return base::unexpected(context.wrongKind(value.at("awayText"), "Text", "awayText"));
        }
        const auto title =
            legacyAwayTitle(awayText ? std::optional<std::string>(*awayText) : std::nullopt);
        const auto back = std::find_if(
            settings.signs.begin(), settings.signs.end(),
            [](const AwaySign& sign) { return sign.preset == AwaySign::Preset::back; });
        if (title && back != settings.signs.end()) back->title = *title;
    }

    for (auto [key, field] : {std::pair{"showMirrorOnCall", &settings.showMirrorOnCall},
                              std::pair{"mirrorFlipped", &settings.mirrorFlipped}}) {
        // The fallback is the field's own default, unlike the second group of flags below, where a
        // missing one is false.
        const auto flag = strictFlag(value, key, *field, context);
        if (!flag) return base::unexpected(flag.error());
        *field = *flag;
    }

    if (const json* apps = member(value, "knownApps")) {
        // This list is strict: one entry that is not text fails the whole document. Process number
        // names are skipped without a note.
        if (!apps->is_array()) {
            return base::unexpected(context.wrongKind(*apps, "Liste", "knownApps"));
        }
        auto scope = context.enter("knownApps");
        for (std::size_t i = 0; i < apps->size(); ++i) {
            const json& app = (*apps)[i];
            if (!app.is_string()) {
                auto entry = context.enter(i);
                return base::unexpected(context.wrongKind(app, "Text"));
            }
            if (!isProcessNumberName(app.get_ref<const std::string&>())) {
                settings.knownApps.push_back(app.get<std::string>());
            }
        }
    }

    const auto mode = base::getString(value, "privacyButtonMode");
    const auto readMode = mode ? privacyModeFromText(*mode) : std::nullopt;
    // A missing mode becomes away silently; an unknown text or a value of the wrong kind also
    // becomes away but is noted as dropped.
    settings.privacyButtonMode = readMode.value_or(PrivacyMode::away);
    if (!readMode && member(value, "privacyButtonMode")) {
        auto scope = context.enter("privacyButtonMode");
        context.dropped(mode ? context.failure("kein Modus: " + *mode)
                             : context.wrongKind(value.at("privacyButtonMode"), "Text"));
    }
    // The button never switches to live.
    if (settings.privacyButtonMode == PrivacyMode::live) {
        settings.privacyButtonMode = PrivacyMode::away;
    }

    for (auto [key, field] : {std::pair{"cameraSetupRequested", &settings.cameraSetupRequested},
                              std::pair{"welcomeShown", &settings.welcomeShown},
                              std::pair{"einfuehrungGesehen", &settings.einfuehrungGesehen},
                              std::pair{"loginItemAnswered", &settings.loginItemAnswered}}) {
        const auto flag = strictFlag(value, key, false, context);
        if (!flag) return base::unexpected(flag.error());
        *field = *flag;
    }

    // A format that cannot be read counts as 0, so the migration runs.
    const auto format = base::getInt(value, "profileFormat");
    const std::int64_t formatValue = format ? *format : 0;
    // Only a missing or unreadable number migrates. A document with format 2 skips the migration
    // but still gets the interpreter's choice copied into its profiles below.
    const bool migrated = !format;
    if (migrated) migrateLegacyDocument(value, settings, legacyVoice, context);

    ZudadavizerEinstellungen zudadavizer;
    const json* storedZudadavizer = member(value, "zudadavizer");
    if (storedZudadavizer) {
        auto scope = context.enter("zudadavizer");
        if (auto read = decodeZudadavizerEinstellungen(*storedZudadavizer, context)) {
            zudadavizer = std::move(read).value();
        } else {
            context.dropped(read.error());
        }
    }
    // Up to format 2 the choice was one for the whole application, kept beside "programme".
    if ((migrated || formatValue < AppSettings::profileFormat) && storedZudadavizer) {
        // Every profile gets the one old choice, so switching profiles does not change it for such
        // a document. Without a stored part the profiles keep what they have.
        for (Profile& profile : settings.profiles) profile.uebersetzen = zudadavizer.wahl;
    }
    // Has to follow the copy: resetting first would hand the profiles a default choice.
    zudadavizer.wahl = UebersetzenWahl{};
    settings.zudadavizerBasis = std::move(zudadavizer);

    if (const json* transkript = member(value, "transkript")) {
        auto scope = context.enter("transkript");
        if (auto read = decodeTranskriptEinstellungen(*transkript, context)) {
            settings.transkript = std::move(read).value();
        } else {
            context.dropped(read.error());
        }
    }

    // Does nothing after a migration, which has already made sure of a standard profile. Other
    // documents get one here if it is missing or was dropped as damaged.
    settings.ensureStandardProfile();
    // An empty active ID matches no profile, so it is repaired just like one whose profile was
    // dropped. autoProfileID and profileBeforeApp are not checked here and may name a profile that
    // is not in the list.
    const bool activeExists =
        std::any_of(settings.profiles.begin(), settings.profiles.end(),
                    [&](const Profile& p) { return p.id == settings.activeProfileID; });
    if (!activeExists) settings.activeProfileID = settings.standardProfile().id;
    return settings;
}

}  // namespace tessora
