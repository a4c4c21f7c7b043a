// The hot keys' table and press handling, and a centre that finds neither X11 nor a portal.
// The grabs against a real X server are HotKeyX11Test.cpp's, the portal HotKeyPortalTest.cpp's.
// Thread: the test's (Qt's main thread).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/core/HotKeyCenter.h"
#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

using Action = HotKeyCenter::Action;

// Checks one table against both the ordered list and the free functions. A row's position counts
// as much as its contents: allHotKeyActions[i] must equal row i, so reordering the list fails here
// even if each number, name, title and label is still right.
TEST(HotKeyCenterTest, ActionsNamesTitlesAndLabels) {
    struct Row {
        std::uint32_t raw;
        Action action;
        const char* name;
        const char* title;
        const char* label;
    };
    const std::vector<Row> table{
        {1, Action::togglePrivacy, "togglePrivacy", "Bin gleich zurück", "Strg+Alt+Super+P"},
        {2, Action::toggleBlack, "toggleBlack", "Kamera aus", "Strg+Alt+Super+B"},
        {3, Action::toggleFreeze, "toggleFreeze", "Bild einfrieren", "Strg+Alt+Super+F"},
        {4, Action::toggleAutoFraming, "toggleAutoFraming", "Automatik an/aus",
         "Strg+Alt+Super+A"},
        {5, Action::nextProfile, "nextProfile", "Nächstes Profil", "Strg+Alt+Super+N"},
        {6, Action::toggleClip, "toggleClip", "Clip aufnehmen/beenden", "Strg+Alt+Super+R"},
    };
    // A fatal check, because the loop indexes allHotKeyActions by the table's positions; a shorter
    // list must end the test before it is read past its end.
    ASSERT_EQ(allHotKeyActions.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(allHotKeyActions[i], row.action);
        EXPECT_EQ(static_cast<std::uint32_t>(row.action), row.raw);
        EXPECT_EQ(actionFrom(row.raw), row.action);
        EXPECT_STREQ(actionName(row.action), row.name);
        EXPECT_EQ(title(row.action).toStdString(), row.title);
        EXPECT_EQ(shortcutLabel(row.action).toStdString(), row.label);
    }
    // The neighbours of the range 1 to 6 and the largest 32-bit value must give an empty optional,
    // not an enumerator that does not exist.
    for (const std::uint32_t raw : {0u, 7u, 0xffffffffu}) EXPECT_EQ(actionFrom(raw), std::nullopt);
}

// Covers both ways in: the static handle() only decides, while press() on a centre also runs the
// callback and returns a status. The two must agree on each row.
TEST(HotKeyCenterTest, OnlyOurSignatureWithAnIdOfOneToSixIsHandled) {
    test::qtTestApp();
    std::vector<Action> calls;
    HotKeyCenter centre([&](Action action) { calls.push_back(action); });
    struct Row {
        std::uint32_t signature;
        std::uint32_t id;
        // Empty where the pair is refused: handle() then gives nullopt, and press() gives -9874
        // without running the callback.
        std::optional<Action> action;
    };
    // Ids 1 and 6 are the ends of the accepted range, 0 and 7 lie just outside it. The last two
    // rows use the valid id 2, so only their signature can be the reason for the refusal.
    const std::vector<Row> table{
        {0x575a4b4d, 1, Action::togglePrivacy},
        {0x575a4b4d, 6, Action::toggleClip},
        {0x575a4b4d, 0, std::nullopt},
        {0x575a4b4d, 7, std::nullopt},
        // "WZKM" read the other way round, and another program's signature
        {0x4d4b5a57, 2, std::nullopt},
        {0x41424344, 2, std::nullopt},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.signature) + "/" + std::to_string(row.id));
        EXPECT_EQ(HotKeyCenter::handle(row.signature, row.id), row.action);
        // Emptied for each row, so that what is compared below comes from this row's press alone.
        calls.clear();
        const int status = centre.press(row.signature, row.id);
        if (row.action) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(calls, std::vector<Action>{*row.action});
        } else {
            EXPECT_EQ(status, -9874);
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST(HotKeyCenterTest, WithoutX11AndWithoutABusItHasNoneAndSaysSoOncePerCentre) {
    test::qtTestApp();  // a core application: no X connection
    // Must exist before the centre: no event loop runs between construction and the checks, so the
    // line has to be logged by the constructor itself.
    base::LogCapture capture;
    HotKeyCenter centre([](Action) {});
    EXPECT_TRUE(centre.registered().empty());
    const auto entries = capture.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const base::LogEntry& entry) {
                                return entry.level == base::LogLevel::info &&
                                       entry.message ==
                                           "Globale Tastenkürzel: auf diesem System nicht verfügbar";
                            }),
              1);
}

}  // namespace
}  // namespace tessora
