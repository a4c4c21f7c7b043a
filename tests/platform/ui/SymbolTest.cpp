// The symbol table against the icon font package, the names the views use, and drawing.

#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "UiTestHost.h"
#include "platform/ui/Symbol.h"
#include "platform/ui/SymbolMap.h"

namespace tessora::platform {
namespace {

// The macro is a string literal, so the folder is joined at compile time. Tests that ask for a
// symbol's source hand it to Symbol::setIconFolder first.
const QString iconFolder = QStringLiteral(TESSORA_SOURCE_DIR "/resources/icons");

// "name": code, from the package's code-point map
std::map<QString, char32_t> packageCodePoints() {
    QFile file(QStringLiteral(
        "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. If the file does
    // not open, the text stays empty, the map comes back empty and the caller's size check ends
    // the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "fonts-material-design-icons-iconfont fehlt";
    std::map<QString, char32_t> codes;
    // Matches one whole line of the map: `"abc": e1f,` captures abc and e1f. The multiline option
    // lets ^ and $ match at every line instead of only at the ends of the text, and the comma is
    // optional.
    static const QRegularExpression line(QStringLiteral("^\\s*\"([^\"]+)\":\\s*([0-9a-fA-F]+),?\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(file.readAll());
    for (auto match = line.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        // Base 16 turns "e1f" into 3615. If a name occurs twice, the later line wins.
        codes[found.captured(1)] = found.captured(2).toUInt(nullptr, 16);
    }
    return codes;
}

TEST(SymbolMap, CodePointsAreThePackagesAndInTheFont) {
    test::uiHost();  // QRawFont needs the application's font database
    const auto codes = packageCodePoints();
    // Stops here with one clear failure when the file opened but its format no longer fits the
    // pattern, rather than blaming the first symbol looked up.
    ASSERT_GT(codes.size(), 1000u);
    const QRawFont font(SymbolMap::fontPath(), 24);
    ASSERT_TRUE(font.isValid());
    for (const auto& entry : SymbolMap::entries()) {
        const QString material = QString::fromUtf8(entry.material.data(), entry.material.size());
        const auto code = codes.find(material);
        // Has to be ASSERT: the next line dereferences the iterator.
        ASSERT_NE(code, codes.end()) << material.toStdString();
        EXPECT_EQ(entry.codePoint, code->second) << material.toStdString();
        // A matching code is not enough, as the font file itself must also have a glyph for it.
        EXPECT_TRUE(font.supportsCharacter(entry.codePoint)) << material.toStdString();
    }
}

TEST(SymbolMap, NamesAreUnique) {
    std::set<std::string_view> names;
    for (const auto& entry : SymbolMap::entries()) {
        // insert() reports false in `second` when the name is already in the set, so the message
        // shows the duplicate.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    }
    EXPECT_NE(SymbolMap::find("tray"), nullptr);
    // Lookup takes the whole name: "tray.full" is not cut back to the existing "tray".
    EXPECT_EQ(SymbolMap::find("tray.full"), nullptr);
}

// The privacy chips and badge draw their symbols from the font wherever no SVG is shipped.
TEST(SymbolMap, ThePrivacySymbolsHaveAGlyph) {
    for (const char* name : {"video", "pause", "cup.and.saucer", "video.slash"})
        EXPECT_NE(SymbolMap::find(name), nullptr) << name;
}

TEST(Symbol, EveryNameInTheQmlSourcesResolves) {
    test::uiHost();
    Symbol::setIconFolder(iconFolder);
    // `Symbol { ... name: "x" ... }` with a literal name; names bound to a model are checked
    // where their table lives
    static const QRegularExpression use(
        QStringLiteral("\\bSymbol\\s*\\{[^{}]*?\\bname:\\s*\"([^\"]*)\""));
    for (QDirIterator files(QStringLiteral(TESSORA_SOURCE_DIR "/src"), {QStringLiteral("*.qml")},
                            QDir::Files, QDirIterator::Subdirectories);
         files.hasNext();) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The pattern allows no brace between `Symbol {` and the name. `Symbol { size: 12; name:
        // "tray" }` yields tray, but a name that follows a nested object is not picked up.
        for (auto match = use.globalMatch(text); match.hasNext();) {
            const QString name = match.next().captured(1);
            EXPECT_NE(Symbol::sourceFor(name), Symbol::Source::none)
                << name.toStdString() << " in " << file.fileName().toStdString();
        }
    }
}

TEST(Symbol, SourcePrefersTheShippedSvg) {
    test::uiHost();
    Symbol::setIconFolder(iconFolder);
    // This name is in the symbol map too, as the privacy test checks, so getting svg shows that
    // the file wins over the glyph.
    EXPECT_EQ(Symbol::sourceFor(QStringLiteral("video.slash")), Symbol::Source::svg);
    EXPECT_EQ(Symbol::sourceFor(QStringLiteral("tray")), Symbol::Source::glyph);
    EXPECT_EQ(Symbol::sourceFor(QStringLiteral("gibt.es.nicht")), Symbol::Source::none);
    // a name is never a path
    EXPECT_EQ(Symbol::sourceFor(QStringLiteral("../icons/video")), Symbol::Source::none);
    // A null name must give none as well.
    EXPECT_EQ(Symbol::sourceFor(QString()), Symbol::Source::none);
}

TEST(Symbol, DrawsTintedGlyphsAndSvgsAndNothingForUnknownNames) {
    // No uiHost() call is needed here because loadWindow makes it. The folder is set before the
    // window creates its symbols.
    Symbol::setIconFolder(iconFolder);
    auto window = test::loadWindow(R"(
        import QtQuick
        import Tessora.Platform
        Window {
            width: 120; height: 40
            color: "white"
            Row {
                Symbol { name: "info.circle.fill"; size: 40; color: "#ff0000" }
                Symbol { name: "video.fill"; size: 40; color: "#0000ff" }
                Symbol { name: "gibt.es.nicht"; size: 40; color: "#00ff00" }
            }
        })");
    ASSERT_TRUE(window);
    const QImage image = window->grabWindow();
    // Counts exact matches in one 40 by 40 cell. The row puts the three symbols at x 0, 40 and 80.
    // Blended edge pixels do not match, which is why the lower bounds are far below the cell's
    // 1600 pixels.
    const auto countColour = [&](int x0, QRgb colour) {
        int count = 0;
        for (int y = 0; y < 40; ++y) {
            // pixel() includes alpha, so the colour is made opaque first: 0xFF0000 becomes
            // 0xFFFF0000.
            for (int x = x0; x < x0 + 40; ++x) count += image.pixel(x, y) == (colour | 0xFF000000);
        }
        return count;
    };
    EXPECT_GT(countColour(0, 0xFF0000), 200);
    EXPECT_GT(countColour(40, 0x0000FF), 100);
    // 40 * 40 = 1600, so every pixel of the unknown symbol's cell must still be the white
    // background.
    EXPECT_EQ(countColour(80, 0xFFFFFF), 1600);
    // loadWindow cleared the error list, so this covers this window only: an unknown name must not
    // raise a QML error either.
    EXPECT_EQ(test::qmlErrors(), "");
}

}  // namespace
}  // namespace tessora::platform
