// The detail card and its contents over a real model: which card shows, the hint rows (three at
// most, symbols and colours, buttons only for an owner that fixes), the voice card's texts, the
// camera rows with their check mark, and the background switch.

#include "NorvKamera/panel/DetailCard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/BackgroundCard.h"
#include "NorvKamera/panel/CameraCard.h"
#include "NorvKamera/panel/FramingControls.h"
#include "NorvKamera/panel/HintList.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/PanelShared.h"
#include "NorvKamera/panel/VoiceCard.h"
#include "PanelFixture.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {
namespace {

// The id also serves as the text, so a test needs only one string per hint.
ReadinessHint hint(const char* id, ReadinessHint::Level level,
                   std::optional<ReadinessHint::Fix> fix = std::nullopt) {
    return {id, level, QString::fromLatin1(id), fix};
}

TEST(HintListTest, AtMostThreeRowsInTheGivenOrder) {
    using Level = ReadinessHint::Level;
    // The warning stands second among infos, so a list sorted by severity would show up as a wrong
    // order.
    const std::vector<ReadinessHint> five{hint("a", Level::info), hint("b", Level::warning),
                                          hint("c", Level::info), hint("d", Level::info),
                                          hint("e", Level::info)};
    const auto rows = HintList::rowsFor(five, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "a");
    EXPECT_EQ(rows[1].id, "b");
    EXPECT_EQ(rows[2].id, "c");
    EXPECT_TRUE(HintList::rowsFor({}, true).empty());
}

TEST(HintListTest, SymbolColourAndButtonPerHint) {
    using Level = ReadinessHint::Level;
    using Fix = ReadinessHint::Fix;
    using Style = platform::SystemStyle;
    // Taken from the same palette as the rows, so the test does not depend on a fixed shade of
    // yellow.
    const QColor yellow = Style::color(Style::Colour::yellow, true);
    struct Case {
        const char* name;
        ReadinessHint hint;
        // False means the list belongs to an owner that cannot fix anything. The row then loses
        // its fix but keeps its symbol and colour.
        bool fixable;
        QString symbol;
        QColor color;
        std::optional<Fix> fix;
    };
    const Case cases[] = {
        {"info", hint("noface", Level::info), true, "info.circle.fill", Qt::white, std::nullopt},
        {"warning with a fix", hint("dark", Level::warning, Fix::enableLight), true,
         "exclamationmark.triangle.fill", yellow, Fix::enableLight},
        {"a mirror that offers no fixes", hint("edge", Level::warning, Fix::zoomOut), false,
         "exclamationmark.triangle.fill", yellow, std::nullopt},
    };
    for (const Case& row : cases) {
        // One hint at a time, so row 0 is the answer to exactly this case.
        const auto rows = HintList::rowsFor({row.hint}, row.fixable);
        ASSERT_EQ(rows.size(), 1u) << row.name;
        EXPECT_EQ(rows[0].symbol, row.symbol) << row.name;
        EXPECT_EQ(rows[0].color, row.color) << row.name;
        EXPECT_EQ(rows[0].fix, row.fix) << row.name;
    }
    EXPECT_EQ(label(Fix::enableLight), "Aufhellen");
    EXPECT_EQ(label(Fix::zoomOut), "Weniger nah");
    EXPECT_EQ(label(Fix::videoEffects), "Videoeffekte");
}

TEST(VoiceCardTest, TheExplanationForEachState) {
    using Kind = MicrophoneDriverInstaller::State::Kind;
    struct Case {
        Kind driver;
        bool systemDefault;
        QString text;
    };
    const QString setUp = "Für Stimmen richtet Tessora beim ersten Mal das Mikrofon ein.";
    // The set-up text is expected with the default flag set in one row and unset in the other. For
    // the installed and the outdated driver the text says whether the microphone is taken by
    // itself or has to be chosen.
    const Case cases[] = {
        {Kind::notInstalled, true, setUp},
        {Kind::missingInApp, false, setUp},
        {Kind::installed, true,
         "Zoom & Co. nehmen „Tessora Mikrofon“ von selbst, wenn dort das Standard-Mikrofon "
         "gewählt ist."},
        {Kind::outdated, false, "In Zoom & Co. das Mikrofon „Tessora Mikrofon“ wählen."},
    };
    for (const Case& row : cases)
        EXPECT_EQ(VoiceCard::explanationFor({row.driver, "4", ""}, row.systemDefault), row.text)
            << static_cast<int>(row.driver) << row.systemDefault;
}

class DetailCardTest : public test::PanelFixture {
protected:
    // The model has to exist before the card that is built over it. The base fixture leaves that
    // to makeModel, so a test class can prepare its parts first.
    DetailCardTest() {
        makeModel();
        card = std::make_unique<DetailCard>(*model, open);
    }
    // Releases the card while the model in the base class still exists.
    ~DetailCardTest() override { card.reset(); }

    // Declared before card and so destroyed after it, since the card is built over this object.
    OpenCard open;
    std::unique_ptr<DetailCard> card;
};

TEST_F(DetailCardTest, TheCardFollowsTheOpenCard) {
    // With no card open the number is -1, which matches none of the cards that a toggle opens
    // here.
    EXPECT_EQ(card->card(), -1);
    int changes = 0;
    QObject::connect(card.get(), &DetailCard::cardChanged, [&] { ++changes; });
    open.toggle(PanelCard::camera);
    EXPECT_EQ(card->card(), static_cast<int>(PanelCard::camera));
    // One toggle must give exactly one signal. The connection is made before it, so a doubled
    // signal would be counted too.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(card->framing().manualHint(),
              "Im Bild ziehen verschiebt, zwei Finger zoomen, Doppelklick zentriert auf dein "
              "Gesicht.");
}

TEST_F(DetailCardTest, WithoutHintsTheListIsEmptyAndAFixDoesNothing) {
    std::vector<ReadinessHint::Fix> fixes;
    HintList list(*model, [&](ReadinessHint::Fix fix) { fixes.push_back(fix); });
    EXPECT_TRUE(list.rows().empty()) << "no frame yet";
    // Index 0 is already past the end of an empty list. The call has to be ignored and must not
    // reach the callback.
    list.fix(0);
    EXPECT_TRUE(fixes.empty());
}

TEST_F(DetailCardTest, TheVoiceCardExplainsTheSetUpWithoutAPassword) {
    // The expected text applies only while the plugin is missing, so this precondition is checked
    // first and a different state ends the test here.
    ASSERT_TRUE(pluginMissing(model->microphone().driver().state()));
    EXPECT_EQ(card->voice().explanation(),
              "Für Stimmen richtet Tessora beim ersten Mal das Mikrofon ein.");
    EXPECT_TRUE(card->voice().explanationWraps());
    EXPECT_EQ(card->voice().errorText(), "");
}

TEST_F(DetailCardTest, TheCameraRowsCheckTheSelectedIdentifierEvenWithOneName) {
    EXPECT_TRUE(card->camera().rows().empty());
    EXPECT_EQ(card->camera().emptyText(), "Keine Kamera gefunden");

    // Both cameras carry the same name, so only the identifier can tell which row gets the check
    // mark.
    addCamera("a", "Webcam");
    addCamera("b", "Webcam");
    model->updateCameraList();
    // The new list is read only after settle has let the update arrive. Before that the card may
    // still show no rows.
    settle();
    // Stops the test if a row is missing, because the lines below index both.
    ASSERT_EQ(card->camera().rows().size(), 2u);
    model->selectCamera("b");
    const auto& rows = card->camera().rows();
    EXPECT_EQ(rows[0].name, "Webcam");
    EXPECT_EQ(rows[1].name, "Webcam");
    EXPECT_FALSE(rows[0].checked);
    EXPECT_TRUE(rows[1].checked);

    // Choosing a row writes the identifier into the active profile, and the check mark follows
    // from there. The rows are fetched again afterwards to see the new state.
    card->camera().choose("a");
    EXPECT_EQ(model->activeProfile().cameraID, "a");
    EXPECT_TRUE(card->camera().rows()[0].checked);
    // An identifier that no camera has is ignored, and the profile keeps the previous one.
    card->camera().choose("nirgends");
    EXPECT_EQ(model->activeProfile().cameraID, "a");
}

TEST_F(DetailCardTest, TheBackgroundSwitchWritesTheProfileAndEditOpensItsTab) {
    EXPECT_FALSE(card->background().on());
    // The switch is checked on both sides: the profile must hold the new value, and the card must
    // read it back.
    card->background().setOn(true);
    EXPECT_TRUE(model->activeProfile().backgroundOn);
    EXPECT_TRUE(card->background().on());

    int opened = 0;
    // Puts a counter in place of opening the settings window, so the test sees the request without
    // a window.
    model->setOpenSettings([&] { ++opened; });
    card->background().edit();
    // edit both selects the tab and asks for the settings once, so they open on the background
    // page.
    EXPECT_EQ(model->settingsTab(), SettingsTab::background);
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace tessora
