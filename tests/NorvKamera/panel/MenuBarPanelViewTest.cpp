// The panel's fixtures as the shots render them, read back through UiProbe: their texts, which
// parts show, and sampled pixels (panelRed, the mirror's picture, the crop editor's dimming).
#include <QQuickItem>
#include <QQuickWindow>

#include "NorvKamera/panel/CardLook.h"
#include "NorvKamera/panel/TileLook.h"
#include "support/ui/Fixture.h"
#include "support/ui/UiProbe.h"
#include "support/ui/ViewCatalogue.h"
#include "support/ui/ViewRun.h"

namespace tessora {
namespace {

QString textOf(const test::UiProbe& probe, const char* name) {
    // A missing item gives the marker, while an item without a text gives an empty string, so a
    // failed comparison tells the two apart.
    QQuickItem* item = probe.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<fehlt>");
}

bool shown(const test::UiProbe& probe, const char* name) {
    QQuickItem* item = probe.find(QString::fromLatin1(name));
    // isVisible() is also false when a parent is hidden. A missing item counts as not shown, so
    // EXPECT_FALSE(shown(...)) holds whether the panel hides a part or never creates it.
    return item != nullptr && item->isVisible();
}

TEST(MenuBarPanelViewTest, CameraOffShowsThePrivateStatusOnPanelRed) {
    test::UiProbe probe(QStringLiteral("panel/panel-camera-off.json"));
    // Loading is asserted before anything is looked up, so that a broken fixture ends the test
    // with its own error and not with a row of missing items.
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // toStdString() gives UTF-8, which is what the literals here are compared as, umlauts and
    // German quotation marks included.
    EXPECT_EQ(textOf(probe, "statusTitle").toStdString(), "Privat an");
    const QQuickItem* circle = probe.find(QStringLiteral("statusCircle"));
    ASSERT_NE(circle, nullptr);
    // This reads the item's property and not a drawn pixel, so the colour has to match exactly.
    EXPECT_EQ(circle->property("color").value<QColor>(), QColor(194, 65, 12));
    EXPECT_EQ(probe.root()->property("width").toInt(), 380);
    EXPECT_TRUE(shown(probe, "panelMirror"));
    EXPECT_TRUE(shown(probe, "panelFooter"));
    EXPECT_FALSE(shown(probe, "setupChecklist"));
}

TEST(MenuBarPanelViewTest, TheSetupStateShowsTheChecklistAndTheCaptionOnly) {
    test::UiProbe probe(QStringLiteral("panel/panel-setup.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, "setupChecklistTitle").toStdString(), "In einer Minute fertig");
    EXPECT_TRUE(shown(probe, "setupCaption"));
    EXPECT_FALSE(shown(probe, "uebersetzenAbzeichen"));
    EXPECT_FALSE(shown(probe, "chooseInAppHint"));
    EXPECT_FALSE(shown(probe, "loginItemQuestion"));
}


// A colour within ±2 in each channel.
bool near(QColor a, QColor b) {
    // Alpha is ignored, and an invalid QColor reads as 0, 0, 0.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// The window pixel at (fx, fy) of the item's size, from its top left.
QColor pixelIn(const test::UiProbe& probe, const char* name, double fx, double fy) {
    QQuickItem* item = probe.find(QString::fromLatin1(name));
    // The invalid colour compares like black. The colours expected in this file are all more than
    // 2 levels away from black, so a missing item fails the check instead of passing by chance.
    if (item == nullptr) return {};
    // The point is mapped to the scene because the item may sit deep inside other items, where its
    // own x and y are relative to its parent. For an item 200 wide, fx 0.02 means 4 pixels in from
    // its left edge.
    const QPoint at = item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
    return probe.pixel(at.x(), at.y());
}

// Looks for `name` below `item` only.
QQuickItem* below(QQuickItem* item, const QString& name) {
    // Null passes straight through, so the result of a failed find() can be handed in directly and
    // the caller needs just one check at the end.
    if (item == nullptr) return nullptr;
    for (QQuickItem* child : item->childItems()) {
        // Depth first: a child is checked before its own children, and its whole subtree before
        // the next sibling. Starting at one tile keeps a repeated name such as tileValue from
        // being picked up in another tile.
        if (child->objectName() == name) return child;
        if (QQuickItem* found = below(child, name)) return found;
    }
    return nullptr;
}

// The text of the first Text below `item` that has one.
QString firstTextBelow(QQuickItem* item) {
    if (item == nullptr) return QStringLiteral("<fehlt>");
    for (QQuickItem* child : item->childItems()) {
        // Whatever has a non-empty `text` property counts, whichever type it is. The starting item
        // itself is not looked at.
        const QString text = child->property("text").toString();
        if (!text.isEmpty()) return text;
        const QString found = firstTextBelow(child);
        // The marker doubles as "nothing in this subtree", and the search then goes on with the
        // next sibling.
        if (found != QLatin1String("<fehlt>")) return found;
    }
    return QStringLiteral("<fehlt>");
}

TEST(MenuBarPanelViewTest, TheErrorStateShowsEveryProblemAtOnce) {
    test::UiProbe probe(QStringLiteral("panel/panel-error.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(textOf(probe, "statusTitle").toStdString(), "Kamera-Problem");
    EXPECT_FALSE(textOf(probe, "statusDetail").isEmpty());
    EXPECT_EQ(probe.find(QStringLiteral("statusSymbol"))->property("name").toString().toStdString(),
              "exclamationmark.triangle.fill");
    // The capture finds no daemon: the microphone has a problem.
    QQuickItem* microphoneValue =
        below(probe.find(QStringLiteral("microphoneTile")), QStringLiteral("tileValue"));
    // Asserted before use, because below() gives null both when the tile is missing and when the
    // value is missing inside it.
    ASSERT_NE(microphoneValue, nullptr);
    EXPECT_EQ(microphoneValue->property("text").toString().toStdString(), "Problem");
    // A row is named "bypass_" followed by the program's identifier, so each program's row can be
    // found by itself.
    EXPECT_TRUE(shown(probe, "bypass_us.zoom.xos"));
    // The install the fixture asked for found no plug-in in the app.
    EXPECT_TRUE(shown(probe, "voiceError"));
    EXPECT_EQ(firstTextBelow(probe.find(QStringLiteral("voiceError"))).toStdString(),
              "Das Plug-in fehlt im App-Paket.");
}

// The fixture's microphone keys reach the tile through the pipeline's own objects.
TEST(MenuBarPanelViewTest, TheMicrophoneKeysReachTheTile) {
    struct Case {
        const char* name;
        const char* model;
        const char* value;
    };
    // INPUT: one real microphone.
    const QByteArray input =
        R"(, "inputs": [{"uid": "alsa_input.pci-0000_00_1f.3.analog-stereo", )"
        R"("name": "Eingebautes Mikrofon"}])";
    // INPUT stands at the end of the microphone object and its text begins with a comma, so after
    // the replacement "inputs" is one more key there. The cases without INPUT keep a microphone
    // with no inputs listed.
    const Case cases[] = {
        {"noPlugin", R"({"microphone": {"driver": "missingInApp"}})", "Nicht eingerichtet"},
        {"installed", R"({"microphone": {"driver": "installed"}})", "Bereit"},
        {"usedWithoutInput", R"({"microphone": {"status": "noInput"}})", "Problem"},
        // No daemon in a shot: the capture a program's recording starts fails.
        {"usedThroughTessora", R"({"microphone": {"viaTessora": ["us.zoom.xos"]INPUT}})",
         "Problem"},
        {"mutedByHand", R"({"microphone": {"muted": true, "status": "mutedByHand"INPUT}})",
         "Stumm"},
        {"mutedByPrivacy",
         R"({"state": {"privacy": "black"}, "microphone": {"status": "muted"INPUT}})",
         "Stumm (Privat-Knopf)"},
    };
    for (const Case& c : cases) {
        // Two cases expect the same "Problem" for different reasons, so the trace is what tells
        // them apart when one fails.
        SCOPED_TRACE(c.name);
        QByteArray model(c.model);
        // Where the placeholder does not occur, replace() leaves the model as it is.
        model.replace("INPUT", input);
        // Only the model differs between cases, so the fixture around it is put together here and
        // no file is read.
        test::UiProbe probe =
            test::UiProbe::fromJson(R"({"view": "MenuBarPanel", "model": )" + model + "}");
        ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
        QQuickItem* value =
            below(probe.find(QStringLiteral("microphoneTile")), QStringLiteral("tileValue"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->property("text").toString().toStdString(), c.value);
    }
}

TEST(MenuBarPanelViewTest, TwoProgramsBypassingGiveTwoOrangeRows) {
    test::UiProbe probe(QStringLiteral("panel/panel-bypass-two.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // The symbol's colour is the row's tint at full strength, so it serves as the top colour in
    // the mix below.
    const QColor orange = CardLook().bypassSymbolColor(false);
    for (const char* row : {"bypass_us.zoom.xos", "bypass_com.microsoft.teams"}) {
        ASSERT_TRUE(shown(probe, row)) << row;
        EXPECT_EQ(probe.find(QLatin1String(row))->property("color").value<QColor>(),
                  CardLook().bypassColor(false))
            << row;
        // Right of the texts, the row's orange at 12 % over the panel's background.
        QQuickItem* item = probe.find(QLatin1String(row));
        const QPoint inside =
            item->mapToScene(QPointF(item->width() - 3, item->height() / 2)).toPoint();
        // `inside` lies 3 pixels left of the row's right edge, so 6 further right is 3 pixels
        // beyond it, on the bare panel at the same height. Measuring the background there keeps
        // its colour out of the test.
        const QColor under = probe.pixel(inside.x() + 6, inside.y());
        const QColor seen = probe.pixel(inside.x(), inside.y());
        // Plain source-over blending for one channel: a tint of 200 over a background of 250 gives
        // 24 + 220 = 244.
        const auto mix = [](int top, int bottom) { return qRound(0.12 * top + 0.88 * bottom); };
        const QColor expected(mix(orange.red(), under.red()), mix(orange.green(), under.green()),
                              mix(orange.blue(), under.blue()));
        // Two rounded steps, the drawing and the mix, can differ by a level, so the comparison
        // goes through near().
        EXPECT_TRUE(near(seen, expected)) << row << " " << seen.name().toStdString() << " "
                                          << expected.name().toStdString();
    }
    QQuickItem* microphoneValue =
        below(probe.find(QStringLiteral("microphoneTile")), QStringLiteral("tileValue"));
    ASSERT_NE(microphoneValue, nullptr);
    // Programs that go around the virtual microphone do not make it faulty, so the tile still
    // reports it as ready.
    EXPECT_EQ(microphoneValue->property("text").toString().toStdString(), "Bereit");
}

TEST(MenuBarPanelViewTest, EachStateShowsItsTexts) {
    struct Case {
        const char* fixture;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"panel-camera-off", "privacyTitle", "Privat an"},
        {"panel-camera-off", "privacyExplanation", "Die anderen sehen ein schwarzes Bild."},
        {"panel-camera-off", "privacyBadgeText", "Kamera aus"},
        {"panel-private-away", "privacyBadgeText", "Schild"},
        {"panel-live-frozen", "privacyExplanation",
         "Ein Klick, und die anderen sehen „Standbild“."},
        {"panel-clip-recording", "clipStatus", "Aufnahme 0:10 von 1:00"},
        {"panel-clip-saved", "clipStatus", "Clip 1:00 gespeichert"},
        {"panel-interpreter-running", "uebersetzenAbzeichenAI", "AI"},
        {"panel-interpreter-running", "uebersetzenAbzeichenText", "Übersetzung"},
        {"panel-card-framing-manual", "centerOnFace", "Auf Gesicht zentrieren"},
        {"panel-card-voice-not-installed", "voiceExplanation",
         "Für Stimmen richtet Tessora beim ersten Mal das Mikrofon ein."},
    };
    for (const Case& c : cases) {
        // Each row loads its fixture afresh, even when several rows share one, so no state carries
        // over between them.
        test::UiProbe probe(QStringLiteral("panel/%1.json").arg(QLatin1String(c.fixture)));
        ASSERT_TRUE(probe.loaded()) << c.fixture << ": " << probe.error().toStdString();
        // textOf() also reads hidden items, so being visible is checked separately.
        EXPECT_TRUE(shown(probe, c.name)) << c.fixture << " " << c.name;
        EXPECT_EQ(textOf(probe, c.name).toStdString(), c.text) << c.fixture;
    }
}

TEST(MenuBarPanelViewTest, ThePrivateCardIsPanelRed) {
    test::UiProbe probe(QStringLiteral("panel/panel-camera-off.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // Beside the icon disc, away from the rounded corners and the texts.
    EXPECT_TRUE(near(pixelIn(probe, "privacyCard", 0.02, 0.5), QColor(194, 65, 12)))
        << pixelIn(probe, "privacyCard", 0.02, 0.5).name().toStdString();
    // The chips by mode: live, frozen, away, black.
    QQuickItem* chip = probe.find(QStringLiteral("privacyChip_3"));
    // Counted from 0 in that order, chip 3 is black. Its background is an item held in a property,
    // so the colour is read from that item and not from the chip.
    ASSERT_NE(chip, nullptr);
    auto* background = chip->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    // Chosen while private: panelRed.
    EXPECT_EQ(background->property("color").value<QColor>(), QColor(194, 65, 12));
}

TEST(MenuBarPanelViewTest, TheLiveMirrorShowsTheTestFrame) {
    test::UiProbe probe(QStringLiteral("panel/panel-live.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // The test does not fix whether the mirror is flipped. It asks the picture and then swaps the
    // expected sides, so it holds either way.
    const bool flipped =
        probe.find(QStringLiteral("panelMirrorPicture"))->property("flipped").toBool();
    // The frame's bars: light grey on the left, near black on the right.
    const QColor left = pixelIn(probe, "panelMirrorPicture", 1.0 / 16, 0.5);
    const QColor right = pixelIn(probe, "panelMirrorPicture", 15.0 / 16, 0.5);
    // Flipped, the frame's left edge appears on the picture's right, so the grey is looked for
    // there.
    EXPECT_TRUE(near(flipped ? right : left, QColor(0xc0, 0xc0, 0xc0)))
        << left.name().toStdString();
    EXPECT_TRUE(near(flipped ? left : right, QColor(0x10, 0x10, 0x10)))
        << right.name().toStdString();
}

TEST(MenuBarPanelViewTest, TheRunningInterpreterShowsItsBadgeAndAnAccentTile) {
    test::UiProbe probe(QStringLiteral("panel/panel-interpreter-running.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_TRUE(shown(probe, "uebersetzenAbzeichen"));
    QQuickItem* disc =
        below(probe.find(QStringLiteral("uebersetzenTile")), QStringLiteral("tileDisc"));
    // The disc is looked up below its own tile, and the expected colour comes from TileLook: the
    // test is about the tile being in the active state, not about one fixed colour.
    ASSERT_NE(disc, nullptr);
    // The light scheme's accent, as an active tile's disc.
    EXPECT_EQ(disc->property("color").value<QColor>(),
              TileLook::discColor(TileLook::of(false, true), false));
}

TEST(MenuBarPanelViewTest, FramingOffShowsTheKindPickerAlone) {
    test::UiProbe probe(QStringLiteral("panel/panel-card-framing-off.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_TRUE(shown(probe, "framingKindPicker"));
    // The manual parts belong to manual framing. They may be hidden or not created at all, and
    // both pass.
    EXPECT_FALSE(shown(probe, "manualHint"));
    EXPECT_FALSE(shown(probe, "centerOnFace"));
}

TEST(MenuBarPanelViewTest, TwoCamerasOfOneNameGiveTwoRowsAndOneCheck) {
    test::UiProbe probe(QStringLiteral("panel/panel-card-camera.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* first = probe.find(QStringLiteral("cameraRow_0"));
    QQuickItem* second = probe.find(QStringLiteral("cameraRow_1"));
    ASSERT_TRUE(first && second);
    // A row without a check item counts as unchecked, the same as a row whose check is hidden.
    const auto checked = [](QQuickItem* row) {
        QQuickItem* check = below(row, QStringLiteral("cameraCheck"));
        return check != nullptr && check->isVisible();
    };
    // Different answers mean that exactly one row is checked, whichever it is. A choice matched by
    // name would tick both, and true against true fails here, as does false against false when
    // none is ticked.
    EXPECT_NE(checked(first), checked(second));
}

TEST(MenuBarPanelViewTest, TheSavedClipOffersItsFolder) {
    test::UiProbe probe(QStringLiteral("panel/panel-clip-saved.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_TRUE(shown(probe, "clipFolder"));
}

TEST(MenuBarPanelViewTest, TheRecordingClipCardIsPanelRed) {
    test::UiProbe probe(QStringLiteral("panel/panel-clip-recording.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // Two percent in from the left at half height is the same spot as on the private card, where
    // the card's own fill shows.
    EXPECT_TRUE(near(pixelIn(probe, "clipCard", 0.02, 0.5), QColor(194, 65, 12)))
        << pixelIn(probe, "clipCard", 0.02, 0.5).name().toStdString();
}

TEST(MirrorViewsTest, TheMirrorWindowShowsTheFrameAt320By180) {
    test::UiProbe probe(QStringLiteral("panel/mirror-window.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(probe.window()->size(), QSize(320, 180));
    // The middle of the frame's bars, mirrored or not: green or magenta.
    const QColor middle = pixelIn(probe, "mirrorWindowPicture", 0.45, 0.5);
    EXPECT_TRUE(near(middle, QColor(0, 0xc0, 0)) || near(middle, QColor(0xc0, 0, 0xc0)))
        << middle.name().toStdString();
}

TEST(MirrorViewsTest, TheCropEditorWithoutAPictureSaysSo) {
    test::UiProbe probe(QStringLiteral("panel/crop-editor-empty.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_TRUE(shown(probe, "noCameraPicture"));
    EXPECT_EQ(textOf(probe, "noCameraPicture").toStdString(), "Kein Kamerabild");
}

TEST(MirrorViewsTest, TheCropEditorDimsWhatLiesOutsideTheCrop) {
    test::UiProbe probe(QStringLiteral("panel/crop-editor.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // The notice belongs to the empty editor and must be gone once a picture is there.
    EXPECT_FALSE(shown(probe, "noCameraPicture"));
    // The frame's first bar (0xc0 grey) lies left of the crop [160, 480) of 640.
    const QColor outside = pixelIn(probe, "cropOverlay", 40.0 / 640, 0.5);
    EXPECT_TRUE(near(outside, QColor(86, 86, 86))) << outside.name().toStdString();
    // Inside the crop the picture is as it is: the third bar (0x00c0c0).
    const QColor inside = pixelIn(probe, "cropOverlay", 200.0 / 640, 0.7);
    EXPECT_TRUE(near(inside, QColor(0, 0xc0, 0xc0))) << inside.name().toStdString();
}

// The binder reaches each state through the model; what it cannot reach ends the load with the
// key's path, as shot's exit 1 reports it.
TEST(PanelShotFixtureTest, WhatTheModelCannotReachFailsWithItsKey) {
    struct Case {
        const char* model;
        const char* path;
    };
    // Each model breaks at one key, and `path` spells that key out from "model" down, nested
    // objects included: a wrong kind of clip is reported as model.state.clip.kind and not just as
    // model.state.
    const Case cases[] = {
        {R"({"state": {"interpreter": "entwickler"}})", "model.state.interpreter"},
        {R"({"state": {"interpreter": "unterwegs"}})", "model.state.interpreter"},
        {R"({"state": {"clip": {"kind": "pausiert"}}})", "model.state.clip.kind"},
        {R"({"state": {"figureActive": true}})", "model.state.figureActive"},
        {R"({"state": {"stats": {"face": [1, 2]}}})", "model.state.stats.face"},
        {R"({"frame": "../farbbalken.png"})", "model.frame"},
        {R"({"frame": "fehlt.png"})", "model.frame"},
        {R"({"microphone": {"driver": "outdated"}})", "model.microphone.driver"},
        {R"({"microphone": {"status": "running"}})", "model.microphone.status"},
        // A program recording through the virtual microphone starts a capture.
        {R"({"microphone": {"status": "idle", "viaTessora": ["us.zoom.xos"]}})",
         "model.microphone.status"},
        {R"({"microphone": {"driver": "missingInApp", "viaTessora": ["us.zoom.xos"]}})",
         "model.microphone.viaTessora"},
        {R"({"microphone": {"bypassing": [{"app": "us.zoom.xos", "device": "USB"}]}})",
         "model.microphone.bypassing"},
    };
    // One host serves all the cases, so a load that fails must leave it usable for the next one.
    platform::QmlHost& host = test::UiProbe::host();
    for (const Case& c : cases) {
        const auto fixture = test::Fixture::parse(
            QByteArray(R"({"view": "MenuBarPanel", "model": )") + c.model + "}");
        // Parsing has to succeed, which shows that the refusal comes later, from binding the
        // model. It also guards the std::get below, which throws on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<test::Fixture>(fixture)) << c.model;
        const auto run =
            test::ViewRun::load(host, test::ViewCatalogue::all(), std::get<test::Fixture>(fixture));
        // get_if gives null when the load went through, so a key that was wrongly accepted fails
        // at the next line with its model printed.
        const auto* error = std::get_if<test::ViewRun::Error>(&run);
        ASSERT_NE(error, nullptr) << c.model;
        EXPECT_EQ(error->kind, test::ViewRun::Error::Kind::fixture) << c.model;
        // Only the start of the message is fixed. What follows the key's path may be reworded
        // without touching this table.
        EXPECT_TRUE(error->message.startsWith(QLatin1String(c.path)))
            << c.model << ": " << error->message.toStdString();
    }
}

}  // namespace
}  // namespace tessora
