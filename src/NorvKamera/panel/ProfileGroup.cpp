/*
 * Summarises the active profile for the panel: its name, the list of profiles, the programs it
 * applies in and five tiles. Signals from the model, the microphone, its driver installer and the
 * open card all lead to refresh, which rebuilds everything in locals and signals only when
 * something differs from the members. Presses don't touch the members; they toggle the shared
 * OpenCard or change the model, and the result comes back through those signals. The detail card
 * and the interpreter's tile are child objects created once and handed to QML as they are.
 */
#include "NorvKamera/panel/ProfileGroup.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/interpreter-ui/UebersetzenKachel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/DetailCard.h"
#include "NorvKamera/panel/PanelShared.h"
#include "NorvKamera/settings-ui/FramingSummary.h"

namespace tessora {

namespace {

// Which card each tile opens, in the tiles' order; the light tile opens none.
constexpr std::optional<PanelCard> tileCards[] = {PanelCard::framing, std::nullopt,
                                                  PanelCard::voice, PanelCard::camera,
                                                  PanelCard::background};

}  // namespace

QString profileDisplayName(const Profile& profile) { return profile.displayName(); }

// The microphone and its driver are references obtained from the model, so the model and the
// OpenCard must both outlive this object. The two child objects are deleted by Qt together with
// their parent.
ProfileGroup::ProfileGroup(AppModel& model, OpenCard& open, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_mic(model.microphone()),
      m_driver(model.microphone().driver()),
      m_open(open),
      m_detail(new DetailCard(model, open, this)),
      m_uebersetzen(new UebersetzenKachel(model, this)) {
    // Four sources, because the tiles mix them: the voice tile needs the effect and the driver
    // state, and the highlight of a tile needs the open card. Without one of these connections its
    // part of the grid would go stale.
    connect(&m_model, &AppModel::changed, this, &ProfileGroup::refresh);
    connect(&m_mic, &MicrophonePipeline::effectChanged, this, &ProfileGroup::refresh);
    connect(&m_driver, &MicrophoneDriverInstaller::stateChanged, this, &ProfileGroup::refresh);
    connect(&m_open, &OpenCard::openChanged, this, &ProfileGroup::refresh);
    refresh();
}

// Defined here because converting to QObject* needs the complete class, which the header only
// declares.
QObject* ProfileGroup::detailObject() const { return m_detail; }
QObject* ProfileGroup::uebersetzenObject() const { return m_uebersetzen; }

// Built from m_displayName on reading, so it needs no member and no comparison of its own in
// refresh.
QString ProfileGroup::accessibleName() const { return tr("Profil %1").arg(m_displayName); }

void ProfileGroup::refresh() {
    const Profile profile = m_model.activeProfile();
    QString displayName = profileDisplayName(profile);
    std::vector<ProfileEntry> profiles;
    for (const Profile& entry : m_model.settings().profiles)
        profiles.push_back({QString::fromStdString(entry.id.text()), profileDisplayName(entry)});
    const QString activeID = QString::fromStdString(profile.id.text());
    QString appsText;
    // Without programs the text stays empty, rather than reading "gilt in" with nothing after it.
    if (!profile.apps.empty())
        appsText = tr("gilt in %1", "Kopfzeile des Profils: Apps, in denen es von selbst gilt")
                       .arg(m_names.list(profile.apps));
    std::vector<TileRow> tiles = makeTiles(profile);
    const bool uebersetzenOffen = m_open.isOpen(PanelCard::uebersetzen);

    // Each member stored below has its counterpart in this comparison; a new one needs an entry in
    // both places.
    if (displayName == m_displayName && profiles == m_profiles && activeID == m_activeID &&
        appsText == m_appsText && tiles == m_tiles && uebersetzenOffen == m_uebersetzenOffen)
        return;
    m_displayName = std::move(displayName);
    m_profiles = std::move(profiles);
    m_activeID = activeID;
    m_appsText = std::move(appsText);
    m_tiles = std::move(tiles);
    m_uebersetzenOffen = uebersetzenOffen;
    Q_EMIT changed();
}

// The rows must keep the order of tileCards and TileKind, since press receives nothing but the
// index. With the light row moved to the end, for instance, index 1 would still flip the light
// while showing another tile.
std::vector<ProfileGroup::TileRow> ProfileGroup::makeTiles(const Profile& profile) const {
    const bool framingOn = profile.framing.kind() != FramingMode::Kind::off;
    const bool lightOn = profile.light.enabled;
    // A missing plug-in overrides the effect: the voice tile then says so and stays inactive even
    // if an effect other than the original is chosen.
    const bool missing = pluginMissing(m_driver.state());
    const auto camera = m_model.selectedCamera();
    const bool backgroundOn = profile.backgroundOn;
    // "Aus" is one text for the light and the background tile.
    const QString off = tr("Aus");
    // The last two values are active and selected. The light tile is never selected because it has
    // no card, and the camera tile is never active because it has no on/off state.
    return {
        {tr("Ausschnitt"), framingSummary(profile.framing), QStringLiteral("crop"), framingOn,
         m_open.isOpen(PanelCard::framing)},
        {tr("Licht"), lightOn ? tr("Hellt auf, wenn nötig") : off,
         lightOn ? QStringLiteral("sun.max.fill") : QStringLiteral("sun.max"), lightOn, false},
        {tr("Stimme"), missing ? tr("Nicht eingerichtet") : label(m_mic.effect()),
         QStringLiteral("waveform"), !missing && m_mic.effect() != MicrophoneEffect::original,
         m_open.isOpen(PanelCard::voice)},
        {tr("Kamera"),
         camera ? QString::fromStdString(camera->name) : tr("Keine Kamera gefunden"),
         QStringLiteral("camera"), false, m_open.isOpen(PanelCard::camera)},
        {tr("Hintergrund"), backgroundOn ? kindTitle(profile.backdrop.fill.kind()) : off,
         QStringLiteral("photo"), backgroundOn, m_open.isOpen(PanelCard::background)},
    };
}

QVariantList ProfileGroup::profileEntries() const {
    QVariantList entries;
    for (const ProfileEntry& entry : m_profiles)
        entries.append(QVariantMap{{QStringLiteral("id"), entry.id},
                                   {QStringLiteral("name"), entry.name}});
    return entries;
}

QVariantList ProfileGroup::tileEntries() const {
    QVariantList entries;
    // TileRow has no warning of its own, so that key is a constant here.
    for (const TileRow& tile : m_tiles)
        entries.append(QVariantMap{{QStringLiteral("title"), tile.title},
                                   {QStringLiteral("value"), tile.value},
                                   {QStringLiteral("symbol"), tile.symbol},
                                   {QStringLiteral("active"), tile.active},
                                   {QStringLiteral("warning"), false},
                                   {QStringLiteral("selected"), tile.selected}});
    return entries;
}

void ProfileGroup::press(int tile) {
    // The index comes from QML and is checked before the array is read; with five entries, 0 to 4
    // pass.
    if (tile < 0 || tile >= static_cast<int>(std::size(tileCards))) return;
    // Index 3 toggles the camera card; index 1 holds no card and goes on to the light switch
    // below.
    if (const auto card = tileCards[tile]) {
        m_open.toggle(*card);
        return;
    }
    // Changes a copy and hands the whole profile back, so the model takes the new state in one
    // step.
    Profile profile = m_model.activeProfile();
    profile.light.enabled = !profile.light.enabled;
    m_model.setActiveProfile(std::move(profile));
}

void ProfileGroup::toggleUebersetzen() { m_open.toggle(PanelCard::uebersetzen); }

void ProfileGroup::chooseProfile(const QString& id) {
    for (const Profile& profile : m_model.settings().profiles) {
        // Compared as text in the same form that refresh gave out, so an unknown or malformed id
        // simply matches nothing.
        if (QString::fromStdString(profile.id.text()) == id) {
            m_model.activateProfile(profile);
            return;
        }
    }
}

void ProfileGroup::saveAsProfile() { m_model.promptSaveAsProfile(); }

void ProfileGroup::editProfiles() { openSettingsTab(m_model, SettingsTab::profiles); }

}  // namespace tessora
