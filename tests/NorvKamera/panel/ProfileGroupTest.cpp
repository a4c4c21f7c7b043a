// The profile group over a real model: the header's name, picker and program chip, the six
// tiles' texts and looks, and what pressing them does to the open card and the profile.

#include "NorvKamera/panel/ProfileGroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QLocale>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/PanelCard.h"
#include "PanelFixture.h"

namespace tessora {
namespace {

using TileKind = ProfileGroup::TileKind;

// The group sits on two things, the model with its profiles and the OpenCard that says which card
// is unfolded. Tests press tiles or edit the profile, then read the tiles again; changes counts
// the group's own signal.
class ProfileGroupTest : public test::PanelFixture {
protected:
    ProfileGroupTest() {
        makeModel();
        group = std::make_unique<ProfileGroup>(*model, open);
        // Connected once the group stands, so signals sent while it is being built do not count.
        // Tests that look at the count still set it to 0 first.
        QObject::connect(group.get(), &ProfileGroup::changed, [this] { ++changes; });
    }
    // The group was built on open and on the base's model, so it goes before both.
    ~ProfileGroupTest() override { group.reset(); }

    // Uses the enum value as the index, so the order of the tiles must match the order of
    // TileKind. Fetch the tile again after each change instead of keeping the reference.
    const ProfileGroup::TileRow& tile(TileKind kind) const {
        return group->tiles().at(static_cast<std::size_t>(kind));
    }
    // A program the desktop knows by this name.
    void installDesktopEntry(const std::string& id, const std::string& name) {
        // The applications folder below XDG_DATA_HOME is where desktop entries of a user are
        // looked up.
        const std::filesystem::path folder =
            std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
        std::filesystem::create_directories(folder);
        // The file name without its ending is the identifier a profile lists in apps; Name is what
        // the chip shows. The temporary stream closes at the end of the statement, so the entry is
        // on disk when the function returns.
        std::ofstream(folder / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << id << "\n";
    }
    // Works on a copy and sets the profile whole, so a test names just the fields it changes and
    // the change takes the same way through the model as a real one.
    void editActive(const std::function<void(Profile&)>& change) {
        Profile profile = model->activeProfile();
        change(profile);
        model->setActiveProfile(profile);
    }

    // Declared before the group that refers to it, so it is built first.
    OpenCard open;
    std::unique_ptr<ProfileGroup> group;
    int changes = 0;
};

TEST_F(ProfileGroupTest, TheStandardProfileShowsItsFiveTilesFromTheProfile) {
    EXPECT_EQ(group->displayName(), "Standard");
    EXPECT_EQ(group->accessibleName(), "Profil Standard");
    EXPECT_EQ(group->appsText(), "");
    const auto& tiles = group->tiles();
    // Stops here on a different count, because the loop below indexes by the expected rows.
    ASSERT_EQ(tiles.size(), 5u);
    // No plug-in in the tests' data home, and no camera listed.
    const std::vector<ProfileGroup::TileRow> expected{
        {"Ausschnitt", "Automatik, Normal", "crop", true, false},
        {"Licht", "Hellt auf, wenn nötig", "sun.max.fill", true, false},
        {"Stimme", "Nicht eingerichtet", "waveform", false, false},
        {"Kamera", "Keine Kamera gefunden", "camera", false, false},
        {"Hintergrund", "Aus", "photo", false, false},
    };
    // Compares field by field, so a failure names the field as well as the tile's index.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tiles[i].title, expected[i].title) << i;
        EXPECT_EQ(tiles[i].value, expected[i].value) << i;
        EXPECT_EQ(tiles[i].symbol, expected[i].symbol) << i;
        EXPECT_EQ(tiles[i].active, expected[i].active) << i;
        EXPECT_EQ(tiles[i].selected, expected[i].selected) << i;
    }
}

TEST_F(ProfileGroupTest, TheTilesFollowTheActiveProfile) {
    // One edit of the profile and what a single tile must show after it. The name appears in the
    // failure message.
    struct Case {
        const char* name;
        std::function<void(Profile&)> change;
        TileKind tile;
        QString value;
        QString symbol;
        bool active;
    };
    // The gradient row does nothing but switch the background on, so it also pins the gradient as
    // the standard profile's fill. The last row sets a fill with the background off: the tile
    // reads "Aus", so the switch comes before the fill.
    const Case cases[] = {
        {"framing off", [](Profile& p) { p.framing = FramingMode::off(); }, TileKind::framing,
         "Ganzes Bild", "crop", false},
        {"manual framing", [](Profile& p) { p.framing = FramingMode::manual({1.5, {0.5, 0.5}}); },
         TileKind::framing,
         // The factor in the system's locale.
         "Von Hand, " + QLocale::system().toString(1.5, 'f', 1) + "×", "crop", true},
        {"light off", [](Profile& p) { p.light.enabled = false; }, TileKind::light, "Aus",
         "sun.max", false},
        {"gradient", [](Profile& p) { p.backgroundOn = true; }, TileKind::background, "Verlauf",
         "photo", true},
        {"colour",
         [](Profile& p) {
             p.backgroundOn = true;
             p.backdrop.setFill(Backdrop::Fill::color({0.1, 0.2, 0.3}));
         },
         TileKind::background, "Farbe", "photo", true},
        {"picture",
         [](Profile& p) {
             p.backgroundOn = true;
             p.backdrop.setFill(Backdrop::Fill::image("a.jpg"));
         },
         TileKind::background, "Eigenes Bild", "photo", true},
        {"video",
         [](Profile& p) {
             p.backgroundOn = true;
             p.backdrop.setFill(Backdrop::Fill::video());
         },
         TileKind::background, "Video", "photo", true},
        {"background off keeps the fill", [](Profile& p) {
             p.backgroundOn = false;
             p.backdrop.setFill(Backdrop::Fill::video());
         },
         TileKind::background, "Aus", "photo", false},
    };
    const Profile original = model->activeProfile();
    for (const Case& row : cases) {
        // Back to the starting profile before each row. Otherwise backgroundOn and the fill of one
        // row would still be set in the next.
        model->setActiveProfile(original);
        editActive(row.change);
        EXPECT_EQ(tile(row.tile).value, row.value) << row.name;
        EXPECT_EQ(tile(row.tile).symbol, row.symbol) << row.name;
        EXPECT_EQ(tile(row.tile).active, row.active) << row.name;
    }
}

TEST_F(ProfileGroupTest, OneCardIsOpenAtATimeAndItsTilePressedAgainClosesIt) {
    group->press(TileKind::framing);
    EXPECT_EQ(open.open(), PanelCard::framing);
    EXPECT_TRUE(tile(TileKind::framing).selected);

    // Another tile takes over directly; the first card need not be closed before.
    group->press(TileKind::voice);
    EXPECT_EQ(open.open(), PanelCard::voice);
    EXPECT_FALSE(tile(TileKind::framing).selected);
    EXPECT_TRUE(tile(TileKind::voice).selected);

    // Opened just to be replaced by the background card in the next step.
    group->press(TileKind::camera);
    group->press(TileKind::background);
    EXPECT_EQ(open.open(), PanelCard::background);
    EXPECT_TRUE(tile(TileKind::background).selected);

    group->press(TileKind::background);
    EXPECT_EQ(open.open(), std::nullopt);
    for (const auto& row : group->tiles()) EXPECT_FALSE(row.selected) << row.title.toStdString();

    // This card is not among the five tiles, so it has its own toggle and its own query, but it
    // shares the same OpenCard.
    group->toggleUebersetzen();
    EXPECT_EQ(open.open(), PanelCard::uebersetzen);
    EXPECT_TRUE(group->uebersetzenOffen());
    group->toggleUebersetzen();
    EXPECT_FALSE(group->uebersetzenOffen());
}

TEST_F(ProfileGroupTest, TheLightTileFlipsTheLightAndNeverOpensACard) {
    // Opens a card first, so the test can show that the light tile neither closes nor replaces it.
    group->press(TileKind::framing);
    // Remembered instead of assumed, so the test holds whatever the profile's light setting starts
    // with.
    const bool before = model->activeProfile().light.enabled;
    group->press(TileKind::light);
    EXPECT_EQ(model->activeProfile().light.enabled, !before);
    EXPECT_EQ(open.open(), PanelCard::framing) << "the open card stays";
    EXPECT_FALSE(tile(TileKind::light).selected);
    group->press(TileKind::light);
    EXPECT_EQ(model->activeProfile().light.enabled, before);
    EXPECT_FALSE(tile(TileKind::light).selected);
}

TEST_F(ProfileGroupTest, TheVoiceTileIsNotActiveWithoutThePluginWhateverTheEffect) {
    model->setVoice(MicrophoneEffect::kobold);
    // Runs the work waiting in the main queue before the profile is read.
    base::MainQueue::drain();
    // Makes sure the effect did reach the profile. Without this, an inactive tile would prove
    // nothing about the plug-in.
    ASSERT_EQ(model->activeProfile().voice, MicrophoneEffect::kobold);
    EXPECT_EQ(tile(TileKind::voice).value, "Nicht eingerichtet");
    EXPECT_FALSE(tile(TileKind::voice).active);
}

TEST_F(ProfileGroupTest, TheCameraTileNamesTheSelectedCamera) {
    addCamera("a", "Erste");
    addCamera("b", "Zweite");
    model->updateCameraList();
    settle();
    // Pins that both cameras are in the model's list before the tile's choice between them is
    // checked.
    ASSERT_EQ(model->cameras().size(), 2u);
    EXPECT_EQ(tile(TileKind::camera).value, "Erste") << "none chosen: the first";
    // The tile follows this choice at once, without another settle.
    model->selectCamera("b");
    EXPECT_EQ(tile(TileKind::camera).value, "Zweite");
}

TEST_F(ProfileGroupTest, TheChipNamesTheProfilesProgramsAndKeepsUnknownIdentifiers) {
    installDesktopEntry("konferenz", "Konferenz");
    installDesktopEntry("videochat", "Videochat");
    // The third identifier has no desktop entry, so the chip shows it as it stands. The expected
    // text also pins the joining: a comma between names and "und" before the last.
    editActive([](Profile& p) { p.apps = {"konferenz", "videochat", "unbekannt.werkzeug"}; });
    EXPECT_EQ(group->appsText(), "gilt in Konferenz, Videochat und unbekannt.werkzeug");

    editActive([](Profile& p) { p.apps = {}; });
    EXPECT_EQ(group->appsText(), "") << "no programs, no chip";
}

TEST_F(ProfileGroupTest, ThePickerListsTheProfilesAndChoosesByID) {
    const auto& profiles = model->settings().profiles;
    ASSERT_EQ(group->profiles().size(), profiles.size());
    EXPECT_EQ(group->profiles()[1].name, "Team");
    EXPECT_EQ(group->activeProfileID(), QString::fromStdString(profiles[0].id.text()));

    // Ids reach the picker as text, so the model's id is turned into a string and compared in that
    // form.
    const QString team = QString::fromStdString(profiles[1].id.text());
    group->chooseProfile(team);
    EXPECT_EQ(model->activeProfile().id, profiles[1].id);
    EXPECT_EQ(group->displayName(), "Team");
    EXPECT_EQ(group->activeProfileID(), team);
}

TEST_F(ProfileGroupTest, ChoosingAProfileDeletedMeanwhileChangesNothing) {
    // Taken before the deletion, since afterwards index 2 no longer stands for this profile.
    const QString client = QString::fromStdString(model->settings().profiles[2].id.text());
    model->deleteProfile(model->settings().profiles[2].id);
    const auto before = model->settings();
    // The deletion may itself have signalled; what counts from here is the choice of the missing
    // profile.
    changes = 0;
    group->chooseProfile(client);
    EXPECT_EQ(model->settings(), before);
    EXPECT_EQ(changes, 0);
}

TEST_F(ProfileGroupTest, AProfileWithoutNameAndPresetShowsAnEmptyTitle) {
    editActive([](Profile& p) {
        p.name.clear();
        p.preset.reset();
    });
    EXPECT_EQ(group->displayName(), "");
    // The picker's row stays empty too; no replacement text is put in on either side.
    EXPECT_EQ(group->profiles()[0].name, "");
}

TEST_F(ProfileGroupTest, ChangingTheProfileKeepsTheOpenCard) {
    group->press(TileKind::camera);
    // The open card is kept in OpenCard and not in the profile, so the new profile's tiles come up
    // with the same one selected.
    group->chooseProfile(QString::fromStdString(model->settings().profiles[3].id.text()));
    EXPECT_EQ(group->displayName(), "Präsentation");
    EXPECT_EQ(open.open(), PanelCard::camera);
    EXPECT_TRUE(tile(TileKind::camera).selected);
}

TEST_F(ProfileGroupTest, EditingProfilesOpensTheProfilesTab) {
    int opened = 0;
    model->setOpenSettings([&] { ++opened; });
    group->editProfiles();
    // The tab has to be right as well as the window opened, and the callback must run once, not
    // once for each step.
    EXPECT_EQ(model->settingsTab(), SettingsTab::profiles);
    EXPECT_EQ(opened, 1);
}

TEST_F(ProfileGroupTest, ItSignalsOnlyRealChanges) {
    changes = 0;
    // Sends the model's signal by hand with nothing changed. The group must notice that its rows
    // are the same and stay quiet.
    Q_EMIT model->changed();
    EXPECT_EQ(changes, 0);
    group->press(TileKind::framing);
    // One press gives one signal, although both the open card and the tile's selected flag change.
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tessora
