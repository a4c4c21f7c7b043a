// The profile group and the immediate section as views: they load over their view models, show
// every card's content without a QML error, and the rows they draw follow the models.

#include <gtest/gtest.h>

#include <memory>

#include <QQuickItem>
#include <QQuickWindow>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/ImmediateSection.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/PanelFixture.h"
#include "NorvKamera/panel/ProfileGroup.h"
#include "platform/ui/UiTestHost.h"

namespace tessora {
namespace {

using platform::test::findItem;
using platform::test::loadWindow;
using platform::test::qmlErrors;
using platform::test::uiHost;

// Loads the profile group and the immediate section into a real QML window and checks what their
// items show. The fixture's open() builds the model, then the two view models over it, then the
// window, which takes both as required properties. Both view models share one OpenCard, so a test
// opens a detail card by setting that object and changes the rest through the model. After each
// change the tests run the event loop, then look items up by name and check that no QML error was
// recorded.
constexpr const char* sectionsQml = R"(
import QtQuick
import Tessora
Window {
    id: root
    required property QtObject group
    required property QtObject section
    width: 380
    height: 900
    Column {
        width: 356
        spacing: 10
        ProfileGroup { width: 356; group: root.group }
        ImmediateSection { width: 356; section: root.section }
    }
}
)";

// The view models refer to the fixture's model, so open() must run first in a test; before it,
// model, group, section and window are empty.
class PanelSectionsViewTest : public test::PanelFixture {
protected:
    // Returns void because ASSERT_TRUE needs a function without a result.
    void open() {
        makeModel();
        group = std::make_unique<ProfileGroup>(*model, card);
        section = std::make_unique<ImmediateSection>(*model, card, uiHost().clock(),
                                                     [](HotKeyCenter::Action) { return true; });
        // Errors left in the shared host by an earlier test would otherwise count against this
        // one.
        uiHost().clearQmlErrors();
        // The window gets plain pointers; the fixture's unique_ptrs keep ownership, so the view
        // models must outlive it.
        window = loadWindow(sectionsQml,
                            {{QStringLiteral("group"), QVariant::fromValue<QObject*>(group.get())},
                             {QStringLiteral("section"),
                              QVariant::fromValue<QObject*>(section.get())}});
        ASSERT_TRUE(window);
    }
    // The window goes first, since its bindings read the section and the group; the model in the
    // base class goes last.
    ~PanelSectionsViewTest() override {
        window.reset();
        section.reset();
        group.reset();
    }

    // Gives null when no item has the name, so tests assert on a lookup before they use it.
    QQuickItem* find(const char* name) const {
        return findItem(window->contentItem(), QString::fromLatin1(name));
    }

    OpenCard card;
    std::unique_ptr<ProfileGroup> group;
    std::unique_ptr<ImmediateSection> section;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(PanelSectionsViewTest, EveryCardShowsWithoutAnError) {
    open();
    EXPECT_EQ(qmlErrors(), "");
    ASSERT_NE(find("framingTile"), nullptr);
    ASSERT_NE(find("backgroundTile"), nullptr);
    // With no card open the detail card is in the item tree already, only hidden.
    EXPECT_FALSE(find("detailCard")->isVisible());
    for (PanelCard which : {PanelCard::framing, PanelCard::voice, PanelCard::camera,
                            PanelCard::background, PanelCard::uebersetzen}) {
        card.setOpen(which);
        QCoreApplication::processEvents();
        EXPECT_TRUE(find("detailCard")->isVisible()) << static_cast<int>(which);
        EXPECT_EQ(qmlErrors(), "") << static_cast<int>(which);
    }
    // A visible detail card could still be the wrong one, so two cards are opened again and
    // checked for a control of their own.
    card.setOpen(PanelCard::framing);
    QCoreApplication::processEvents();
    EXPECT_NE(find("framingKindPicker"), nullptr);
    card.setOpen(PanelCard::background);
    QCoreApplication::processEvents();
    EXPECT_NE(find("backgroundToggle"), nullptr);
}

TEST_F(PanelSectionsViewTest, ThePrivateStateDrawsWithoutAnError) {
    open();
    ASSERT_NE(find("signMenu"), nullptr);
    EXPECT_TRUE(find("signMenu")->isVisible()) << "the button shows the sign by default";
    model->setPrivacy(PrivacyMode::black);
    QCoreApplication::processEvents();
    // The menu is still found by its name here: the private state hides it and does not remove it.
    EXPECT_FALSE(find("signMenu")->isVisible());
    EXPECT_EQ(find("privacyTitle")->property("text").toString(), "Privat an");
    EXPECT_FALSE(find("clipFolder")->isVisible());
    EXPECT_EQ(find("clipShortcut")->property("text").toString(), "Strg+Alt+Super+R");
    EXPECT_EQ(qmlErrors(), "");
}

}  // namespace
}  // namespace tessora
