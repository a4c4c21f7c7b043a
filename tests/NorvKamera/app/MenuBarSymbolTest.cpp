#include "NorvKamera/panel/MenuBarSymbol.h"

#include <filesystem>
#include <string>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

namespace tessora {
namespace {

struct SymbolCase {
    MenuBarState state;
    const char* symbol;
};

class MenuBarSymbolTable : public testing::TestWithParam<SymbolCase> {};

TEST_P(MenuBarSymbolTable, FirstRuleThatAppliesWins) {
    EXPECT_EQ(menuBarSymbol(GetParam().state), GetParam().symbol);
}

constexpr MenuBarState ready{.cameraSetUp = true};

MenuBarState with(MenuBarState state, PrivacyMode privacy, std::int64_t demand) {
    state.privacy = privacy;
    state.demand = demand;
    return state;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MenuBarSymbolTable,
    testing::Values(
        SymbolCase{ready, "video"},
        SymbolCase{with(ready, PrivacyMode::live, 1), "video.fill"},
        SymbolCase{with(ready, PrivacyMode::live, 3), "video.fill"},
        // a demand the sink could not read counts as none
        SymbolCase{with(ready, PrivacyMode::live, -1), "video"},
        SymbolCase{with(ready, PrivacyMode::frozen, 1), "pause.rectangle"},
        SymbolCase{with(ready, PrivacyMode::away, 0), "pause.rectangle"},
        SymbolCase{with(ready, PrivacyMode::black, 1), "video.slash"},
        // before the camera is set up, whatever the privacy mode
        SymbolCase{with({}, PrivacyMode::frozen, 1), "video.badge.ellipsis"},
        SymbolCase{with({}, PrivacyMode::black, 0), "video.badge.ellipsis"},
        // a program past the virtual microphone overrides everything
        SymbolCase{with({.microphoneBypassed = true, .cameraSetUp = true}, PrivacyMode::frozen, 1),
                   "mic.badge.xmark"},
        SymbolCase{with({.microphoneBypassed = true, .cameraSetUp = true}, PrivacyMode::black, 0),
                   "mic.badge.xmark"},
        SymbolCase{with({.microphoneBypassed = true}, PrivacyMode::live, 0), "mic.badge.xmark"}));

// Every symbol the rule gives has its drawing, and it draws something: a missing or broken
// file would leave the tray with an empty icon. The renderings are kept to look at.
TEST(MenuBarIcons, EverySymbolHasADrawingThatPaints) {
    const std::filesystem::path folder = std::filesystem::path(TESSORA_SOURCE_DIR) / "resources/icons";
    const std::filesystem::path out =
        std::filesystem::path(TESSORA_BINARY_DIR) / "test-artefacts/menu-bar-icons";
    std::filesystem::create_directories(out);
    for (const auto symbol : allMenuBarSymbols) {
        SCOPED_TRACE(std::string(symbol));
        QSvgRenderer drawing(QString::fromStdString((folder / (std::string(symbol) + ".svg")).string()));
        ASSERT_TRUE(drawing.isValid());
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawing.render(&painter);
        painter.end();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 128;
        }
        // a glyph of lines: well above a stray dot, well below a filled square
        EXPECT_GT(painted, 64 * 64 / 20);
        EXPECT_LT(painted, 64 * 64 * 3 / 4);
        image.save(QString::fromStdString((out / (std::string(symbol) + ".png")).string()));
    }
}

}  // namespace
}  // namespace tessora
