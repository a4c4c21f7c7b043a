// The kit's views as tools/shot renders them, loaded from their fixtures through UiProbe: the
// object tree, geometry and sampled pixels.
#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QFont>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>

#include "NorvDesign/NorvFont.h"
#include "NorvUI/NorvSheet.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

using test::UiProbe;

::testing::AssertionResult near(const QColor& colour, std::uint32_t rgb, int tolerance = 2) {
    // The expected colour is a packed 0xRRGGBB value taken apart by shifts: 0xEEF1EC gives 238,
    // 241 and 236.
    const int expected[] = {int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF};
    const int actual[] = {colour.red(), colour.green(), colour.blue()};
    for (int i = 0; i < 3; ++i) {
        // Each channel is held to the tolerance on its own, so 0 demands an exact match and 2 lets
        // red, green and blue each be off by two. Alpha is not compared; LightPixels looks at it
        // separately.
        if (std::abs(expected[i] - actual[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << colour.name().toStdString() << " is not within " << tolerance << " of #"
                   << QString::number(rgb, 16).rightJustified(6, u'0').toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

// Maps the item's own rectangle, from its local origin, into the scene, because x() and y() count
// only from the parent. The result is rounded to whole pixels. QRect's right() and bottom() name
// the last pixel inside, so a caller that wants the outer edge adds 1.
QRect sceneRect(const QQuickItem& item) {
    return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())).toRect();
}

// The pixel of a rectangle nearest to a colour: the core of a glyph in a label.
QColor nearestIn(const QImage& image, const QRect& rect, std::uint32_t rgb) {
    // Stays an invalid colour if the rectangle is empty, since neither loop then runs.
    QColor best;
    int bestDistance = INT_MAX;
    const QColor target = QColor::fromRgb(rgb);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Scene coordinates serve directly as pixel indices here, so the grabbed image must
            // have one pixel per scene unit and contain the whole rectangle.
            const QColor colour = image.pixelColor(x, y);
            // The sum of the three channel differences is at most 3 * 255 = 765, so the first
            // pixel beats INT_MAX and becomes the first candidate. On a tie the earlier pixel
            // stays, in row order.
            const int distance = std::abs(colour.red() - target.red()) +
                                 std::abs(colour.green() - target.green()) +
                                 std::abs(colour.blue() - target.blue());
            if (distance < bestDistance) {
                bestDistance = distance;
                best = colour;
            }
        }
    }
    return best;
}

// A point inside a button's fill, clear of its rounded corners and its label.
QPoint fillPoint(const QQuickItem& button) {
    const QRect rect = sceneRect(button);
    return {rect.left() + 5, rect.center().y()};
}

// Gives the position of the first entry with this name, or -1 if there is none. Names can repeat,
// as "divider" and "sectionTitle" do, and then the earliest one in tree order counts.
int indexOf(const std::vector<QJsonObject>& tree, const QString& name) {
    for (size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].value(QStringLiteral("objectName")).toString() == name) return int(i);
    }
    return -1;
}

// Counts hidden items too, because the tree lists them with "visible" set to false. A count of 0
// therefore means that the item was not created, not merely that it cannot be seen.
int countOf(const std::vector<QJsonObject>& tree, const QString& name) {
    return int(std::count_if(tree.begin(), tree.end(), [&name](const QJsonObject& entry) {
        return entry.value(QStringLiteral("objectName")).toString() == name;
    }));
}

TEST(NorvGalleryViewTest, ItemsComeInTheirOrder) {
    UiProbe probe(QStringLiteral("NorvUI/gallery.json"));
    // A view that did not load has no tree to look at, so the test stops here and prints the
    // probe's reason. The other tests open in the same way.
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    const auto tree = probe.tree();
    const QString order[] = {
        "kicker", "display", "h2", "h3", "body", "small", "buttonsSection", "primaryButton",
        "secondaryButton", "ghostButton", "disabledButton", "statusSection", "neutralBadge",
        "brandBadge", "successBadge", "warningBadge", "dangerBadge", "bannersSection",
        "infoBanner", "successBanner", "errorBanner", "retryCountdownBanner", "progressSection",
        "indexProgress", "connectionProgress", "emptyState",
    };
    // Starting at -1 lets the first name sit at index 0. A missing name also yields -1, which is
    // never greater than previous, so one check catches both a wrong order and an absent item.
    // Other items may lie between the named ones.
    int previous = -1;
    for (const QString& name : order) {
        const int at = indexOf(tree, name);
        EXPECT_GT(at, previous) << name.toStdString();
        previous = at;
    }
}

// Walks the countdown across its end. The button is checked one second before and right at the
// end, so enabling it too early fails as well as enabling it too late.
TEST(NorvGalleryViewTest, TheRetryIsOfferedEightSecondsAfterThePageIsBuilt) {
    UiProbe probe(QStringLiteral("NorvUI/gallery.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* banner = probe.find(QStringLiteral("retryCountdownBanner"));
    QQuickItem* retry = probe.find(QStringLiteral("retryButton"));
    ASSERT_TRUE(banner && retry);
    EXPECT_EQ(banner->property("text").toString(), QStringLiteral("Try again in 8 s"));
    EXPECT_FALSE(retry->isEnabled());

    // 8 - 7 leaves 1 second, the last value at which the countdown text is still shown and the
    // button still refuses.
    probe.advance(7);
    EXPECT_EQ(banner->property("text").toString(), QStringLiteral("Try again in 1 s"));
    EXPECT_FALSE(retry->isEnabled());
    probe.advance(1);
    EXPECT_EQ(banner->property("text").toString(), QStringLiteral("Jetzt erneut möglich."));
    EXPECT_TRUE(retry->isEnabled());
}

TEST(NorvGalleryViewTest, AfterEightSecondsTheFixtureShowsTheEnabledRetry) {
    UiProbe probe(QStringLiteral("NorvUI/gallery-after-8s.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_TRUE(probe.find(QStringLiteral("retryButton"))->isEnabled());
    // The accessible interface is checked beside the item itself: assistive technology has to be
    // told that this is a button and what it is called.
    QAccessibleInterface* retry = probe.accessible(QStringLiteral("retryButton"));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->role(), QAccessible::Button);
    EXPECT_EQ(retry->text(QAccessible::Name), QStringLiteral("Retry"));
}

TEST(NorvGalleryViewTest, TheKickerIsUpperCaseBoldTrackedAndInTheBrandColour) {
    UiProbe probe(QStringLiteral("NorvUI/gallery.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* kicker = probe.find(QStringLiteral("kicker"));
    ASSERT_TRUE(kicker);
    // The property itself must hold the capitals. Capitalisation set on the font alone would leave
    // the text as it was written and fail here.
    EXPECT_EQ(kicker->property("text").toString(), QStringLiteral("KICKER"));
    const QFont font = kicker->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.weight(), 700);
    // QFont keeps letter spacing in steps of 1/64 pixel. 1.68 is 107.52 steps and cannot be stored
    // exactly, so a deviation of up to one step is allowed. The value is 0.14 of the 12 pixel font
    // size.
    EXPECT_NEAR(font.letterSpacing(), 1.68, 1.0 / 64);
    EXPECT_EQ(kicker->property("color").value<QColor>(), QColor(0x25, 0x6A, 0x29));
    // the dimmed "Aus" and the sections' titles are kickers too
    const auto tree = probe.tree();
    // indexOf returns the first section title in the tree. Its umlaut has to come through the
    // upper-casing as well.
    EXPECT_EQ(tree[size_t(indexOf(tree, QStringLiteral("sectionTitle")))]
                  .value(QStringLiteral("text")).toString(),
              QStringLiteral("KNÖPFE"));
}

TEST(NorvGalleryViewTest, LightPixels) {
    UiProbe probe(QStringLiteral("NorvUI/gallery.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    const QImage image = probe.grab();
    // A point in the window's corner, outside the content, shows the plain background. Nothing is
    // blended there, so the tolerance is 0.
    EXPECT_TRUE(near(image.pixelColor(2, 2), 0xEEF1EC, 0));

    QQuickItem* primary = probe.find(QStringLiteral("primaryButton"));
    EXPECT_TRUE(near(image.pixelColor(fillPoint(*primary)), 0x1D5620));
    // Glyph edges are blended with the fill, so no fixed point is sure to have the pure text
    // colour. The search runs over the label's rectangle only and takes the pixel closest to
    // white, which must then really be white within the tolerance.
    EXPECT_TRUE(near(nearestIn(image, sceneRect(*primary->property("contentItem").value<QQuickItem*>()),
                               0xFFFFFF),
                     0xFFFFFF));
    // This equals the primary fill 0x1D5620 at 0.45 opacity over white: red 0.45 * 29 + 0.55 * 255
    // = 153 (0x99), green 0.45 * 86 + 140.25 = 179 (0xB3), blue 0.45 * 32 + 140.25 = 155 (0x9B).
    // It changes with the fill, the disabled opacity or the surface behind the button.
    EXPECT_TRUE(near(image.pixelColor(fillPoint(*probe.find(QStringLiteral("disabledButton")))),
                     0x99B39B));
    const QRect info = sceneRect(*probe.find(QStringLiteral("infoBanner")));
    // Eight pixels in from the right edge and at mid-height, to meet the banner's fill and not its
    // rounded corners.
    EXPECT_TRUE(near(image.pixelColor(info.right() - 8, info.center().y()), 0xE9F0EA));

    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A pixel that is not fully opaque would let through whatever lies behind the picture.
            // The first one ends the test, because a missing background would otherwise report a
            // failure for every pixel.
            if (image.pixelColor(x, y).alpha() != 255) {
                ADD_FAILURE() << "alpha " << image.pixelColor(x, y).alpha() << " at " << x << ", " << y;
                return;
            }
        }
    }
}

TEST(NorvGalleryViewTest, InADarkWindowEveryColourIsDark) {
    // The same view as in the light tests, switched by the "dark" key alone, so the differences
    // below come from the palette.
    UiProbe probe = UiProbe::fromJson(R"({"view": "NorvGallery", "dark": true})");
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    const QImage image = probe.grab();
    EXPECT_TRUE(near(image.pixelColor(2, 2), 0x080C0A, 0));
    QQuickItem* primary = probe.find(QStringLiteral("primaryButton"));
    EXPECT_TRUE(near(image.pixelColor(fillPoint(*primary)), 0x57BD59));
    // In the dark the contrast turns round: the fill is bright and the label nearly black, so the
    // search looks for the dark colour.
    EXPECT_TRUE(near(nearestIn(image, sceneRect(*primary->property("contentItem").value<QQuickItem*>()),
                               0x06140A),
                     0x06140A));
    EXPECT_EQ(probe.find(QStringLiteral("kicker"))->property("color").value<QColor>(),
              QColor(0x6E, 0xD3, 0x6E));
}

TEST(NorvButtonsViewTest, PressedPrimaryDimsAndPressedSecondaryTurnsBrand) {
    UiProbe probe(QStringLiteral("NorvUI/buttons-pressed.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    // The ghost button is the counterpart that is neither pressed nor disabled and must stay fully
    // opaque. The disabled one has its own, stronger dimming.
    EXPECT_DOUBLE_EQ(probe.find(QStringLiteral("primaryButton"))->opacity(), 0.82);
    EXPECT_DOUBLE_EQ(probe.find(QStringLiteral("ghostButton"))->opacity(), 1);
    EXPECT_DOUBLE_EQ(probe.find(QStringLiteral("disabledButton"))->opacity(), 0.45);

    const QImage image = probe.grab();
    QQuickItem* secondary = probe.find(QStringLiteral("secondaryButton"));
    const QRect rect = sceneRect(*secondary);
    // Looks for the border in a strip two pixels wide and one high at the left edge. At mid-height
    // the edge is straight, and the second pixel allows for the rounding in sceneRect.
    EXPECT_TRUE(near(nearestIn(image, QRect(rect.left(), rect.center().y(), 2, 1), 0x256A29), 0x256A29));
    // The label has to turn to the brand colour together with the border.
    EXPECT_TRUE(near(nearestIn(image, sceneRect(*secondary->property("contentItem").value<QQuickItem*>()),
                               0x256A29),
                     0x256A29));
}

TEST(NorvRetryViewTest, SecondsBelowTwoMinutesTheRelativeFormAbove) {
    // The two fixtures lie on either side of 120 seconds. 119 is still given in seconds; 150 is
    // two and a half minutes and reads "in 2 minutes".
    const std::pair<const char*, const char*> cases[] = {
        {"NorvUI/retry-119.json", "Try again in 119 s"},
        {"NorvUI/retry-150.json", "Retry: in 2 minutes"},
    };
    for (const auto& [fixture, text] : cases) {
        UiProbe probe{QString::fromLatin1(fixture)};
        ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
        EXPECT_EQ(probe.find(QStringLiteral("retryCountdownBanner"))->property("text").toString(),
                  QLatin1String(text));
        // The wording changes with the length of the wait, but the button stays disabled in both
        // forms.
        EXPECT_FALSE(probe.find(QStringLiteral("retryButton"))->isEnabled());
    }
}

TEST(NorvAboutViewViewTest, OneDividerWithoutLinksTwoWithThem) {
    UiProbe minimal(QStringLiteral("NorvUI/about-minimal.json"));
    ASSERT_TRUE(minimal.loaded()) << minimal.error().toStdString();
    const auto minimalTree = minimal.tree();
    EXPECT_EQ(countOf(minimalTree, QStringLiteral("divider")), 1);
    // The badge and the icon must be missing from the tree altogether; hidden ones would still be
    // counted.
    EXPECT_EQ(countOf(minimalTree, QStringLiteral("channelBadge")), 0);
    EXPECT_EQ(countOf(minimalTree, QStringLiteral("icon")), 0);
    EXPECT_EQ(minimal.find(QStringLiteral("copyright"))->property("text").toString(),
              QStringLiteral("© 2026 Ombrelon"));
    EXPECT_EQ(minimal.find(QStringLiteral("versionLine"))->property("text").toString(),
              QStringLiteral("Version 1.4.0 (812)"));

    UiProbe full(QStringLiteral("NorvUI/about-full.json"));
    ASSERT_TRUE(full.loaded()) << full.error().toStdString();
    const auto fullTree = full.tree();
    // Links bring a second divider of their own, in addition to the one that the minimal view
    // already has.
    EXPECT_EQ(countOf(fullTree, QStringLiteral("divider")), 2);
    EXPECT_EQ(countOf(fullTree, QStringLiteral("link")), 3);
    EXPECT_EQ(countOf(fullTree, QStringLiteral("channelBadge")), 1);
    EXPECT_EQ(countOf(fullTree, QStringLiteral("tagline")), 1);
    EXPECT_EQ(countOf(fullTree, QStringLiteral("icon")), 1);
    // the divider above the links comes before the one above the footer, at most 200 wide
    const int first = indexOf(fullTree, QStringLiteral("divider"));
    EXPECT_LT(first, indexOf(fullTree, QStringLiteral("link")));
    EXPECT_LE(fullTree[size_t(first)].value(QStringLiteral("width")).toDouble(), 200);
}

TEST(NorvEmptyStateViewTest, TheButtonNeedsBothTitleAndAction) {
    UiProbe both(QStringLiteral("NorvUI/empty-state.json"));
    ASSERT_TRUE(both.loaded()) << both.error().toStdString();
    // Stops the test if the button is missing, as its text is read next.
    ASSERT_TRUE(both.find(QStringLiteral("actionButton")));
    EXPECT_EQ(both.find(QStringLiteral("actionButton"))->property("text").toString(),
              QStringLiteral("Feedback geben"));

    UiProbe noAction(QStringLiteral("NorvUI/empty-state-no-action.json"));
    ASSERT_TRUE(noAction.loaded()) << noAction.error().toStdString();
    // find gives null for a name that is not in the view, so this asks that the button was never
    // created.
    EXPECT_EQ(noAction.find(QStringLiteral("actionButton")), nullptr);

    // The opposite gap: there is an action, but no title to put on its button.
    UiProbe noTitle = UiProbe::fromJson(
        R"({"view": "NorvEmptyState", "model": {"title": "Leer", "action": true}})");
    ASSERT_TRUE(noTitle.loaded()) << noTitle.error().toStdString();
    EXPECT_EQ(noTitle.find(QStringLiteral("actionButton")), nullptr);
    // Unlike the button, the message item exists even without a text and is only hidden. A test
    // for null would not do here.
    EXPECT_FALSE(noTitle.find(QStringLiteral("emptyMessage"))->isVisible());
}

TEST(NorvSheetFrameViewTest, HeaderAndFooterStayWhileTheBodyScrolls) {
    // Content 2000 high cannot fit into a frame of at most 720, so the body is certain to have
    // something to scroll.
    UiProbe probe = UiProbe::fromJson(R"({"view": "NorvSheetFrame", "model": {"contentHeight": 2000}})");
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* header = probe.find(QStringLiteral("header"));
    QQuickItem* footer = probe.find(QStringLiteral("footer"));
    QQuickItem* body = probe.find(QStringLiteral("body"));
    const QRect headerBefore = sceneRect(*header);
    const QRect footerBefore = sceneRect(*footer);
    // never taller than the screen's maximum, never shorter than 320
    const double frameHeight = probe.find(QStringLiteral("sheetFrame"))->height();
    EXPECT_GE(frameHeight, 320);
    EXPECT_LE(frameHeight, 720);
    EXPECT_FALSE(probe.find(QStringLiteral("sheetSubtitle"))->isVisible());

    // Setting contentY moves the content at once, without a flick or an animation to wait for.
    body->setProperty("contentY", 600);
    EXPECT_EQ(sceneRect(*header), headerBefore);
    EXPECT_EQ(sceneRect(*footer), footerBefore);
    EXPECT_EQ(body->property("contentY").toDouble(), 600);
    // bottom() is the footer's last pixel row; adding 1 gives its outer edge, and 16 more is the
    // margin down to the end of the frame. In a frame 320 high the last row would be 303. The sum
    // equals the height only because the frame starts at the scene's top.
    EXPECT_DOUBLE_EQ(footerBefore.bottom() + 1 + 16, frameHeight);
}

TEST(NorvSheetFrameViewTest, TheScrolledFixtureKeepsHeaderAndFooter) {
    UiProbe scrolled(QStringLiteral("NorvUI/sheet-scrolled.json"));
    ASSERT_TRUE(scrolled.loaded()) << scrolled.error().toStdString();
    EXPECT_EQ(scrolled.find(QStringLiteral("body"))->property("contentY").toDouble(), 600);
    // The header keeps its margin of 24 although the body is scrolled by 600. Were it part of the
    // scrolled content, it would lie far above the window.
    EXPECT_EQ(sceneRect(*scrolled.find(QStringLiteral("header"))).top(), 24);
    // This fixture has a subtitle; without one, as in the test before, the item is hidden.
    EXPECT_TRUE(scrolled.find(QStringLiteral("sheetSubtitle"))->isVisible());
}

// An explicit maximum below the minimum once left min > max; the sheet is then 320 high.
TEST(NorvSheetFrameViewTest, AMaximumBelowTheMinimumGivesTheMinimum) {
    UiProbe probe(QStringLiteral("NorvUI/sheet-max-height-below-minimum.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* frame = probe.find(QStringLiteral("sheetFrame"));
    EXPECT_EQ(frame->height(), 320);
    EXPECT_EQ(sceneRect(*probe.find(QStringLiteral("header"))).top(), 24);
    const QRect footer = sceneRect(*probe.find(QStringLiteral("footer")));
    // The footer's distance of 16 must hold at the minimum height too: 303 + 1 + 16 = 320.
    EXPECT_EQ(footer.bottom() + 1 + 16, 320);
    // Header and footer must not use up the whole minimum; some height has to be left for the
    // body.
    EXPECT_GT(probe.find(QStringLiteral("body"))->height(), 0);
}

TEST(NorvSheetFrameViewTest, TheScrollProxyReachesTheBodyOnly) {
    UiProbe probe = UiProbe::fromJson(R"({"view": "NorvSheetFrame", "model": {"contentHeight": 2000}})");
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* row = probe.find(QStringLiteral("row12"));
    // The row names no sheet or body. It finds the proxy through its place in the item tree, which
    // is why the title, outside the body, gets none further down.
    NorvScrollProxy* proxy = NorvSheet::attachedTo(row, true)->scrollProxy();
    ASSERT_TRUE(proxy);
    // With 0 as the second argument the row's top edge ends at the top of the visible part, as the
    // comparison below expects.
    proxy->scrollTo(row, 0);
    QQuickItem* body = probe.find(QStringLiteral("body"));
    // The position is measured in the flickable's content item, which moves along with its rows.
    // It is therefore the same before and after scrolling and can be compared with contentY.
    const QPointF rowInContent =
        row->mapToItem(body->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    EXPECT_DOUBLE_EQ(body->property("contentY").toDouble(), rowInContent.y());
    // the header is outside the body
    EXPECT_EQ(NorvSheet::attachedTo(probe.find(QStringLiteral("sheetTitle")), true)->scrollProxy(),
              nullptr);
}

TEST(NorvProgressRowViewTest, FullEmptyAndIndeterminate) {
    UiProbe probe(QStringLiteral("NorvUI/progress.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    const auto tree = probe.tree();
    std::vector<QJsonObject> bars, fills, indicators;
    // Sorts the parts by name and keeps the tree's order, so that the same index in the three
    // vectors belongs to the same progress row.
    for (const QJsonObject& entry : tree) {
        const QString name = entry.value(QStringLiteral("objectName")).toString();
        if (name == QLatin1String("progressBar")) bars.push_back(entry);
        if (name == QLatin1String("progressFill")) fills.push_back(entry);
        if (name == QLatin1String("progressIndicator")) indicators.push_back(entry);
    }
    // Hidden parts are in the tree too, so each row adds one of each kind whatever it shows. These
    // checks also protect the indexing with 0 to 2 below.
    ASSERT_EQ(bars.size(), 3u);
    ASSERT_EQ(fills.size(), 3u);
    ASSERT_EQ(indicators.size(), 3u);
    const auto visible = [](const QJsonObject& entry) {
        return entry.value(QStringLiteral("visible")).toBool();
    };
    const auto width = [](const QJsonObject& entry) {
        return entry.value(QStringLiteral("width")).toDouble();
    };
    // Row 0 is full: its fill is as wide as the bar, 120. Row 1 is empty: the bar shows with a
    // fill of width 0. Row 2 is indeterminate: the bar gives way to the indicator.
    EXPECT_TRUE(visible(bars[0]));
    EXPECT_EQ(width(bars[0]), 120);
    EXPECT_EQ(width(fills[0]), 120);
    EXPECT_TRUE(visible(bars[1]));
    EXPECT_EQ(width(fills[1]), 0);
    EXPECT_FALSE(visible(indicators[0]));
    EXPECT_FALSE(visible(bars[2]));
    EXPECT_TRUE(visible(indicators[2]));
}

TEST(NorvBadgesViewTest, FiveKindsTheNeutralWithoutSymbol) {
    UiProbe probe(QStringLiteral("NorvUI/badges.json"));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    const auto tree = probe.tree();
    EXPECT_EQ(countOf(tree, QStringLiteral("badgeText")), 5);
    const int neutral = indexOf(tree, QStringLiteral("neutralBadge"));
    // The tree lists a badge directly before its parts, so +1 is the symbol and +2 the text.
    // Another item put inside the badge ahead of them would shift both offsets.
    EXPECT_FALSE(tree[size_t(neutral) + 1].value(QStringLiteral("visible")).toBool());
    EXPECT_EQ(tree[size_t(neutral) + 2].value(QStringLiteral("text")).toString(), QStringLiteral("Neutral"));
}

// A bundle root without the faces no longer stops anything: nothing registers, brand text still
// draws (in the platform family where Poppins is not known).
TEST(NorvFontBundleViewTest, ARootWithoutFacesStillDrawsBrandText) {
    // Called for its effect alone, and before the root is changed, so that anything the host sets
    // up on the way still sees the usual root.
    UiProbe::host();
    QTemporaryDir empty;
    // The root is shared by the whole process, not held by a probe, so it has to be put back
    // before other tests run.
    NorvFont::setBundleRoot(empty.path());
    EXPECT_EQ(NorvFont::registerFaces(), 0);
    UiProbe probe(QStringLiteral("NorvUI/text-roles.json"));
    // Restored after the view is built, so that it loads under the empty root, but before the
    // first ASSERT, which would leave the test early and pass the empty root on to later ones.
    NorvFont::setBundleRoot(NorvFont::defaultBundleRoot());
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    QQuickItem* brand = probe.find(QStringLiteral("h3Brand"));
    ASSERT_TRUE(brand);
    // A content width above 0 shows that glyphs were really laid out; the text property alone
    // would be right even if nothing were drawn.
    EXPECT_GT(brand->property("contentWidth").toDouble(), 0);
    EXPECT_EQ(brand->property("text").toString(), QStringLiteral("Überschrift H3"));
}

}  // namespace
}  // namespace tessora
