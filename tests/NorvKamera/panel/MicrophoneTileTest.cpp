// The microphone tile: the value's order of precedence, the symbol and looks, the shortened
// input name (grapheme clusters, never split), the input rows, and what a press does.

#include "NorvKamera/panel/MicrophoneTile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/PanelShared.h"
#include "NorvKamera/panel/TileLook.h"
#include "PanelFixture.h"

namespace tessora {
namespace {

using Driver = MicrophoneDriverInstaller::State;
using Status = MicrophonePipeline::Status;

// Fills the last two members with the same values for each row, so rows differ in the driver's
// kind, the mute flag, the status and the program list.
Driver driver(Driver::Kind kind) { return {kind, "4", ""}; }

// Calls the static valueText() on hand-made inputs, without a tile or a model. That lets it reach
// combinations such as an outdated driver with three listeners, whatever is installed on the
// machine.
TEST(MicrophoneTileValueTest, SevenBranchesInTheirOrder) {
    test::qtTestApp();
    // The desktop entries the names come from.
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("mic-tile-" + std::to_string(::getpid()));
    // Creates the parent folder too. The process id in its name keeps test processes that run at
    // the same time out of each other's entries.
    std::filesystem::create_directories(home / "applications");
    // Writes konferenz.desktop and videochat.desktop, whose Name differs from the id by its
    // capital letter, so the expected text shows that the name was looked up. "unbekannt.werkzeug"
    // gets no entry on purpose and must appear as its raw id.
    for (const auto& [id, name] : {std::pair{"konferenz", "Konferenz"},
                                   std::pair{"videochat", "Videochat"}})
        std::ofstream(home / "applications" / (std::string(id) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\n";
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv() may no longer be valid once setenv() changes the
    // variable.
    const std::string savedHome = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);

    using Kind = Driver::Kind;
    struct Case {
        const char* name;
        // In order: the driver state, whether the user muted by hand, the pipeline's status and
        // the ids of the listening programs.
        MicrophoneTile::Inputs inputs;
        QString value;
    };
    // Rows with two candidates fix the precedence: a missing driver beats the mute flag, and the
    // mute flag beats the status. Status muted therefore reads "Stumm" with the flag set and
    // "Stumm (Privat-Knopf)" without it. An outdated driver still counts as usable, and status
    // mutedByHand with the flag already cleared reads "Bereit".
    const Case cases[] = {
        {"not installed wins over muted",
         {driver(Kind::notInstalled), true, Status::running("Mic"), {}}, "Nicht eingerichtet"},
        {"missing in the app", {driver(Kind::missingInApp), false, Status::of(Status::Kind::idle), {}},
         "Nicht eingerichtet"},
        {"muted by hand wins over the status",
         {driver(Kind::installed), true, Status::of(Status::Kind::muted), {}}, "Stumm"},
        {"running, nobody listens", {driver(Kind::installed), false, Status::running("Mic"), {}},
         "An"},
        {"running for three programs",
         {driver(Kind::outdated), false, Status::running("Mic"),
          {"konferenz", "videochat", "unbekannt.werkzeug"}},
         "An – Konferenz, Videochat und unbekannt.werkzeug"},
        {"running for one", {driver(Kind::installed), false, Status::running("Mic"), {"konferenz"}},
         "An – Konferenz"},
        {"failed", {driver(Kind::installed), false, Status::failed("kaputt"), {}}, "Problem"},
        {"no input", {driver(Kind::installed), false, Status::of(Status::Kind::noInput), {}},
         "Problem"},
        {"no permission",
         {driver(Kind::installed), false, Status::of(Status::Kind::permissionDenied), {}},
         "Problem"},
        {"idle", {driver(Kind::installed), false, Status::of(Status::Kind::idle), {}}, "Bereit"},
        {"muted by hand status",
         {driver(Kind::installed), false, Status::of(Status::Kind::mutedByHand), {}}, "Bereit"},
        {"other user", {driver(Kind::installed), false, Status::of(Status::Kind::otherUser), {}},
         "Bereit"},
        {"muted by the privacy mode",
         {driver(Kind::installed), false, Status::of(Status::Kind::muted), {}},
         "Stumm (Privat-Knopf)"},
    };
    // Created after XDG_DATA_HOME has been changed, so its lookups cannot come from the user's own
    // entries. The rows share this one instance.
    ProgramNames names;
    for (const Case& row : cases)
        EXPECT_EQ(MicrophoneTile::valueText(row.inputs, names), row.value) << row.name;

    // A variable that was unset must be unset again, since an empty one is a different state. The
    // rows use EXPECT, so a failed row still gets here and later tests find the old environment.
    if (saved) {
        ::setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(home);
}

// The limit is 24 clusters. Anything longer keeps its first 14 and last 9 around the ellipsis,
// which makes 24 again.
TEST(MicrophoneTileNameTest, LongNamesAreShortenedByGraphemeClusters) {
    // One cluster made of two code points, or four UTF-16 units. Counting QChars or code points
    // would cut it in half.
    const QString flag = QString::fromUtf8("🇩🇪");
    const QString accent = QString::fromUtf8("e\u0301");  // e and a combining acute accent
    // One code point but two UTF-16 units, so 24 of them have a QString size of 48 and must still
    // count as 24.
    const QString emoji = QString::fromUtf8("🎙");
    struct Case {
        const char* name;
        QString input;
        QString shown;
    };
    // The last row has 13 + 2 + 8 + 2 = 25 clusters. The first 14 end with the first flag and the
    // last 9 begin at the second "b", so the second flag and one "b" drop out. Two flags side by
    // side also check that their code points are paired correctly.
    const Case cases[] = {
        {"short", "USB Mikrofon", "USB Mikrofon"},
        {"24 stay whole", QString(24, QLatin1Char('a')), QString(24, QLatin1Char('a'))},
        {"25 become 14 + … + 9", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMN…QRSTUVWXY"},
        {"24 clusters of emoji stay whole", emoji.repeated(24), emoji.repeated(24)},
        {"25 emoji are cut between them", emoji.repeated(25),
         emoji.repeated(14) + "…" + emoji.repeated(9)},
        {"combining accents stay on their letter", accent.repeated(25),
         accent.repeated(14) + "…" + accent.repeated(9)},
        {"a flag at the cut stays whole", QString(13, QLatin1Char('a')) + flag + flag +
                                              QString(8, QLatin1Char('b')) + flag + flag,
         QString(13, QLatin1Char('a')) + flag + "…" + QString(7, QLatin1Char('b')) + flag + flag},
    };
    for (const Case& row : cases)
        EXPECT_EQ(shortenedInputName(row.input), row.shown) << row.name;
}

class MicrophoneTileTest : public test::PanelFixture {
protected:
    // The model has to exist first, because the tile is built on a reference to it.
    MicrophoneTileTest() {
        makeModel();
        tile = std::make_unique<MicrophoneTile>(*model, open);
    }
    // Destroys the tile while the model and the open card it was given still exist.
    ~MicrophoneTileTest() override { tile.reset(); }

    MicrophonePipeline& mic() { return model->microphone(); }

    // Declared before the tile so that it is also destroyed after it.
    OpenCard open;
    std::unique_ptr<MicrophoneTile> tile;
};

TEST_F(MicrophoneTileTest, WithoutThePluginItOpensTheVoiceCardInsteadOfMuting) {
    // The rest depends on this state, so the test stops here if a plug-in is found.
    ASSERT_TRUE(pluginMissing(mic().driver().state())) << "the tests' data home has no plug-in";
    EXPECT_EQ(tile->value(), "Nicht eingerichtet");
    EXPECT_FALSE(tile->active());
    EXPECT_FALSE(tile->hasInputMenu());

    // The first press opens the voice card and the second closes it again. The microphone stays
    // unmuted.
    tile->press();
    EXPECT_EQ(open.open(), PanelCard::voice);
    EXPECT_FALSE(mic().muted());
    tile->press();
    EXPECT_EQ(open.open(), std::nullopt);
}

// Symbol and warning follow the mute flag even without the plug-in, although the value text then
// reads "Nicht eingerichtet". Both are read straight after setMuted(), without a turn of the event
// loop.
TEST_F(MicrophoneTileTest, MutedByHandShowsTheSlashedSymbolOnPanelRed) {
    mic().setMuted(true);
    EXPECT_EQ(tile->symbol(), "mic.slash.fill");
    EXPECT_TRUE(tile->warning());
    // Warning wins over active: the disc is panelRed.
    EXPECT_EQ(TileLook::of(tile->warning(), true).disc, TileLook::Disc::panelRed);
    mic().setMuted(false);
    EXPECT_EQ(tile->symbol(), "mic.fill");
    EXPECT_FALSE(tile->warning());
}

TEST(TileLookTest, WarningWinsOverActive) {
    using Look = TileLook::Look;
    struct Case {
        bool warning;
        bool active;
        Look look;
    };
    const Case cases[] = {
        {true, true, {TileLook::Icon::white, TileLook::Disc::panelRed}},
        {true, false, {TileLook::Icon::white, TileLook::Disc::panelRed}},
        {false, true, {TileLook::Icon::white, TileLook::Disc::accent}},
        {false, false, {TileLook::Icon::primary, TileLook::Disc::faintPrimary}},
    };
    for (const Case& row : cases)
        EXPECT_EQ(TileLook::of(row.warning, row.active), row.look) << row.warning << row.active;
}

TEST_F(MicrophoneTileTest, NoInputReadsKeinMikrofonAndStillOffersTheAutomaticRow) {
    EXPECT_EQ(tile->inputName(), "Kein Mikrofon gefunden");
    EXPECT_EQ(tile->inputLabel(), "Kein Mikrofon gefunden");
    // Stops the test before the [0] below could read from an empty list.
    ASSERT_EQ(tile->inputRows().size(), 1u);
    EXPECT_EQ(tile->inputRows()[0].uid, std::nullopt);
    EXPECT_EQ(tile->inputRows()[0].name, mic().automaticInputLabel());
    EXPECT_TRUE(tile->inputRows()[0].checked);
}

TEST_F(MicrophoneTileTest, ChoosingAnInputWritesTheSettingsAndEmptyIsAutomatic) {
    // The uid is stored although no such input is connected. A stored uid alone is enough to take
    // the check mark off the automatic row.
    tile->chooseInput("alsa_input.usb");
    EXPECT_EQ(mic().settings().inputUID, "alsa_input.usb");
    EXPECT_FALSE(tile->inputRows()[0].checked);
    // The empty string stands for the automatic row and must be stored as nullopt, not as an empty
    // uid.
    tile->chooseInput("");
    EXPECT_EQ(mic().settings().inputUID, std::nullopt);
    EXPECT_TRUE(tile->inputRows()[0].checked);
}

TEST_F(MicrophoneTileTest, SoundSettingsOpenTheSoundTab) {
    int opened = 0;
    // Stands in for the settings window, so the test can count how often it is asked to open.
    model->setOpenSettings([&] { ++opened; });
    tile->openSoundSettings();
    EXPECT_EQ(model->settingsTab(), SettingsTab::sound);
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace tessora
