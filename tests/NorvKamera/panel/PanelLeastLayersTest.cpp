// The least layers of later issues that the panel stands on.
#include <QSignalSpy>
#include <QVariantMap>

#include "NorvKamera/interpreter-ui/UebersetzenAbzeichen.h"
#include "NorvKamera/interpreter-ui/UebersetzenKachel.h"
#include "NorvKamera/microphone/MicrophoneEffectButtons.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "PanelFixture.h"

namespace tessora {
namespace {

class PanelLeastLayersTest : public test::PanelFixture {};

TEST_F(PanelLeastLayersTest, TheInterpreterBadgeHidesWhileNoInterpreterRuns) {
    makeModel();
    // Makes sure of the starting state, so that the badge is hidden for the reason under test.
    ASSERT_NE(model->zudadavizer().lage().art, ZudadavizerLage::Art::laeuft);
    UebersetzenAbzeichen badge(model->zudadavizer());
    EXPECT_FALSE(badge.shown());
}

TEST_F(PanelLeastLayersTest, TheInterpreterTileSaysAusWhileTheChoiceIsOff) {
    makeModel();
    UebersetzenKachel tile(*model);
    // Connected before the profile changes, so the count at the end covers exactly that one
    // change: one setActiveProfile() gives one signal, not one per property.
    QSignalSpy changes(&tile, &UebersetzenKachel::changed);
    EXPECT_EQ(tile.value().toStdString(), "Aus");
    EXPECT_FALSE(tile.active());
    // activeProfile() is copied, changed and set as a whole; the tile hears of it through the
    // model and not from the test.
    Profile profile = model->activeProfile();
    profile.uebersetzen.an = true;
    model->setActiveProfile(profile);
    EXPECT_EQ(tile.value().toStdString(), "");
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PanelLeastLayersTest, TheEffectButtonsOfferTheFourEffectsAndSetTheVoice) {
    makeModel();
    MicrophoneEffectButtons buttons(*model, model->microphone());
    const QVariantList effects = buttons.effects();
    // Fatal on a wrong count, because the entries are indexed up to 3 below. Checking the first
    // and the last label also pins the order.
    ASSERT_EQ(effects.size(), 4);
    EXPECT_EQ(effects[0].toMap().value("label").toString().toStdString(), "Original");
    EXPECT_EQ(effects[3].toMap().value("label").toString().toStdString(), "Funkgerät");
    // choose() takes the effect's enum value as a number, and the result is read from the active
    // profile, where the choice is stored.
    buttons.choose(static_cast<int>(MicrophoneEffect::kobold));
    EXPECT_EQ(model->activeProfile().voice, MicrophoneEffect::kobold);
    // An unknown number must leave the last choice alone, neither resetting it nor storing a value
    // outside the enum.
    buttons.choose(9);  // no effect: nothing changes
    EXPECT_EQ(model->activeProfile().voice, MicrophoneEffect::kobold);
}

}  // namespace
}  // namespace tessora
