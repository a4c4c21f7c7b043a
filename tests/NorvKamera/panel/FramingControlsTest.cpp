// The framing card over a real model: the kind picker's reading and writing, the zoom segments
// of automatic framing, the manual hint and the centring on the last face.

#include "NorvKamera/panel/FramingControls.h"

#include <gtest/gtest.h>

#include <memory>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "PanelFixture.h"

namespace tessora {
namespace {

using Kind = FramingControls::Kind;

class FramingControlsTest : public test::PanelFixture {
protected:
    FramingControlsTest() { makeModel(); }
    // The controls were built on *model, which belongs to the base fixture, so they are released
    // while it still exists.
    ~FramingControlsTest() override { controls.reset(); }

    // Call this once per test: each call adds another connection to the same model, and a second
    // one would make `writes` count double.
    FramingControls& make(QString hint = "Ziehen verschiebt.") {
        controls = std::make_unique<FramingControls>(*model, std::move(hint));
        // The counter listens to the model and not to the controls, so changes made by the test
        // itself count too. Tests that read it set it to zero right before the step they measure.
        QObject::connect(model.get(), &AppModel::settingsChanged, [this] { ++writes; });
        return *controls;
    }
    // Replaces the framing alone and writes the whole profile back. The remembered autoZoom and
    // manualFrame stay as they were, so tests that need them set them separately.
    void setFraming(const FramingMode& framing) {
        Profile profile = model->activeProfile();
        profile.framing = framing;
        model->setActiveProfile(profile);
    }
    FramingMode framing() const { return model->activeProfile().framing; }

    std::unique_ptr<FramingControls> controls;
    int writes = 0;
};

TEST_F(FramingControlsTest, WhatShowsForEachFraming) {
    make();
    struct Case {
        const char* name;
        FramingMode framing;
        Kind kind;
        bool zoom;
        bool manual;
        bool hint;
    };
    const Case cases[] = {
        {"off: only the picker", FramingMode::off(), Kind::off, false, false, false},
        {"automatic: the zoom segments", FramingMode::automatic(ZoomLevel::wide), Kind::automatic,
         true, false, false},
        {"manual: hint and button", FramingMode::manual({2, {0.4, 0.5}}), Kind::manual, false,
         true, true},
    };
    // One set of controls goes through all the rows, so each row also checks that the parts of the
    // row before it have gone.
    for (const Case& row : cases) {
        setFraming(row.framing);
        EXPECT_EQ(controls->kind(), row.kind) << row.name;
        EXPECT_EQ(controls->showsZoom(), row.zoom) << row.name;
        EXPECT_EQ(controls->showsManual(), row.manual) << row.name;
        EXPECT_EQ(controls->showsHint(), row.hint) << row.name;
    }
    setFraming(FramingMode::automatic(ZoomLevel::wide));
    EXPECT_EQ(controls->zoomValue(), static_cast<int>(ZoomLevel::wide));
}

TEST_F(FramingControlsTest, TheSegmentsAndTheirTitles) {
    make();
    const QVariantList kinds = controls->kindSegments();
    // The size is asserted before indexing, since kinds[2] in a shorter list would be out of
    // range.
    ASSERT_EQ(kinds.size(), 3);
    EXPECT_EQ(kinds[0].toMap()["text"], "Ganzes Bild");
    EXPECT_EQ(kinds[1].toMap()["text"], "Automatik");
    EXPECT_EQ(kinds[2].toMap()["text"], "Von Hand");
    const QVariantList zooms = controls->zoomSegments();
    ASSERT_EQ(zooms.size(), 3);
    EXPECT_EQ(zooms[0].toMap()["text"], "Nah");
    EXPECT_EQ(zooms[1].toMap()["text"], "Normal");
    EXPECT_EQ(zooms[2].toMap()["text"], "Weit");
}

TEST_F(FramingControlsTest, WithoutAHintManualFramingShowsOnlyTheButton) {
    make("");
    // The button depends on the framing alone, while the hint also needs a text to show.
    setFraming(FramingMode::manual({}));
    EXPECT_TRUE(controls->showsManual());
    EXPECT_FALSE(controls->showsHint());
}

TEST_F(FramingControlsTest, AutoOffAutoRestoresTheZoomLevel) {
    make();
    setFraming(FramingMode::automatic(ZoomLevel::tight));
    Profile profile = model->activeProfile();
    // FramingMode::off() carries no zoom level, so the level has to survive in autoZoom. With that
    // field left alone, the way back to automatic would have nothing to restore `tight` from.
    profile.autoZoom = ZoomLevel::tight;
    model->setActiveProfile(profile);

    controls->chooseKind(static_cast<int>(Kind::off));
    EXPECT_EQ(framing(), FramingMode::off());
    controls->chooseKind(static_cast<int>(Kind::automatic));
    EXPECT_EQ(framing(), FramingMode::automatic(ZoomLevel::tight));
}

TEST_F(FramingControlsTest, ManualAutoManualRestoresTheManualFrame) {
    make();
    const ManualFrame frame{2.5, {0.3, 0.6}};
    Profile profile = model->activeProfile();
    // The frame goes into both places: `framing` is what is in force now, `manualFrame` is what
    // remains once automatic has replaced it.
    profile.manualFrame = frame;
    profile.framing = FramingMode::manual(frame);
    model->setActiveProfile(profile);

    controls->chooseKind(static_cast<int>(Kind::automatic));
    // Only the kind is compared, as this test sets no zoom level for the automatic step.
    EXPECT_EQ(framing().kind(), FramingMode::Kind::automatic);
    controls->chooseKind(static_cast<int>(Kind::manual));
    EXPECT_EQ(framing(), FramingMode::manual(frame));
}

TEST_F(FramingControlsTest, ChoosingWeitSetsBothInOneAssignment) {
    make();
    writes = 0;
    controls->chooseZoom(static_cast<int>(ZoomLevel::wide));
    // Two fields change but the model reports once. Two separate assignments would count 2 and let
    // listeners see the new zoom level with the old framing.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(model->activeProfile().autoZoom, ZoomLevel::wide);
    EXPECT_EQ(framing(), FramingMode::automatic(ZoomLevel::wide));
}

TEST_F(FramingControlsTest, EachKindChoiceWritesTheProfileOnce) {
    make();
    writes = 0;
    controls->chooseKind(static_cast<int>(Kind::manual));
    EXPECT_EQ(writes, 1);
    // Neither 42 nor -1 is a value of its enum, so the count stays at the 1 from the valid choice.
    controls->chooseKind(42);
    controls->chooseZoom(-1);
    EXPECT_EQ(writes, 1) << "unknown values do nothing";
}

TEST_F(FramingControlsTest, CentringWithoutAFaceChangesNothing) {
    make();
    setFraming(FramingMode::off());
    const Profile before = model->activeProfile();
    controls->centerOnFace();
    // Work still under way is allowed to finish first, so that a late write would be caught by the
    // comparison of the whole profile.
    settle();
    EXPECT_EQ(model->activeProfile(), before) << "no frame has come, so no face";
}

}  // namespace
}  // namespace tessora
