// The mirror's background menu and the background files over the real model: the menu's check
// marks, the kind choices, a scripted file picker for pictures and videos, the video probe.
#include "NorvKamera/panel/MirrorContextMenu.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTest>

#include "NorvKamera/backgrounds/AwaySign.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/panel/PanelFixture.h"
#include "platform/ui/ScriptedFilePicker.h"

namespace tessora {
namespace {

using Entry = MirrorContextMenu::Entry;

class MirrorContextMenuTest : public test::PanelFixture {
protected:
    // Each test calls this first, since the constructor builds no model. The scripted picker has
    // to be among the parts before they are moved into makeModel(). Opening the settings just
    // raises a counter.
    AppModel& make() {
        AppModel::Bauteile teile = bauteile();
        teile.filePicker = picker;
        makeModel(std::move(teile));
        model->setOpenSettings([this] { ++settingsOpened; });
        return *model;
    }

    // Changes a copy and hands the whole profile back, so the model sees one change. The
    // backdrop's videos and kept picture stay as they were.
    void setBackground(bool on, Backdrop::Fill fill) {
        Profile profile = model->activeProfile();
        profile.backgroundOn = on;
        profile.backdrop.fill = std::move(fill);
        model->setActiveProfile(std::move(profile));
    }

    // Titles of the checked items.
    std::vector<QString> checked() const {
        std::vector<QString> titles;
        // Builds the menu afresh from the model on each call and looks at the top level alone, so
        // a check mark inside the settings submenu would not be found here.
        for (const Entry& entry : MirrorContextMenu::menu(*model))
            if (entry.checked) titles.push_back(entry.title);
        return titles;
    }

    // Lies beside the videos folder and not inside it, like a file the user picked from somewhere
    // else. It can be called repeatedly, because creating an existing folder is no error.
    std::filesystem::path scratch() const {
        const auto folder = std::filesystem::path(videosFolder()).parent_path() / "picked";
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Makes a media file with ffmpeg from a lavfi source.
    std::filesystem::path media(const std::string& name, const QString& source) {
        const auto file = scratch() / name;
        QProcess ffmpeg;
        // Makes one second of media and overwrites an older file. ffmpeg picks the container from
        // the file's extension, so the caller's name decides between a video and an .m4a.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                      QStringLiteral("-t"), QStringLiteral("1"),
                      QString::fromStdString(file.string())});
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. If ffmpeg is
        // missing or fails, the test is marked as failed but still gets the path.
        EXPECT_TRUE(ffmpeg.waitForFinished(60'000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return file;
    }

    // The videos are probed asynchronously, so this runs the event loop until the callback comes,
    // for at most 60 seconds. A timeout ends this helper but not the calling test, whose own
    // checks then run on.
    void addVideos(const QStringList& paths) {
        bool done = false;
        MirrorContextMenu::addBackgroundVideos(*model, paths, true, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60'000));
    }

    // Shared with the model, so a test can script answers and read the requests after the model
    // has been built.
    std::shared_ptr<platform::ScriptedFilePicker> picker =
        std::make_shared<platform::ScriptedFilePicker>();
    int settingsOpened = 0;
};

TEST_F(MirrorContextMenuTest, MenuListsTheBackgroundChoicesAndEveryTab) {
    make();
    const std::vector<Entry> menu = MirrorContextMenu::menu(*model);
    // A header, five choices, a separator, three actions, a separator and the submenu: 1 + 5 + 1 +
    // 3 + 1 + 1 = 12. ASSERT protects the fixed indices below.
    ASSERT_EQ(menu.size(), 12u);
    EXPECT_EQ(menu[0].kind, Entry::Kind::header);
    EXPECT_EQ(menu[0].title, QStringLiteral("Hintergrund"));
    const QString titles[] = {QStringLiteral("Aus"), QStringLiteral("Verlauf"),
                              QStringLiteral("Farbe"), QStringLiteral("Eigenes Bild"),
                              QStringLiteral("Video")};
    // The choices start after the header, so "Aus" is at index 1 and "Video" at index 5.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(menu[1 + i].title, titles[i]);
    EXPECT_EQ(menu[6].kind, Entry::Kind::separator);
    EXPECT_EQ(menu[7].title, QStringLiteral("Videos hinzufügen …"));
    EXPECT_EQ(menu[8].title, QStringLiteral("Bild wählen …"));
    EXPECT_EQ(menu[9].title, QStringLiteral("Hintergrund bearbeiten …"));
    EXPECT_EQ(menu[10].kind, Entry::Kind::separator);
    const Entry& settings = menu[11];
    EXPECT_EQ(settings.kind, Entry::Kind::submenu);
    ASSERT_EQ(settings.entries.size(), 8u);
    EXPECT_EQ(settings.entries[2].title, QStringLiteral("Hintergrund"));
    EXPECT_EQ(settings.entries[2].symbol, QStringLiteral("person.and.background.dotted"));
    // A tab is a place to go and not a state, so none has a check mark, but each must have a
    // symbol.
    for (const Entry& tab : settings.entries) {
        EXPECT_FALSE(tab.checked);
        EXPECT_FALSE(tab.symbol.isEmpty()) << tab.title.toStdString();
    }
}

TEST_F(MirrorContextMenuTest, CheckMarksFollowTheActiveProfile) {
    make();
    const auto colour = AwaySign::farbAuswahl().front().fill;
    struct Case {
        const char* name;
        bool on;
        Backdrop::Fill fill;
        QString checked;
    };
    // The first two rows share the same colour and differ in the switch: off must check "Aus" and
    // leave "Farbe" unchecked.
    const Case cases[] = {
        {"off, whatever the fill", false, colour, QStringLiteral("Aus")},
        {"on with a colour", true, colour, QStringLiteral("Farbe")},
        {"on with a gradient", true, Backdrop::defaultFill(), QStringLiteral("Verlauf")},
        {"on with a picture", true, Backdrop::Fill::image("a.jpg"), QStringLiteral("Eigenes Bild")},
        {"on with video", true, Backdrop::Fill::video(), QStringLiteral("Video")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBackground(c.on, c.fill);
        // Comparing the whole list also fails when a second item is checked.
        EXPECT_EQ(checked(), std::vector<QString>{c.checked});
    }
}

TEST_F(MirrorContextMenuTest, ChoosingAKindSetsTheFillAndSwitchesOn) {
    make();
    const auto gradient = Backdrop::verlaeufe().front().fill;
    const auto colour = AwaySign::farbAuswahl().front().fill;
    // The path is made up. A video in the list is enough for the choice to succeed without asking
    // for a file.
    const Backdrop::Video video{base::Uuid::random(), "/elsewhere/clip.mp4", std::nullopt};
    struct Case {
        const char* name;
        Backdrop before;
        Backdrop::Kind kind;
        Backdrop::Fill fill;
        // The picture name that must be remembered after the choice, or nullopt if there is none
        // to remember.
        std::optional<std::string> kept;
    };
    Backdrop picture;
    picture.fill = Backdrop::Fill::image("bild.jpg");
    picture.videos = {video};
    Backdrop keptPicture;
    keptPicture.fill = colour;
    keptPicture.keptImage = "bild.jpg";
    Backdrop gradientWithVideo;
    gradientWithVideo.fill = gradient;
    gradientWithVideo.videos = {video};
    // The picture's name moves between two places. Leaving a picture puts "bild.jpg" into
    // keptImage, and choosing the picture kind takes it back into the fill and empties keptImage.
    // Leaving a gradient or a colour remembers nothing. Where a colour is newly chosen, it is the
    // first of the colour selection.
    const Case cases[] = {
        {"the kept picture comes back", keptPicture, Backdrop::Kind::image,
         Backdrop::Fill::image("bild.jpg"), std::nullopt},
        {"picture to video keeps the picture", picture, Backdrop::Kind::video,
         Backdrop::Fill::video(), "bild.jpg"},
        {"gradient to video keeps nothing", gradientWithVideo, Backdrop::Kind::video,
         Backdrop::Fill::video(), std::nullopt},
        {"picture to colour keeps the picture", picture, Backdrop::Kind::color, colour,
         "bild.jpg"},
        {"the kind shown only switches on", gradientWithVideo, Backdrop::Kind::gradient, gradient,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = model->activeProfile();
        // Starts switched off, so that backgroundOn afterwards proves the choice itself switched
        // it on.
        profile.backgroundOn = false;
        profile.backdrop = c.before;
        model->setActiveProfile(profile);
        MirrorContextMenu::chooseBackgroundKind(c.kind, *model);
        const Profile after = model->activeProfile();
        EXPECT_TRUE(after.backgroundOn);
        EXPECT_EQ(after.backdrop.fill, c.fill);
        EXPECT_EQ(after.backdrop.keptImage, c.kept);
    }
    // No row had to ask for a file: the picture, the video or a default fill was at hand each
    // time.
    EXPECT_EQ(settingsOpened, 0);
}

TEST_F(MirrorContextMenuTest, AMissingPictureOrVideoOpensTheSettingsThenThePicker) {
    make();
    // A gradient with neither a kept picture nor a video, so both kinds below have nothing to
    // show.
    setBackground(false, Backdrop::defaultFill());
    struct Case {
        Backdrop::Kind kind;
        QString title;
        bool multiple;
    };
    const Case cases[] = {
        {Backdrop::Kind::image, QStringLiteral("Bild für den Hintergrund"), false},
        {Backdrop::Kind::video, QStringLiteral("Videos für den Hintergrund"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The picker and the counter live on through both rows, so each row compares with the
        // numbers it started from.
        const auto asked = picker->requests().size();
        const int opened = settingsOpened;
        // Put back for each row. Otherwise the second would find the background tab still selected
        // from the first.
        model->setSettingsTab(SettingsTab::general);
        MirrorContextMenu::chooseBackgroundKind(c.kind, *model);
        EXPECT_EQ(model->settingsTab(), SettingsTab::background);
        EXPECT_EQ(settingsOpened, opened + 1);
        // The picker comes on the next turn, after the settings window.
        EXPECT_EQ(picker->requests().size(), asked);
        // Lets the queued picker request run. No answer is scripted, which the checks below treat
        // as a cancelled dialog.
        turn();
        ASSERT_EQ(picker->requests().size(), asked + 1);
        EXPECT_EQ(picker->requests().back().title, c.title);
        EXPECT_EQ(picker->requests().back().multiple, c.multiple);
        // Cancelled: nothing changes, the background stays off.
        EXPECT_FALSE(model->activeProfile().backgroundOn);
        EXPECT_EQ(model->activeProfile().backdrop.fill, Backdrop::defaultFill());
    }
}

TEST_F(MirrorContextMenuTest, PickerFiltersOfferQtsPicturesAndEveryVideoType) {
    make();
    (void)MirrorContextMenu::pickBackgroundFiles(Backdrop::Kind::image, *picker);
    (void)MirrorContextMenu::pickBackgroundFiles(Backdrop::Kind::video, *picker);
    // The two calls above ask in a fixed order, pictures first, and the indices below rely on it.
    ASSERT_EQ(picker->requests().size(), 2u);
    const QString pictures = picker->requests()[0].nameFilters.join(QLatin1Char(';'));
    const QString videos = picker->requests()[1].nameFilters.join(QLatin1Char(';'));
    EXPECT_TRUE(pictures.contains(QStringLiteral("*.jpg"))) << pictures.toStdString();
    EXPECT_TRUE(pictures.contains(QStringLiteral("*.png")));
    EXPECT_TRUE(videos.contains(QStringLiteral("*.mp4"))) << videos.toStdString();
    EXPECT_TRUE(videos.contains(QStringLiteral("*.webm")));
    // An .m4a uses the same container family as .mp4 but holds sound alone, so it must not be
    // offered as a video.
    EXPECT_FALSE(videos.contains(QStringLiteral("*.m4a")));
}

TEST_F(MirrorContextMenuTest, ALargePictureBecomesAJpegOfAtMost1920) {
    make();
    // An old error, there to show that a successful import clears it.
    model->setBackdropImportError("alt");
    const auto source = scratch() / "gross.jpg";
    // Scaled to a width of 1920, the height becomes 3000 × 1920 / 4000 = 1440, which keeps the 4:3
    // shape.
    QImage large(4000, 3000, QImage::Format_RGB32);
    large.fill(QColor(30, 120, 200));
    ASSERT_TRUE(large.save(QString::fromStdString(source.string()), "JPEG"));
    // The answer must be scripted before the trigger, because the picker is asked during the turn
    // that follows.
    picker->answerOpen({QString::fromStdString(source.string())});
    MirrorContextMenu::trigger(*model, QStringLiteral("pick:image"));
    turn();
    const Profile profile = model->activeProfile();
    // imageName() is null when the fill is no picture, so this must hold before the next line
    // dereferences it.
    ASSERT_NE(profile.backdrop.fill.imageName(), nullptr);
    const std::string name = *profile.backdrop.fill.imageName();
    EXPECT_TRUE(name.ends_with(".jpg")) << name;
    EXPECT_TRUE(profile.backgroundOn);
    EXPECT_FALSE(model->backdropImportError());
    const auto stored = *applicationSupportURL("Hintergründe") / name;
    QProcess identify;
    // ImageMagick reads the stored file independently of Qt and prints its real format, width and
    // height. The extension alone would not prove that it is a JPEG.
    identify.start(QStringLiteral("identify"),
                   {QStringLiteral("-format"), QStringLiteral("%m %w %h"),
                    QString::fromStdString(stored.string())});
    ASSERT_TRUE(identify.waitForFinished(30'000));
    EXPECT_EQ(identify.readAllStandardOutput().trimmed().toStdString(), "JPEG 1920 1440");
}

TEST_F(MirrorContextMenuTest, AnUnreadablePictureSetsTheImportErrorAndChangesNothing) {
    make();
    const auto source = scratch() / "kaputt.jpg";
    // The name passes as a picture but the content does not, so the failure comes from reading the
    // file and not from its extension.
    std::ofstream(source) << "no picture";
    const Profile before = model->activeProfile();
    picker->answerOpen({QString::fromStdString(source.string())});
    (void)MirrorContextMenu::chooseBackgroundImage(true, *model, *picker);
    EXPECT_EQ(model->backdropImportError(), "Das Bild ließ sich nicht öffnen.");
    // Compares the whole profile, so neither the fill nor the switch may have changed.
    EXPECT_EQ(model->activeProfile(), before);
}

TEST_F(MirrorContextMenuTest, OnlyPlayableVideosAreAdded) {
    make();
    const auto first = media("eins.mp4", QStringLiteral("testsrc=size=320x240:rate=25"));
    const auto second = media("zwei.mp4", QStringLiteral("testsrc=size=320x240:rate=25"));
    // Sound without a video track: a valid media file that must still be refused as a background.
    const auto audio = media("ton.m4a", QStringLiteral("sine"));
    // Starts with a picture and switched off, so that adding videos has to change the fill,
    // remember the picture and switch the background on.
    setBackground(false, Backdrop::Fill::image("bild.jpg"));
    // The sound file stands between the two videos: it must not stop the one after it, and the
    // others must keep their order.
    addVideos({QString::fromStdString(first.string()), QString::fromStdString(audio.string()),
               QString::fromStdString(second.string())});
    const Profile profile = model->activeProfile();
    ASSERT_EQ(profile.backdrop.videos.size(), 2u);
    EXPECT_EQ(profile.backdrop.videos[0].path, first.string());
    EXPECT_EQ(profile.backdrop.videos[1].path, second.string());
    EXPECT_FALSE(profile.backdrop.videos[0].bookmark);
    EXPECT_TRUE(profile.backdrop.fill.isVideo());
    EXPECT_EQ(profile.backdrop.keptImage, "bild.jpg");
    EXPECT_TRUE(profile.backgroundOn);
    EXPECT_EQ(model->backdropVideoError(), "Nicht jedes Video ließ sich abspielen.");

    // None playable: the error, nothing else.
    addVideos({QString::fromStdString(audio.string())});
    // The two videos from before are still there: a refused file neither adds an entry nor clears
    // the list.
    EXPECT_EQ(model->activeProfile().backdrop.videos.size(), 2u);
    EXPECT_EQ(model->backdropVideoError(), "Nicht jedes Video ließ sich abspielen.");
    // All playable: the error goes.
    addVideos({QString::fromStdString(first.string())});
    EXPECT_FALSE(model->backdropVideoError());
}

// Opening a FIFO for reading blocks until a writer comes: the probe must not open one.
TEST_F(MirrorContextMenuTest, AFifoOrADeviceIsNotPlayableAndReturnsAtOnce) {
    make();
    const auto fifo = scratch() / "fifo.mp4";
    // The owner may read and write it, so missing permissions cannot be the reason for the
    // refusal.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(MirrorContextMenu::isPlayableVideo(fifo));
    EXPECT_FALSE(MirrorContextMenu::isPlayableVideo("/dev/null"));
    // A missing file and a folder must give a plain false as well, without throwing.
    EXPECT_FALSE(MirrorContextMenu::isPlayableVideo(scratch() / "missing.mp4"));
    EXPECT_FALSE(MirrorContextMenu::isPlayableVideo(scratch()));
}

// The clean-up after a background change deletes unused pictures in "Hintergründe"; a picked
// video lives in the user's own folder and must survive it.
TEST_F(MirrorContextMenuTest, RemovingAPickedVideoNeverDeletesItsFile) {
    make();
    const auto video = media("eigenes.mp4", QStringLiteral("testsrc=size=320x240:rate=25"));
    addVideos({QString::fromStdString(video.string())});
    ASSERT_EQ(model->activeProfile().backdrop.videos.size(), 1u);
    // Switches away from the video first, so that after the list is cleared nothing in the profile
    // refers to the file any more.
    MirrorContextMenu::chooseBackgroundKind(Backdrop::Kind::gradient, *model);
    Backdrop without = model->activeProfile().backdrop;
    without.videos.clear();
    model->setBackdrop(without);
    EXPECT_TRUE(model->activeProfile().backdrop.videos.empty());
    EXPECT_TRUE(std::filesystem::exists(video));
}

TEST_F(MirrorContextMenuTest, MenuActionsReachTheModel) {
    make();
    setBackground(true, Backdrop::defaultFill());
    MirrorContextMenu::trigger(*model, QStringLiteral("off"));
    EXPECT_FALSE(model->activeProfile().backgroundOn);
    MirrorContextMenu::trigger(*model, QStringLiteral("tab:sound"));
    EXPECT_EQ(model->settingsTab(), SettingsTab::sound);
    MirrorContextMenu::trigger(*model, QStringLiteral("edit"));
    EXPECT_EQ(model->settingsTab(), SettingsTab::background);
    // "tab:sound" and "edit" each open the settings once; "off" does not.
    EXPECT_EQ(settingsOpened, 2);
    // The number after "kind:" selects the backdrop kind, and 1 is the colour. Choosing it also
    // switches the background on again after "off" above.
    MirrorContextMenu::trigger(*model, QStringLiteral("kind:1"));
    EXPECT_EQ(model->activeProfile().backdrop.fill.kind(), Backdrop::Kind::color);
    EXPECT_TRUE(model->activeProfile().backgroundOn);
    // Unknown actions do nothing.
    const Profile before = model->activeProfile();
    // A number outside the kinds and a tab name that does not exist must both leave the profile as
    // it was.
    MirrorContextMenu::trigger(*model, QStringLiteral("kind:9"));
    MirrorContextMenu::trigger(*model, QStringLiteral("tab:../x"));
    EXPECT_EQ(model->activeProfile(), before);
}

}  // namespace
}  // namespace tessora
