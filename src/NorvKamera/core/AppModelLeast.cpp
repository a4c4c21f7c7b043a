// Least bodies of the model's later operations (automatic profile switching, camera
// backgrounds, the terms in effect, profile choice, clips, relaunch) until their issue
// replaces them: each does the least its callers need and says once that it is not there yet.

#include <atomic>
#include <string>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

// Logs `text` at info level the first time `flag` is met.
void onceUnavailable(std::atomic<bool>& flag, const char* text) {
    if (!flag.exchange(true)) log.info("%{public}s", text);
}

std::atomic<bool> autoProfileLogged{false};
std::atomic<bool> backgroundLogged{false};
std::atomic<bool> begriffeLogged{false};
std::atomic<bool> clipsLogged{false};

}  // namespace

void AppModel::updateAutoProfile() {
    onceUnavailable(autoProfileLogged, "Automatischer Profilwechsel ist noch nicht verfügbar");
}

void AppModel::applyCameraBackground() {
    onceUnavailable(backgroundLogged, "Kamerahintergründe sind noch nicht verfügbar");
    m_pipeline->setBackground(std::nullopt);
}

Vokabular AppModel::aktuelleBegriffe() const {
    onceUnavailable(begriffeLogged, "Begriffe und Kalendernamen sind noch nicht verfügbar");
    return Vokabular{};
}

void AppModel::activateProfile(const Profile& profile) {
    AppSettings settings = m_settings;
    settings.activeProfileID = profile.id;
    settings.profileBeforeApp.reset();
    setSettings(std::move(settings));
}

void AppModel::startClip() { onceUnavailable(clipsLogged, "Clips sind noch nicht verfügbar"); }

void AppModel::stopClip() { onceUnavailable(clipsLogged, "Clips sind noch nicht verfügbar"); }

bool AppModel::finishClipBeforeQuit(std::function<void()> /*completion*/) { return false; }

void AppModel::relaunch(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const std::string& argument : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += argument;
    }
    log.info("Neustart mit %{public}s noch nicht verfügbar", joined);
}

}  // namespace tessora
