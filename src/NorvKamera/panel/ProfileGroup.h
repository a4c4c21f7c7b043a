#pragma once
// The profile group of the menu-bar panel: the header with the profile menu and the chip of the
// programs the profile applies in, and the grid of tiles summarising the active profile's picture
// and sound (ProfileGroup.qml, ProfileHeader.qml, ProfileTiles.qml). Every text, look and action
// is decided here; the views only bind. The tiles with a card toggle the panel's OpenCard.
// Thread: main. Follows the model, the microphone, its plug-in installer and the open card;
// each NOTIFY fires only on a real change.

#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/ProgramNames.h"

namespace tessora {

class AppModel;
class DetailCard;
class MicrophoneDriverInstaller;
class MicrophonePipeline;
class UebersetzenKachel;
struct Profile;

// The name of a profile as the user sees it: its name, else its preset's title, else empty.
QString profileDisplayName(const Profile& profile);

class ProfileGroup final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    // The picker's entries: [{id, name}] in the stored order.
    Q_PROPERTY(QVariantList profiles READ profileEntries NOTIFY changed)
    Q_PROPERTY(QString activeProfileID READ activeProfileID NOTIFY changed)
    // "gilt in A und B", empty while the profile has no programs.
    Q_PROPERTY(QString appsText READ appsText NOTIFY changed)
    // The five tiles before the interpreter's: [{title, value, symbol, active, warning,
    // selected}], pressed by their index.
    Q_PROPERTY(QVariantList tiles READ tileEntries NOTIFY changed)
    Q_PROPERTY(bool uebersetzenOffen READ uebersetzenOffen NOTIFY changed)
    // The open card's content under the tiles, and the interpreter's tile.
    Q_PROPERTY(QObject* detail READ detailObject CONSTANT)
    Q_PROPERTY(QObject* uebersetzen READ uebersetzenObject CONSTANT)

public:
    enum class TileKind { framing, light, voice, camera, background };

    struct TileRow {
        QString title;
        QString value;
        QString symbol;
        bool active = false;
        bool selected = false;
        bool operator==(const TileRow&) const = default;
    };

    struct ProfileEntry {
        QString id;
        QString name;
        bool operator==(const ProfileEntry&) const = default;
    };

    ProfileGroup(AppModel& model, OpenCard& open, QObject* parent = nullptr);

    ProfileGroup(const ProfileGroup&) = delete;
    ProfileGroup& operator=(const ProfileGroup&) = delete;

    QString displayName() const { return m_displayName; }
    QString accessibleName() const;
    const std::vector<ProfileEntry>& profiles() const { return m_profiles; }
    QString activeProfileID() const { return m_activeID; }
    QString appsText() const { return m_appsText; }
    const std::vector<TileRow>& tiles() const { return m_tiles; }
    bool uebersetzenOffen() const { return m_uebersetzenOffen; }
    DetailCard& detail() { return *m_detail; }
    QObject* detailObject() const;
    QObject* uebersetzenObject() const;

    QVariantList profileEntries() const;
    QVariantList tileEntries() const;

    // A tile: the four with a card toggle it, the light tile flips the light correction.
    Q_INVOKABLE void press(int tile);
    void press(TileKind tile) { press(static_cast<int>(tile)); }
    Q_INVOKABLE void toggleUebersetzen();
    // The first profile with that id becomes active; an id no longer in the list does nothing.
    Q_INVOKABLE void chooseProfile(const QString& id);
    Q_INVOKABLE void saveAsProfile();
    Q_INVOKABLE void editProfiles();

Q_SIGNALS:
    void changed();

private:
    void refresh();
    std::vector<TileRow> makeTiles(const Profile& profile) const;

    AppModel& m_model;
    MicrophonePipeline& m_mic;
    MicrophoneDriverInstaller& m_driver;
    OpenCard& m_open;
    ProgramNames m_names;
    // Children of this object.
    DetailCard* m_detail;
    UebersetzenKachel* m_uebersetzen;

    QString m_displayName;
    std::vector<ProfileEntry> m_profiles;
    QString m_activeID;
    QString m_appsText;
    std::vector<TileRow> m_tiles;
    bool m_uebersetzenOffen = false;
};

}  // namespace tessora
