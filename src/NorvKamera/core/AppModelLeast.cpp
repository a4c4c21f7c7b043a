// Least bodies of the model's later operations (automatic profile switching, camera
// backgrounds, the terms in effect, profile choice, clips, relaunch) until their issue
// replaces them: each does the least its callers need and says once that it is not there yet.

#include <string>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

enum Facility : unsigned { autoProfile = 1, background = 2, begriffe = 4, clips = 8 };

}  // namespace

void AppModel::notYetAvailable(unsigned facility, const char* text) const {
    if (m_unavailableLogged & facility) return;
    m_unavailableLogged |= facility;
    log.info("%{public}s", text);
}

void AppModel::updateAutoProfile() {
    notYetAvailable(autoProfile, "Automatischer Profilwechsel ist noch nicht verfügbar");
}

void AppModel::applyCameraBackground() {
    notYetAvailable(background, "Kamerahintergründe sind noch nicht verfügbar");
    m_pipeline->setBackground(std::nullopt);
}

Vokabular AppModel::aktuelleBegriffe() const {
    notYetAvailable(begriffe, "Begriffe und Kalendernamen sind noch nicht verfügbar");
    return Vokabular{};
}

void AppModel::activateProfile(const Profile& profile) {
    AppSettings settings = m_settings;
    settings.activeProfileID = profile.id;
    settings.profileBeforeApp.reset();
    setSettings(std::move(settings));
}

void AppModel::startClip() { notYetAvailable(clips, "Clips sind noch nicht verfügbar"); }

void AppModel::stopClip() { notYetAvailable(clips, "Clips sind noch nicht verfügbar"); }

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
