// The interpreter's badge and subtitles: layout numbers, line wrapping, expiry, caching and the
// composited frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>

#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "base/PixelBufferViews.h"

namespace tessora {
namespace {

const std::string icon = TESSORA_SOURCE_DIR "/resources/LABEL_AI_black.png";

// Settings shared by the tests. The heights and margins are shares of the frame height: on a
// 720-row frame 0.08 gives 57.6, so a 58 pixel badge, and 0.03 gives 21.6, so a 22 pixel margin.
// The corner is left at its default, which the tests below expect to be top right.
ZudadavizerKonfig konfig(double sicher = 1.5, bool untertitel = true) {
    ZudadavizerKonfig k;
    k.paar = "en-de";
    k.kennzeichen = icon;
    k.kennzeichenHoehe = 0.08;
    k.kennzeichenRand = 0.03;
    k.sicher = sicher;
    k.untertitel = untertitel;
    return k;
}

// Holds the object under test together with the clock it reads. The clock is declared first, so it
// is built before bild and destroyed after it. Advancing uhr in a test is what makes subtitles
// expire; without that, time stands still.
struct Bild {
    base::ManualClock uhr;
    std::unique_ptr<ZudadavizerBild> bild;

    explicit Bild(const ZudadavizerKonfig& k = konfig()) {
        // Qt needs its GUI application before fonts and text can be used, so this comes ahead of
        // the construction.
        test::guiApp();
        auto erstellt = ZudadavizerBild::erstelle(k, uhr);
        if (!erstellt) {
            // A constructor cannot use ASSERT_ macros, because they return a value-less statement
            // out of a test function. The failure is recorded here and bild stays null, which is
            // why the tests check it before the first use.
            ADD_FAILURE() << erstellt.error().errorDescription();
            return;
        }
        bild = std::move(*erstellt);
    }
};

// An opaque, evenly grey camera picture. With one known value everywhere, a changed pixel must
// come from a drawn layer, and the result of blending over it can be worked out by hand.
base::PixelBuffer grau(int w, int h) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, w, h).value();
    base::matView(buffer).setTo(cv::Scalar(128, 128, 128, 255));
    return buffer;
}

FrameCropper kontext(int w, int h) { return FrameCropper::create({w, h, 30}).value(); }

// The right gap at 720p comes from the safe area: 1.5 × 720 = 1080 columns, which leaves 200 of
// 1280, or 100 on each side, and the margin of 22 makes 122. At 1080p a ratio of 2 asks for 2160
// columns, more than the frame has, so the margin of 32 stands alone.
TEST(ZudadavizerBildTest, BadgeAndSubtitleBoxSitWhereTheLayoutSays) {
    struct Fall {
        const char* name;
        int w, h;
        double sicher;
        KennzeichenEcke ecke;
        int hoehe, fs, margin;
        // Measured from the right end because the badge's width follows from its rendered text and
        // may differ between fonts.
        int rechtsFrei;  // from the badge's right end to the frame's right edge
        int oben;        // badge top
        int untertitelUnten;  // from the subtitle box's bottom to the frame's bottom
    };
    const Fall faelle[] = {
        {"720p top right", 1280, 720, 1.5, KennzeichenEcke::obenRechts, 58, 24, 22, 1280 - 1158,
         22, 36},
        {"1080p top right", 1920, 1080, 2, KennzeichenEcke::obenRechts, 86, 36, 32, 32, 32, 54},
        {"1080p bottom right", 1920, 1080, 2, KennzeichenEcke::untenRechts, 86, 36, 32, 142, 962,
         140},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        auto k = konfig(f.sicher);
        k.kennzeichenEcke = f.ecke;
        Bild b(k);
        ASSERT_TRUE(b.bild);
        const auto layout = b.bild->kennzeichenLayout(f.w, f.h, f.ecke);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->h, f.hoehe);
        EXPECT_EQ(layout->fs, f.fs);
        EXPECT_EQ(layout->margin, f.margin);

        b.bild->zeigeUntertitel("Guten Morgen, wir fangen gleich mit dem ersten Punkt an", 1, 2);
        // The first line has 35 characters; adding " dem" would make 39, one more than the 38 a
        // line may hold. Checking the break here guarantees the two lines on which the height
        // below is based.
        ASSERT_EQ(b.bild->aktuellerUntertitel(),
                  "Guten Morgen, wir fangen gleich mit\ndem ersten Punkt an");
        const auto ebenen = b.bild->ebenen(f.w, f.h);
        ASSERT_TRUE(ebenen);
        // The order is fixed: the badge is the first layer and the subtitle box the second.
        ASSERT_EQ(ebenen->size(), 2u);
        const auto& badge = (*ebenen)[0];
        EXPECT_EQ(badge.bild.height(), f.hoehe);
        EXPECT_EQ(f.w - (badge.ort.x() + badge.bild.width()), f.rechtsFrei);
        EXPECT_EQ(badge.ort.y(), f.oben);
        const auto& box = (*ebenen)[1];
        // Two lines: pad + 2 × line height.
        const int fs = static_cast<int>(std::round(0.055 * f.h));
        // For 720 rows fs is 40, so the box is 16 + 2 × 50 = 116 high. For 1080 rows fs is 59,
        // which gives 24 + 2 × 74 = 172. Each part is rounded by itself before adding, so rounding
        // the sum instead could be a pixel off.
        EXPECT_EQ(box.bild.height(), static_cast<int>(std::round(0.4 * fs)) +
                                         2 * static_cast<int>(std::round(1.25 * fs)));
        EXPECT_EQ(f.h - (box.ort.y() + box.bild.height()), f.untertitelUnten);
        // The added 1 rounds half a pixel up when the free width is odd.
        EXPECT_EQ(box.ort.x(), (f.w - box.bild.width() + 1) / 2);
    }
}

TEST(ZudadavizerBildTest, TheDrawnFrameShowsCircleAndBoxOverTheCameraPicture) {
    Bild b;
    ASSERT_TRUE(b.bild);
    b.bild->zeigeUntertitel("Guten Morgen, wir fangen gleich mit dem ersten Punkt an", 1, 2);
    const auto kamera = grau(1280, 720);
    // The left end depends on the width of the rendered text, so it is asked for and not written
    // down as a number.
    const int badgeX = b.bild->ebenen(1280, 720)->front().ort.x();
    // A transcript badge under the left end of the interpreter's pill.
    Image schild;
    // cv::Mat takes rows before columns: the patch is 30 wide and 40 high and covers rows 40 to
    // 79. In BGRA order the colour is opaque red.
    schild.pixels = cv::Mat(40, 30, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    schild.origin = {badgeX, 40};
    const auto aus = b.bild->zeichne(kamera, kontext(1280, 720), {schild});
    ASSERT_TRUE(aus);
    EXPECT_NE(aus->data(), kamera.data()) << "drawn into a buffer of its own";
    const cv::Mat m = base::matView(*aus);
    // Takes x before y, while cv::Mat::at wants the row first. The view m reads the memory of aus,
    // so aus has to stay alive as long as this is used.
    const auto pixel = [&](int x, int y) { return m.at<cv::Vec4b>(y, x); };
    const cv::Vec4b weiss(255, 255, 255, 255);
    const cv::Vec4b kameraGrau(128, 128, 128, 255);
    // Circle: 58 across, right end at 1158, top at 22, centre (1129, 51).
    EXPECT_EQ(pixel(1156, 51), weiss);
    // The circle spans columns 1100 to 1157 and rows 22 to 79. The samples lie about two pixels
    // inside or outside its rim, clear of the smoothed edge and of the icon in the middle.
    EXPECT_EQ(pixel(1102, 51), weiss);
    EXPECT_EQ(pixel(1160, 51), kameraGrau);
    EXPECT_EQ(pixel(1129, 20), kameraGrau);
    EXPECT_EQ(pixel(1129, 82), kameraGrau);
    // The pill (black at 72 %) lies over the transcript layer, which shows below it.
    const auto unterPille = pixel(badgeX + 8, 51);
    EXPECT_LE(unterPille[1], 1);
    // Black at 72 % lets 28 % of the red through: 0.28 × 255 = 71.4. The tolerance leaves room for
    // rounding in the blend.
    EXPECT_NEAR(unterPille[2], 71, 2);
    // Row 75 is still within the 58 rows of the badge image, but the pill is lower than the circle
    // and leaves this part transparent.
    EXPECT_EQ(pixel(badgeX + 8, 75), cv::Vec4b(0, 0, 255, 255));
    // Subtitle box: 116 high, bottom 36 above the frame's bottom edge (rows 568 … 683).
    const cv::Vec4b dunkel(36, 36, 36, 255);
    // The box darkens the grey by the same share: 0.28 × 128 = 35.8. Both rows lie close to the
    // box's edges, where no letters reach.
    for (const int y : {570, 681}) {
        const auto p = pixel(400, y);
        EXPECT_NEAR(p[0], dunkel[0], 2) << "row " << y;
    }
    EXPECT_EQ(pixel(400, 565), kameraGrau);
    EXPECT_EQ(pixel(400, 686), kameraGrau);
}

// The clock does not move in this test, so no line can expire and each change comes from the
// wrapping. The second argument is the segment, the third the spoken length in seconds.
TEST(ZudadavizerBildTest, LinesWrapAtTheLastSpaceAndOnlyTheLastTwoRemain) {
    Bild b;
    ASSERT_TRUE(b.bild);
    const std::string wort(20, 'a');
    b.bild->zeigeUntertitel(wort, 1, 1);
    EXPECT_EQ(b.bild->aktuellerUntertitel(), wort);
    b.bild->zeigeUntertitel(wort, 1, 1);
    EXPECT_EQ(b.bild->aktuellerUntertitel(), wort + "\n" + wort) << "41 characters split at the space";
    b.bild->zeigeUntertitel("bb", 1, 1);
    // 20 + 1 + 2 = 23 characters fit in the line, so the piece is joined to it with a space.
    EXPECT_EQ(b.bild->aktuellerUntertitel(), wort + "\n" + wort + " bb");
    b.bild->zeigeUntertitel(wort, 1, 1);
    EXPECT_EQ(b.bild->aktuellerUntertitel(), wort + " bb\n" + wort) << "the oldest line goes";
    // "neu" would fit, since 20 + 1 + 3 is 24; the changed segment number alone causes the break.
    b.bild->zeigeUntertitel("neu", 2, 1);
    EXPECT_EQ(b.bild->aktuellerUntertitel(), wort + "\nneu") << "a new segment starts a line";
}

TEST(ZudadavizerBildTest, LongWordsAreCutAfter38Characters) {
    struct Fall {
        const char* name;
        std::string stueck;
        std::string erwartet;
    };
    const std::string e = "e\xCC\x81";  // e with a combining acute: one character on screen
    std::string langE;
    // 38 clusters are 76 code points and 114 bytes. Counting either of those in place of clusters
    // would cut this line too early, perhaps in the middle of a letter.
    for (int i = 0; i < 38; ++i) langE += e;
    const Fall faelle[] = {
        {"45 without a space", std::string(45, 'x'), std::string(38, 'x') + "\n" + std::string(7, 'x')},
        {"38 clusters of two code points stay one line", langE, langE},
        {"cut after the 38th cluster", langE + e + e, langE + "\n" + e + e},
        {"the rest loses its leading blanks", std::string(38, 'y') + " \t z", std::string(38, 'y') + "\nz"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Bild b;
        ASSERT_TRUE(b.bild);
        b.bild->zeigeUntertitel(f.stueck, 1, 1);
        EXPECT_EQ(b.bild->aktuellerUntertitel(), f.erwartet);
    }
}

TEST(ZudadavizerBildTest, LinesStayTwoSecondsAfterTheSpokenPieceThenGo) {
    Bild b;
    ASSERT_TRUE(b.bild);
    b.bild->zeigeUntertitel("Hallo", 1, 1.5);
    // The piece lasts 1.5 s and stays 2 s longer, so it ends at 3.5 s. The two steps look at 3.4 s
    // and 3.6 s, just before and just after.
    b.uhr.advance(3.4);
    EXPECT_EQ(b.bild->aktuellerUntertitel(), "Hallo");
    b.uhr.advance(0.2);
    const auto ebenen = b.bild->ebenen(1280, 720);
    ASSERT_TRUE(ebenen);
    EXPECT_EQ(ebenen->size(), 1u) << "a frame after 3.5 s shows only the badge";
    EXPECT_FALSE(b.bild->aktuellerUntertitel());
    // Same segment as before: had "Hallo" been kept, the two would share a line.
    b.bild->zeigeUntertitel("Welt", 1, 1.5);
    EXPECT_EQ(b.bild->aktuellerUntertitel(), "Welt") << "the expired lines are gone";
}

TEST(ZudadavizerBildTest, WithSubtitlesOffPiecesChangeNothing) {
    Bild b(konfig(1.5, false));
    ASSERT_TRUE(b.bild);
    b.bild->zeigeUntertitel("Hallo", 1, 1.5);
    EXPECT_FALSE(b.bild->aktuellerUntertitel());
    const auto ebenen = b.bild->ebenen(1280, 720);
    ASSERT_TRUE(ebenen);
    EXPECT_EQ(ebenen->size(), 1u);
}

// The label text is taken from the entry for "en". With an empty text the badge shrinks to the 58
// pixel circle, while its right end stays at column 1158.
TEST(ZudadavizerBildTest, AnEmptyBadgeTextDrawsOnlyTheCircle) {
    auto k = konfig();
    k.sprachen["en"].kennzeichenText = "";
    Bild b(k);
    ASSERT_TRUE(b.bild);
    const auto ebenen = b.bild->ebenen(1280, 720);
    ASSERT_TRUE(ebenen);
    EXPECT_EQ((*ebenen)[0].bild.width(), 58);
    EXPECT_EQ((*ebenen)[0].ort.x(), 1158 - 58);

    Bild mitText;
    ASSERT_TRUE(mitText.bild);
    EXPECT_GT(mitText.bild->ebenen(1280, 720)->front().bild.width(), 58 + 3 * 11)
        << "\"AI translation\" adds a pill";
}

// QImage copies share a cache key until one is modified, so an equal key shows that the image was
// reused and not painted again. The five second piece cannot expire, as the clock stands still.
TEST(ZudadavizerBildTest, MovingTheBadgeRebuildsOnlyWhatItMoves) {
    Bild b;
    ASSERT_TRUE(b.bild);
    b.bild->zeigeUntertitel("Hallo", 1, 5);
    const auto vorher = *b.bild->ebenen(1280, 720);
    const auto nochmal = *b.bild->ebenen(1280, 720);
    EXPECT_EQ(nochmal[0].bild.cacheKey(), vorher[0].bild.cacheKey());
    EXPECT_EQ(nochmal[1].bild.cacheKey(), vorher[1].bild.cacheKey());

    b.bild->setzeEcke(KennzeichenEcke::obenLinks);
    EXPECT_EQ(b.bild->ecke(), KennzeichenEcke::obenLinks);
    const auto links = *b.bild->ebenen(1280, 720);
    EXPECT_NE(links[0].bild.cacheKey(), vorher[0].bild.cacheKey());
    EXPECT_EQ(links[0].ort.x(), 22 + 100) << "margin plus half of what the safe area leaves";
    // Moving the badge along the top leaves the subtitles where they are, so their image is kept.
    EXPECT_EQ(links[1].bild.cacheKey(), vorher[1].bild.cacheKey());

    b.bild->setzeEcke(KennzeichenEcke::untenRechts);
    const auto unten = *b.bild->ebenen(1280, 720);
    EXPECT_NE(unten[0].bild.cacheKey(), links[0].bild.cacheKey());
    EXPECT_NE(unten[1].bild.cacheKey(), links[1].bild.cacheKey());
    // From the bottom up: the margin of 22, the badge of 58 and a gap of 14, together 94 rows,
    // against 36 with the badge at the top.
    EXPECT_EQ(720 - (unten[1].ort.y() + unten[1].bild.height()), 14 + 58 + 22)
        << "the subtitles move above the badge";
}

TEST(ZudadavizerBildTest, AnUnreadableIconFailsTheConstruction) {
    auto k = konfig();
    k.kennzeichen = "/nicht/da/LABEL.png";
    auto erstellt = ZudadavizerBild::erstelle(k);
    ASSERT_FALSE(erstellt);
    EXPECT_EQ(erstellt.error(),
              ZudadavizerFehler::konfig("Kennzeichen /nicht/da/LABEL.png nicht lesbar"));

    // A leading "~" is replaced by the home directory, and the message names the resulting path.
    k.kennzeichen = "~/tessora-kein-bild.png";
    erstellt = ZudadavizerBild::erstelle(k);
    ASSERT_FALSE(erstellt);
    // getenv returns null when HOME is unset, and a std::string must not be built from null.
    const char* home = std::getenv("HOME");
    EXPECT_EQ(erstellt.error().text,
              "Kennzeichen " + std::string(home ? home : "") + "/tessora-kein-bild.png nicht lesbar");
}

TEST(ZudadavizerBildTest, TheIconIsCutToItsVisiblePixels) {
    QImage bild(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before visible ones are set.
    bild.fill(Qt::transparent);
    for (int y = 6; y < 12; ++y)
        for (int x = 4; x < 10; ++x) bild.setPixelColor(x, y, Qt::black);
    const QImage schnitt = beschnitten(bild);
    // Samples at even rows and columns: visible from 4 to 8 and from 6 to 10, plus 2.
    EXPECT_EQ(schnitt.size(), QSize(6, 6));

    QImage leer(8, 8, QImage::Format_ARGB32_Premultiplied);
    leer.fill(Qt::transparent);
    EXPECT_EQ(beschnitten(leer).size(), QSize(8, 8)) << "nothing visible: kept as read";
}

}  // namespace
}  // namespace tessora
