// The Qt Quick mask views: made from QML, they take no input, the preview is one accessible
// element "Vorschau", and both paint what MaskDrawing draws.
#include <gtest/gtest.h>

#include <memory>

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>

#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "NorvKamera/masks/MaskOverlayItem.h"
#include "NorvKamera/masks/MaskPreviewItem.h"

// The module's types register through this plugin; linking it statically needs the reference made
// here, or "import Tessora.Masks" in the QML strings below would not resolve.
Q_IMPORT_QML_PLUGIN(Tessora_MasksPlugin)

namespace tessora {
namespace {

// Compiles the QML text and creates its root object, giving back null when creation fails or the
// root is not an Item, so callers assert on the result before using it.
template <class Item>
std::unique_ptr<Item> made(QQmlEngine& engine, const char* source) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    auto* item = qobject_cast<Item*>(object.get());
    if (item == nullptr)
        return nullptr;
    // Given up only after the cast has succeeded: on the early return above, the first pointer
    // still deletes the object, and here exactly one owner remains.
    object.release();
    return std::unique_ptr<Item>(item);
}

CameraMask banded() {
    CameraMask mask;
    mask.enabled = true;
    mask.edges = {0.2, 0, 0, 0.1};
    mask.edgeFill = {.kind = MaskFill::Kind::color, .color = MaskColor::green, .feather = 0};
    return mask;
}

// Calls paint() directly, with no window or scene graph. The canvas starts transparent, so a pixel
// the item leaves alone keeps alpha 0. QImage equality also compares the format, so it has to be
// the one MaskDrawing returns.
QImage painted(QQuickPaintedItem& item) {
    QImage canvas(item.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item.paint(&painter);
    return canvas;
}

TEST(MaskItemsTest, TheOverlayTakesNoInputAndPaintsTheOverlay) {
    test::guiApp();
    QQmlEngine engine;
    auto overlay = made<MaskOverlayItem>(
        engine, "import Tessora.Masks\nMaskOverlayItem { width: 160; height: 90; under: true }");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->acceptedMouseButtons(), Qt::NoButton);
    EXPECT_FALSE(overlay->acceptHoverEvents());
    EXPECT_FALSE(overlay->acceptTouchEvents());
    // Set as a QVariant, the form in which a QML binding hands over a value.
    overlay->setMaskValue(QVariant::fromValue(banded()));
    EXPECT_EQ(overlay->mask(), banded());
    EXPECT_EQ(painted(*overlay), MaskDrawing::overlay(banded(), {}, true, QSize(160, 90)));
    // Anything but a mask is the default mask.
    overlay->setMaskValue(QStringLiteral("kein Maskenwert"));
    EXPECT_EQ(overlay->mask(), CameraMask::defaults());
}

TEST(MaskItemsTest, ThePreviewIsOneAccessibleElementAndPaintsThePreviewFitted) {
    test::guiApp();
    QQmlEngine engine;
    // Imported beside Qt Quick, as every view file does.
    auto preview = made<MaskPreviewItem>(engine,
                                         "import QtQuick\nimport Tessora.Masks\n"
                                         "MaskPreviewItem { width: 200; height: 90; "
                                         "sourceSize: Qt.size(1920, 1080); "
                                         "crop: Qt.rect(480, 270, 960, 540) }");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->acceptedMouseButtons(), Qt::NoButton);
    EXPECT_FALSE(preview->acceptHoverEvents());
    // Named once Qt Quick's types are in use, at the latest on the next turn of the event loop.
    QCoreApplication::processEvents();
    // Looked up by name because the class is private to Qt Quick; the name is known only once that
    // type has been registered.
    const QMetaType accessibleType = QMetaType::fromName("QQuickAccessibleAttached*");
    ASSERT_TRUE(accessibleType.isValid());
    const auto attached = qmlAttachedPropertiesFunction(preview.get(), accessibleType.metaObject());
    // With false, nothing is created on demand: a non-null result shows that the item attached the
    // accessible object itself.
    QObject* accessible = qmlAttachedPropertiesObject(preview.get(), attached, false);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->property("name").toString(), QStringLiteral("Vorschau"));
    EXPECT_EQ(accessible->property("role").toInt(), static_cast<int>(QAccessible::Graphic));

    preview->setMask(banded());
    const QImage shown = painted(*preview);
    // 16:9 fitted into 200 × 90 is 160 × 90, centred.
    const QImage expected = MaskDrawing::preview(banded(), {}, QSizeF(1920, 1080),
                                                 QRectF(480, 270, 960, 540), 160,
                                                 preview->accent());
    // The side margins are (200 - 160) / 2 = 20 wide, so the drawing starts at x = 20 and x = 10
    // below lies in the untouched left margin.
    EXPECT_EQ(shown.copy(20, 0, 160, 90), expected);
    EXPECT_EQ(qAlpha(shown.pixel(10, 45)), 0);
}

}  // namespace
}  // namespace tessora
