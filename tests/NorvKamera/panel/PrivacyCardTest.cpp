// The privacy card, its sign menu and the privacy badge over a real model: the texts and chips
// for the shown mode, the shortcuts only for held hot keys, the sign menu's check mark, and what
// the chips and signs do to the picture.

#include "NorvKamera/panel/PrivacyCard.h"

#include <gtest/gtest.h>

#include <memory>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/CardLook.h"
#include "NorvKamera/panel/PanelRed.h"
#include "NorvKamera/panel/PrivacyBadge.h"
#include "PanelFixture.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {
namespace {

// Answers like a hot key centre that has registered each shortcut, so the shortcut texts can be
// checked without grabbing a key. makeCard passes it unless a test hands over noneHeld.
bool allHeld(HotKeyCenter::Action) { return true; }
bool noneHeld(HotKeyCenter::Action) { return false; }

// The model exists from the constructor on, the card only after makeCard. A test can therefore
// bring the settings and the privacy mode into place first and check what a new card reads, or
// change them through the card and check both sides.
class PrivacyCardTest : public test::PanelFixture {
protected:
    PrivacyCardTest() { makeModel(); }
    // The card was built on the base's model, so it goes before the base is torn down.
    ~PrivacyCardTest() override { card.reset(); }

    // A second call in one test replaces the card, which ends the life of the reference returned
    // before. PrivateFrozenOrBlackHidesTheSignMenu does this once for each mode.
    PrivacyCard& makeCard(ShortcutHeld held = allHeld) {
        card = std::make_unique<PrivacyCard>(*model, std::move(held));
        return *card;
    }
    // Sets what a click on the button leads to, not the current picture: the camera stays live.
    // The settings are copied, changed in one field and set whole, so the others keep their
    // values.
    void setButtonMode(PrivacyMode mode) {
        AppSettings settings = model->settings();
        settings.privacyButtonMode = mode;
        model->setSettings(settings);
    }
    // Refers into the model's current settings, so call it again after they change. An index past
    // the last sign throws and fails the test.
    const AwaySign& sign(std::size_t index) const { return model->settings().signs.at(index); }
    // Looks the chip up by mode and not by position, so just one test depends on the order. A
    // missing chip throws, which gtest reports as a failure.
    const PrivacyCard::Chip& chip(PrivacyMode mode) const {
        for (const auto& one : card->chips())
            if (one.mode == mode) return one;
        throw std::logic_error("no chip");
    }

    std::unique_ptr<PrivacyCard> card;
};

TEST_F(PrivacyCardTest, LiveWithTheFrozenButtonOffersTheStill) {
    // Has to be set, since a new model starts with the sign (away) as its button mode; see the
    // chips in the next test.
    setButtonMode(PrivacyMode::frozen);
    makeCard();
    EXPECT_FALSE(card->isPrivate());
    EXPECT_EQ(card->title(), "Privat");
    EXPECT_EQ(card->symbol(), "eye.slash");
    EXPECT_EQ(card->explanation(), "Ein Klick, und die anderen sehen „Standbild“.");
    EXPECT_EQ(card->shortcut(), "Strg+Alt+Super+F");
    EXPECT_TRUE(chip(PrivacyMode::frozen).selected);
    EXPECT_FALSE(chip(PrivacyMode::away).selected);
    // While live, the menu goes with the button mode. With the still behind the button there is no
    // sign to pick.
    EXPECT_FALSE(card->showsSignMenu());
    // Selected on the accent colour while not private.
    EXPECT_EQ(CardLook().chipColor(true, card->isPrivate(), false),
              platform::SystemStyle::color(platform::SystemStyle::Colour::accent, false));
}

TEST_F(PrivacyCardTest, TheChipsInOrderWithTitlesSymbolsAndTooltips) {
    makeCard();
    // Stops the test here on a different count, because the loop below indexes three chips.
    ASSERT_EQ(card->chips().size(), 3u);
    const PrivacyCard::Chip expected[] = {
        {PrivacyMode::frozen, "Standbild", "pause", false, "Bild einfrieren (Strg+Alt+Super+F)"},
        {PrivacyMode::away, "Schild", "cup.and.saucer", true, "Schild zeigen (Strg+Alt+Super+P)"},
        {PrivacyMode::black, "Kamera aus", "video.slash", false, "Kamera aus (Strg+Alt+Super+B)"},
    };
    // Compares whole chips, so the selected flag and the tooltip count too. The index in the
    // message tells which row differs.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(card->chips()[i], expected[i]) << i;
}

TEST_F(PrivacyCardTest, AnUnregisteredHotKeyShowsNoShortcut) {
    setButtonMode(PrivacyMode::frozen);
    makeCard(noneHeld);
    EXPECT_EQ(card->shortcut(), "");
    // Without a registered key the tooltip loses its bracketed part and keeps the bare title.
    EXPECT_EQ(chip(PrivacyMode::frozen).tooltip, "Bild einfrieren");
}

TEST_F(PrivacyCardTest, WithoutAHotKeyCentreNoShortcutIsShown) {
    // Pins the premise: the card gets no predicate below, and the model has no centre that could
    // hold a key.
    ASSERT_EQ(model->hotKeys(), nullptr) << "nothing started";
    card = std::make_unique<PrivacyCard>(*model);
    EXPECT_EQ(card->shortcut(), "");
}

TEST(HeldShortcutsTest, ACentreThatHoldsNoShortcutShowsNone) {
    // Not on X11 and without a bus, nothing can be grabbed.
    HotKeyCenter centre([](HotKeyCenter::Action) {});
    for (HotKeyCenter::Action action : allHotKeyActions) {
        EXPECT_FALSE(centre.isRegistered(action)) << actionName(action);
        EXPECT_EQ(shortcutText(action, [&](HotKeyCenter::Action a) { return centre.isRegistered(a); }),
                  "")
            << actionName(action);
    }
    // The counter-check: the same function does give a text once the key counts as held, so the
    // empty results above come from the unregistered keys.
    EXPECT_EQ(shortcutText(HotKeyCenter::Action::toggleFreeze, allHeld), "Strg+Alt+Super+F");
}

TEST_F(PrivacyCardTest, LiveWithTheSignButtonQuotesTheActiveSign) {
    // The button mode stays at its default, away, so the explanation quotes the sign's text where
    // the test with the still quotes „Standbild“.
    model->useSign(sign(1).id);  // "Bin Kaffee holen"
    makeCard();
    EXPECT_EQ(card->explanation(), "Ein Klick, und die anderen sehen „Bin Kaffee holen“.");
    EXPECT_TRUE(card->showsSignMenu());
    EXPECT_EQ(card->signLabel(), QString::fromStdString(sign(1).textZeilen()));
    EXPECT_EQ(card->signValue(), card->signLabel());
    EXPECT_EQ(card->shortcut(), "Strg+Alt+Super+P");
}

TEST_F(PrivacyCardTest, PrivateInBlackTheStillChipSwitchesThePictureAtOnce) {
    model->setPrivacy(PrivacyMode::black);
    makeCard();
    EXPECT_TRUE(card->isPrivate());
    EXPECT_EQ(card->title(), "Privat an");
    EXPECT_EQ(card->symbol(), "eye.slash.fill");
    EXPECT_EQ(card->explanation(), "Die anderen sehen ein schwarzes Bild.");
    EXPECT_TRUE(chip(PrivacyMode::black).selected);
    EXPECT_EQ(CardLook().chipColor(true, card->isPrivate(), false), QColor::fromRgb(panelRed));

    // Goes in as a plain integer. While private, one choice changes two things, the picture shown
    // now and the mode the button leads to next time, and both are checked below.
    card->chooseMode(static_cast<int>(PrivacyMode::frozen));
    EXPECT_EQ(model->privacy(), PrivacyMode::frozen);
    EXPECT_EQ(model->settings().privacyButtonMode, PrivacyMode::frozen);
    EXPECT_TRUE(card->isPrivate());
    EXPECT_TRUE(chip(PrivacyMode::frozen).selected);
}

TEST_F(PrivacyCardTest, PrivateWithASignAnotherSignBecomesActiveAndTheCardStaysPrivate) {
    model->useSign(sign(1).id);
    model->setPrivacy(PrivacyMode::away);
    makeCard();
    EXPECT_EQ(card->explanation(), "Die anderen sehen das Schild „Bin Kaffee holen“.");

    // The sign is named by its id as text. The new sign must not end the private state, so mode
    // and card are checked again afterwards.
    card->useSign(QString::fromStdString(sign(2).id.text()));  // "Mittagspause"
    EXPECT_EQ(model->settings().activeSignID, sign(2).id);
    EXPECT_EQ(model->privacy(), PrivacyMode::away);
    EXPECT_TRUE(card->isPrivate());
    EXPECT_EQ(card->explanation(), "Die anderen sehen das Schild „Mittagspause“.");
    // Guards the two index accesses below.
    ASSERT_EQ(card->signs().size(), 6u);
    EXPECT_TRUE(card->signs()[2].checked);
    EXPECT_FALSE(card->signs()[1].checked);
}

TEST_F(PrivacyCardTest, PrivateFrozenOrBlackHidesTheSignMenuWhateverTheButtonMode) {
    // With this button mode a live card would show the menu. Once private, the mode of the picture
    // decides instead.
    setButtonMode(PrivacyMode::away);
    for (PrivacyMode mode : {PrivacyMode::frozen, PrivacyMode::black}) {
        model->setPrivacy(mode);
        makeCard();
        EXPECT_FALSE(card->showsSignMenu()) << textValue(mode);
        // The chip names the picture, not the button.
        EXPECT_TRUE(chip(mode).selected) << textValue(mode);
    }
}

TEST_F(PrivacyCardTest, WithoutSignsTheMenuReadsSchildAndHoldsNoSign) {
    AppSettings settings = model->settings();
    settings.signs.clear();
    // The list and the active id go together, so this is the case without signs and not the stale
    // id tested next.
    settings.activeSignID.reset();
    model->setSettings(settings);
    makeCard();
    EXPECT_EQ(card->signLabel(), "Schild");
    // The label falls back to a word the user can read, while the value stays empty because there
    // is no text to quote.
    EXPECT_EQ(card->signValue(), "");
    EXPECT_TRUE(card->signs().empty());
}

// The check mark once followed the stored id alone, so a stale id checked nothing while the
// label and the picture showed the first sign.
TEST_F(PrivacyCardTest, AStaleSignIDChecksTheFirstSignItFallsBackTo) {
    AppSettings settings = model->settings();
    // A new random id matches none of the signs in the settings.
    settings.activeSignID = base::Uuid::random();
    model->setSettings(settings);
    makeCard();
    ASSERT_FALSE(card->signs().empty());
    EXPECT_TRUE(card->signs()[0].checked);
    // Starts at 1, so together with the check above exactly one sign carries the mark.
    for (std::size_t i = 1; i < card->signs().size(); ++i) EXPECT_FALSE(card->signs()[i].checked);
    EXPECT_EQ(card->signLabel(), QString::fromStdString(sign(0).textZeilen()));
}

TEST_F(PrivacyCardTest, TheButtonTogglesBetweenLiveAndTheButtonMode) {
    setButtonMode(PrivacyMode::black);
    makeCard();
    card->togglePrivacy();
    EXPECT_EQ(model->privacy(), PrivacyMode::black);
    // The second press leads back to live, whichever mode the first one chose.
    card->togglePrivacy();
    EXPECT_EQ(model->privacy(), PrivacyMode::live);
}

TEST_F(PrivacyCardTest, AnUnknownSignOrModeDoesNothing) {
    makeCard();
    // A copy of the whole settings, so a side effect on any compared field shows up at the end.
    const AppSettings before = model->settings();
    card->useSign(QString::fromStdString(base::Uuid::random().text()));
    card->useSign("kein uuid");
    // A valid mode, but one without a chip, so it is ignored just like 17, which is no mode. The
    // two calls before it try a well-formed id without a sign and a text that is no id.
    card->chooseMode(static_cast<int>(PrivacyMode::live));
    card->chooseMode(17);
    EXPECT_EQ(model->settings(), before);
}

TEST_F(PrivacyCardTest, EditingSignsOpensThePrivacyTab) {
    int opened = 0;
    model->setOpenSettings([&] { ++opened; });
    makeCard();
    card->editSigns();
    EXPECT_EQ(model->settingsTab(), SettingsTab::privacy);
    EXPECT_EQ(opened, 1);
}

TEST(PrivacyBadgeTest, NothingForLiveAndTheShortTitleOtherwise) {
    struct Case {
        PrivacyMode mode;
        bool shown;
        QString text;
        QString symbol;
    };
    const Case cases[] = {
        {PrivacyMode::live, false, "", ""},
        {PrivacyMode::frozen, true, "Standbild", "pause"},
        {PrivacyMode::away, true, "Schild", "cup.and.saucer"},
        {PrivacyMode::black, true, "Kamera aus", "video.slash"},
    };
    for (const Case& row : cases) {
        // A fresh badge for each row, so no text or symbol is left over from the mode before.
        PrivacyBadgeLook badge;
        badge.setModeValue(static_cast<int>(row.mode));
        EXPECT_EQ(badge.shown(), row.shown) << textValue(row.mode);
        EXPECT_EQ(badge.text(), row.text) << textValue(row.mode);
        EXPECT_EQ(badge.symbol(), row.symbol) << textValue(row.mode);
    }
    PrivacyBadgeLook badge;
    badge.setModeValue(9);
    EXPECT_FALSE(badge.shown()) << "out of range counts as live";
}

}  // namespace
}  // namespace tessora
