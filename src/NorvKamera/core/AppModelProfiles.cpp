// Profiles: the automatic switch to the profile of a linked program that reads the virtual
// camera (and back when it stops), and the user's choice, saving and deletion of profiles.
// Every change goes through one assignment of a changed copy to the settings.
// Thread: main.

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <QCoreApplication>

#include "NorvKamera/core/Alerts.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SupportFolder.h"
#include "base/Log.h"

namespace tessora {
namespace {

// The automatic switch is split in two: nextAutoProfile decides from the settings and the programs
// now reading the camera, and updateAutoProfile stores the outcome. Three ids carry its state: the
// active profile, the one chosen automatically and the one to come back to. The user's own choices
// clear the last of these, and deletion clears whichever ids name the deleted profile, so none is
// left pointing at it.
constexpr base::Log log{"software.ombrelon.tessora", "model"};

// An empty id counts as not found.
bool hasProfile(const AppSettings& settings, const std::optional<base::Uuid>& id) {
    return id && std::any_of(settings.profiles.begin(), settings.profiles.end(),
                             [&](const Profile& profile) { return profile.id == *id; });
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& part : texts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

}  // namespace

// Works on its arguments alone and changes nothing. With A active, a program linked to B gives
// active B, automatic B, before A; a switch to one linked to C gives C, C, A; once it stops, A is
// active and the other two are empty.
AppModel::AutoProfileIDs AppModel::nextAutoProfile(const AppSettings& settings,
                                                   const std::vector<std::string>& consumers) {
    std::optional<base::Uuid> match;
    for (const Profile& profile : settings.profiles) {
        // Exact text: identifiers differing only in case are different programs.
        const bool linked = std::any_of(profile.apps.begin(), profile.apps.end(), [&](const auto& app) {
            return std::find(consumers.begin(), consumers.end(), app) != consumers.end();
        });
        if (linked) {
            // The first linked profile in list order wins when several programs read the camera.
            match = profile.id;
            break;
        }
    }
    const AutoProfileIDs now{settings.activeProfileID, settings.autoProfileID,
                             settings.profileBeforeApp};
    // Also true when both are empty. While the same linked program keeps running nothing changes,
    // so a profile the user picked meanwhile is not overridden.
    if (match == now.automatic) return now;
    if (match) {
        // From rest the active profile is what comes back; between two linked programs the
        // profile to come back to stays.
        if (!now.automatic) return {match, match, now.active == match ? std::nullopt : now.active};
        // If the user chose a profile in between, this is empty, and the last automatic profile
        // then stays active at the end.
        return {match, match, now.before};
    }
    // No linked program left: back to the earlier profile while it still exists.
    if (hasProfile(settings, now.before)) return {now.before, std::nullopt, std::nullopt};
    // With nothing to come back to, the active profile stays and only the automatic state ends.
    return {now.active, std::nullopt, std::nullopt};
}

void AppModel::updateAutoProfile() {
    const AutoProfileIDs now{m_settings.activeProfileID, m_settings.autoProfileID,
                             m_settings.profileBeforeApp};
    const AutoProfileIDs next = nextAutoProfile(m_settings, m_consumers);
    // Without this, every change in the consumers would store the settings again.
    if (next == now) return;
    // The ids can change while the active profile stays, for instance when the linked one was
    // already active; that is stored but not logged.
    if (next.active != now.active)
        log.notice("Profil von selbst: %{public}s (Apps: %{public}s)",
                   next.active ? next.active->text() : std::string("-"), joined(m_consumers));
    AppSettings settings = m_settings;
    settings.activeProfileID = next.active;
    settings.autoProfileID = next.automatic;
    settings.profileBeforeApp = next.before;
    setSettings(std::move(settings));
}

// The automatic id is left as it is on purpose of the rule in nextAutoProfile: it still equals the
// match, so the next update keeps the user's choice.
void AppModel::activateProfile(const Profile& profile) {
    // The caller's copy may name a profile that has since been deleted.
    if (!hasProfile(m_settings, profile.id)) return;
    AppSettings settings = m_settings;
    settings.activeProfileID = profile.id;
    // The user's choice stays when the linked program stops.
    settings.profileBeforeApp.reset();
    setSettings(std::move(settings));
}

void AppModel::saveAsProfile(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    Profile profile = activeProfile();
    profile.id = base::Uuid::random();
    profile.name = trimmed.toStdString();
    // The copy must not pass as a preset, which deleteProfile checks, nor take over the program
    // links, which would let two profiles claim the same program.
    profile.preset.reset();
    profile.apps.clear();
    AppSettings settings = m_settings;
    // The id is read here, before the profile is moved into the list.
    settings.activeProfileID = profile.id;
    settings.profileBeforeApp.reset();
    settings.profiles.push_back(std::move(profile));
    setSettings(std::move(settings));
}

void AppModel::promptSaveAsProfile() {
    if (!m_bauteile.alerts) return;  // answered as closed
    Alerts::Frage frage{
        .nachricht = QCoreApplication::translate("AppModel", "Neues Profil",
                                                 "Titel der Abfrage nach dem Namen"),
        .info = QCoreApplication::translate(
            "AppModel", "Es übernimmt alles, was gerade eingestellt ist, und gilt ab sofort."),
        .knoepfe = {QCoreApplication::translate("AppModel", "Als Profil speichern"),
                    QCoreApplication::translate("AppModel", "Abbrechen")},
        .feld = Alerts::Textfeld{.platzhalter = QCoreApplication::translate("AppModel", "Name")},
    };
    m_bauteile.alerts->frage(std::move(frage), [model = QPointer(this)](Alerts::Antwort antwort) {
        // Button 0 is the saving one, by its place in the list above. A blank name is turned away
        // by saveAsProfile.
        if (model && antwort.knopf == 0) model->saveAsProfile(antwort.text);
    });
}

void AppModel::deleteProfile(const base::Uuid& id) {
    const auto found = std::find_if(m_settings.profiles.begin(), m_settings.profiles.end(),
                                    [&](const Profile& profile) { return profile.id == id; });
    // The standard profile cannot be deleted, as it is the fallback when the active one goes.
    if (found == m_settings.profiles.end() || found->preset == Profile::Preset::standard) return;
    // A copy, because the assignment below replaces the list that the iterator points into.
    const Profile deleted = *found;

    AppSettings settings = m_settings;
    std::erase_if(settings.profiles, [&](const Profile& profile) { return profile.id == id; });
    if (settings.activeProfileID == id) settings.activeProfileID = settings.standardProfile().id;
    if (settings.autoProfileID == id) settings.autoProfileID.reset();
    if (settings.profileBeforeApp == id) settings.profileBeforeApp.reset();
    // All ids and the list change in one assignment, so no stored state names a missing profile.
    setSettings(std::move(settings));

    // Collected from the copy; files another profile still uses are listed by referencedFiles(),
    // which is read after the deletion.
    std::set<std::string> candidates = deleted.backdrop.referencedFiles();
    if (deleted.mask.picture) candidates.insert(*deleted.mask.picture);
    removeFiles(candidates, m_settings.referencedFiles(),
                applicationSupportURL(subfolder::hintergruende));
}

}  // namespace tessora
