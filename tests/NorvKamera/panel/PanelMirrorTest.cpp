/*
 * Checks how the panel's mirror turns a drag into a new picture centre and which gestures it
 * accepts in each framing mode. The drag arithmetic is a static function and is tested without a
 * model, on a fixed geometry and start frame. The other tests build a PanelMirror over the
 * fixture's model, set the framing through the active profile and read back what the mirror allows
 * and what the profile holds.
 */
#include "NorvKamera/panel/PanelMirror.h"

#include <QSignalSpy>

#include "NorvKamera/core/AppModel.h"
#include "PanelFixture.h"

namespace tessora {
namespace {

// A 1920 × 1080 picture framed at 16:9, zoomed in twice so that a drag has room.
FramingGeometry geometry() { return *FramingGeometry::make({1920, 1080}, 16.0 / 9.0, 108); }
// The centre starts in the middle, with equal room on both sides, so that a drag and its mirrored
// twin can be compared by distance.
const ManualFrame zoomedIn{.zoom = 2, .center = {0.5, 0.5}};

TEST(PanelMirrorDrag, AFlippedMirrorMovesTheCentreTheOtherWay) {
    // The arguments after the start frame are the drag in x and y, the size of the mirror on
    // screen and whether it is flipped.
    const auto plain = PanelMirror::dragged(geometry(), zoomedIn, 20, 0, 356, 200, false);
    const auto flipped = PanelMirror::dragged(geometry(), zoomedIn, 20, 0, 356, 200, true);
    ASSERT_TRUE(plain && flipped);
    EXPECT_LT(plain->center.x, 0.5);
    EXPECT_GT(flipped->center.x, 0.5);
    // The flip changes only the direction: both centres lie equally far from 0.5.
    EXPECT_NEAR(plain->center.x - 0.5, 0.5 - flipped->center.x, 1e-9);
}

TEST(PanelMirrorDrag, TheVerticalMoveIsNeverFlipped) {
    const auto plain = PanelMirror::dragged(geometry(), zoomedIn, 0, 20, 356, 200, false);
    const auto flipped = PanelMirror::dragged(geometry(), zoomedIn, 0, 20, 356, 200, true);
    ASSERT_TRUE(plain && flipped);
    // Compared exactly, since the flip must not enter the vertical sum at all.
    EXPECT_EQ(plain->center.y, flipped->center.y);
}

TEST(PanelMirrorDrag, AnEmptyMirrorTakesNoDrag) {
    // A width or height of 0 gives no scale from screen to picture, so the result is empty instead
    // of a frame.
    EXPECT_FALSE(PanelMirror::dragged(geometry(), zoomedIn, 20, 0, 0, 200, false));
    EXPECT_FALSE(PanelMirror::dragged(geometry(), zoomedIn, 20, 0, 356, 0, false));
}

class PanelMirrorTest : public test::PanelFixture {
protected:
    // Needs a model, so makeModel() comes first. Only the framing differs in the profile set back.
    void setFraming(const FramingMode& framing) {
        Profile profile = model->activeProfile();
        profile.framing = framing;
        model->setActiveProfile(profile);
    }
};

TEST_F(PanelMirrorTest, AutomaticFramingTakesNothingFromThePicture) {
    makeModel();
    setFraming(FramingMode::automatic(ZoomLevel::normal));
    PanelMirror mirror(*model);
    EXPECT_FALSE(mirror.interactive());
    EXPECT_FALSE(mirror.canDrag());
}

TEST_F(PanelMirrorTest, FramingOffTakesZoomsButNoDragsOrDoubleClicks) {
    makeModel();
    setFraming(FramingMode::off());
    PanelMirror mirror(*model);
    // Connected after the first framing is set, so that the final count holds only the later
    // switch to manual.
    QSignalSpy changes(&mirror, &PanelMirror::changed);
    EXPECT_TRUE(mirror.interactive());
    EXPECT_FALSE(mirror.canDrag());
    const Profile before = model->activeProfile();
    mirror.drag(20, 0, 356, 200);
    mirror.doubleClick();
    // Neither gesture may change the framing while it is off, although the mirror is interactive
    // for zooming.
    EXPECT_EQ(model->activeProfile().framing, before.framing);
    setFraming(FramingMode::manual(zoomedIn));
    EXPECT_TRUE(mirror.canDrag());
    // One signal in all: the refused drag and double-click announce nothing, and the switch to
    // manual announces itself once.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PanelMirrorTest, TheSetupCaptionShowsUntilTheCameraIsSetUp) {
    makeModel();
    PanelMirror before(*model);
    EXPECT_FALSE(before.setupDone());
    model.reset();
    makeSetUpModel();
    PanelMirror after(*model);
    // A new mirror is built over the second model, so it reads the finished setup from the start
    // and does not depend on a change signal.
    EXPECT_TRUE(after.setupDone());
}

}  // namespace
}  // namespace tessora
