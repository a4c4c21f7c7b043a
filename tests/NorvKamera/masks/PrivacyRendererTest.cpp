// The away sign: its lines, their layout and fit, the text styles over each background, the
// blurred camera picture, picture files and the composed frame.
#include "NorvKamera/masks/PrivacyRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QTime>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/ImageFilters.h"
#include "NorvKamera/camera/PrivacyFrame.h"
#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "base/PixelBufferViews.h"

namespace tessora {
namespace {

using Role = PrivacyRenderer::Role;
using Line = PrivacyRenderer::TextLine;

// 14:58 local time on a fixed day, as wall-clock seconds.
double at1458() {
    // QDateTime takes the date and time as local, so 14:58 and the expected 15:03 hold in whatever
    // time zone the test runs.
    return static_cast<double>(
        QDateTime(QDate(2026, 12, 19), QTime(14, 58)).toSecsSinceEpoch());
}

// Sets the default locale for the length of a test, since the sign formats its time by that
// default. The destructor sets the C locale and not the one before, so these objects must not be
// nested.
struct German {
    German() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~German() { QLocale::setDefault(QLocale::c()); }
};

// The base face for most tests: symbol, title and a return time but no detail, so it gives three
// lines. Away since 14:58, its five minutes lead to 15:03.
AwaySign::Face coffee() {
    AwaySign::Face face;
    face.symbol = "\u2615\uFE0F";
    face.title = "Bin Kaffee holen";
    face.returnMinutes = 5;
    return face;
}

// A folder of its own, removed with it.
struct Folder {
    // The name depends on the process id alone. Two of these alive in one process would share the
    // folder, and the first to go would delete it for both.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tessora-privacy-" + std::to_string(getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Converting the colour to 8 bits rounds it, so 127.5 is stored as 128. The origin is 0 and the
// extent is the picture's own size.
Image uniform(int width, int height, cv::Scalar bgra) {
    return {cv::Mat(height, width, CV_8UC4, bgra), {0, 0}, {width, height}};
}

// The order is symbol, title, detail lines, time, and an empty part gives no line. Vector equality
// checks text and role together and also catches extra lines.
TEST(PrivacyRendererTest, LinesFollowTheFaceInOrder) {
    German german;
    struct Case {
        const char* name;
        AwaySign::Face face;
        std::vector<Line> lines;
    };
    AwaySign::Face details;
    details.title = "  Pause  ";
    // Splitting at the line feeds gives four pieces. The empty one and the one of spaces alone are
    // dropped, the other two lose the spaces and tabs around them.
    details.detail = "Gleich da\n\n \t Bitte warten\t \n   ";
    AwaySign::Face keepsBreaks;
    // Only the line feed separates lines, so the carriage return stays at the end of the first
    // piece.
    keepsBreaks.detail = "a\r\nb";
    AwaySign::Face negative = coffee();
    negative.returnMinutes = -3;
    AwaySign::Face none = coffee();
    none.symbol.clear();
    none.title.clear();
    // Zero minutes mean that no return time was given. With symbol and title empty too, the result
    // is an empty list and not a blank line.
    none.returnMinutes = 0;
    const Case cases[] = {
        {"symbol, title and return time", coffee(),
         {{"\u2615\uFE0F", Role::symbol},
          {"Bin Kaffee holen", Role::title},
          {"Zurück um 15:03", Role::time}}},
        // Only detail lines are trimmed, and only of spaces and tabs.
        {"empty detail pieces dropped, the others trimmed", details,
         {{"  Pause  ", Role::title}, {"Gleich da", Role::detail}, {"Bitte warten", Role::detail}}},
        {"a carriage return stays", keepsBreaks, {{"a\r", Role::detail}, {"b", Role::detail}}},
        {"negative minutes give no time", negative,
         {{"\u2615\uFE0F", Role::symbol}, {"Bin Kaffee holen", Role::title}}},
        {"nothing to show", none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrivacyRenderer::lines(c.face, at1458()), c.lines);
    }
}

// Some locales' short time has seconds (C's is "HH:mm:ss", which an app started without a
// language gets): the sign shows hours and minutes in each.
TEST(PrivacyRendererTest, TheReturnTimeHasHoursAndMinutesInEveryLocale) {
    struct Case {
        const char* locale;
        const char* time;
    };
    const Case cases[] = {
        {"C", "15:03"}, {"de_DE", "15:03"}, {"en_US", "3:03 PM"}, {"fi_FI", "15.03"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        // The 28 seconds must neither show up nor round the minute up. The separator, and the
        // 12-hour clock where it is customary, still come from the locale.
        EXPECT_EQ(PrivacyRenderer::hoursAndMinutes(QTime(15, 3, 28), locale).toStdString(), c.time);
    }
    // lines() uses the default locale, so the C locale is set here to test the path an app without
    // a language takes.
    QLocale::setDefault(QLocale::c());
    // 14:58:28 plus five minutes is 15:03:28, shown as 15:03. The words around the time do not
    // depend on the locale.
    const auto lines = PrivacyRenderer::lines(coffee(), at1458() + 28);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Zurück um 15:03");
}

// A stored return time may be any whole number: past the 64-bit seconds or QDateTime's range
// there is no time to show.
TEST(PrivacyRendererTest, AReturnTimeThatOverflowsGivesNoTimeLine) {
    // Each step of the sum has its own limit: minutes to seconds, adding the start time, and
    // seconds to milliseconds. If one fails, only the time line is left out and the rest of the
    // sign stays.
    German german;
    struct Case {
        std::int64_t minutes;
        double awaySince;
        bool timeLine;
    };
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // The largest value overflows when multiplied by 60. A sixtieth of it survives that but
    // overflows once the start time is added. NaN, infinity and 1e300 test the start time instead,
    // and a whole year shows that large but valid times still work.
    const Case cases[] = {
        {most, at1458(), false},
        {most / 60, at1458(), false},
        // Seconds that fit in 64 bits but lie beyond QDateTime's milliseconds.
        {most / 60 / 1000 + 1, at1458(), false},
        {0, at1458(), false},
        {5, std::numeric_limits<double>::quiet_NaN(), false},
        {5, std::numeric_limits<double>::infinity(), false},
        {5, 1e300, false},
        {60 * 24 * 365, at1458(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        AwaySign::Face face = coffee();
        face.returnMinutes = c.minutes;
        const auto lines = PrivacyRenderer::lines(face, c.awaySince);
        ASSERT_FALSE(lines.empty());
        // Symbol and title are present in each case, so the last line is the title whenever the
        // time is missing.
        EXPECT_EQ(lines.back().role == Role::time, c.timeLine);
    }
}

TEST(PrivacyRendererTest, LinesAreSizedByRoleAndCentredOnFortySevenHundredthsOfTheHeight) {
    // Measuring text needs a GUI application for the fonts; without one layout() returns nothing.
    test::guiApp();
    German german;
    AwaySign::Face face = coffee();
    face.detail = "Gleich wieder da";
    struct Case {
        int width;
        int height;
        double symbol, title, detail, time;
    };
    // Sizes are shares of the height: 0.16 for the symbol, 0.085 for the title and 0.05 for detail
    // and time. At 720 rows that is 115.2, 61.2 and 36, and at 360 exactly half.
    for (const Case& c : {Case{1280, 720, 115.2, 61.2, 36, 36}, Case{640, 360, 57.6, 30.6, 18, 18}}) {
        SCOPED_TRACE(c.height);
        const auto laid = PrivacyRenderer::layout(face, at1458(), c.width, c.height);
        ASSERT_EQ(laid.size(), 4u);
        const double sizes[] = {c.symbol, c.title, c.detail, c.time};
        // The space below a line, again as a share of the height: more under the symbol than under
        // the text lines.
        const double spaces[] = {0.03, 0.018, 0.018, 0.018};
        for (std::size_t i = 0; i < laid.size(); ++i) {
            SCOPED_TRACE(laid[i].text);
            EXPECT_NEAR(laid[i].size, sizes[i], 1e-9);
            EXPECT_NEAR(laid[i].spaceBelow, spaces[i] * c.height, 1e-9);
            EXPECT_NEAR(laid[i].x, (c.width - laid[i].width) / 2, 1e-9) << "centred";
            EXPECT_GT(laid[i].ascent, 0);
            if (i > 0) {
                const auto& above = laid[i - 1];
                // A line's top is its baseline less its ascent. It must meet the bottom of the
                // line above plus that line's space, so lines neither overlap nor drift apart.
                EXPECT_NEAR(laid[i].baseline - laid[i].ascent,
                            above.baseline + above.descent + above.spaceBelow, 1e-9);
            }
        }
        const double top = laid.front().baseline - laid.front().ascent;
        const double bottom = laid.back().baseline + laid.back().descent;
        // The block is measured from the first line's top to the last line's bottom, without the
        // space below the last. Its middle lies slightly above the frame's: 338.4 and not 360 for
        // 720 rows.
        EXPECT_NEAR((top + bottom) / 2, 0.47 * c.height, 1e-9);
        EXPECT_EQ(laid.back().text, "Zurück um 15:03");
    }
}

// A line may take 0.88 of the width, here 563.2 pixels. A title starts at 0.085 × 360 = 30.6 and
// shrinks as far as needed, but not below 15.3. Text still too wide at that size is cut and ends
// in an ellipsis.
TEST(PrivacyRendererTest, AWideLineShrinksToFitAndIsCutOnlyBelowHalfItsSize) {
    test::guiApp();
    constexpr int width = 640;
    constexpr int height = 360;
    const double widest = 0.88 * width;
    const double nominal = 0.085 * height;
    struct Case {
        const char* name;
        std::string title;
        bool shrunk;
        bool cut;
    };
    const Case cases[] = {
        {"fits", "Bin gleich zurück", false, false},
        {"shrinks", "Bin gleich zurück, nur noch eben den Kaffee", true, false},
        {"half size, then cut",
         "Bin gleich zurück, nur noch eben den Kaffee holen und dann noch schnell die Post "
         "durchsehen und die Blumen gießen",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AwaySign::Face face;
        face.title = c.title;
        // The face has nothing but a title, so exactly one line is laid out and the start time
        // plays no part.
        const auto laid = PrivacyRenderer::layout(face, 0, width, height);
        ASSERT_EQ(laid.size(), 1u);
        const auto& line = laid.front();
        EXPECT_LE(line.width, widest + 1e-6);
        if (!c.shrunk) {
            // A title that fits keeps its nominal size exactly, so no tolerance is needed.
            EXPECT_DOUBLE_EQ(line.size, nominal);
        } else if (!c.cut) {
            EXPECT_LT(line.size, nominal);
            EXPECT_GT(line.size, nominal / 2);
            // Glyph advances are whole pixels, so the shrunk line may end a little short.
            EXPECT_GT(line.width, 0.95 * widest) << "shrunk just to the width";
        } else {
            EXPECT_DOUBLE_EQ(line.size, nominal / 2);
        }
        EXPECT_EQ(line.text != c.title, c.cut);
        if (c.cut) {
            // The ellipsis takes three bytes in UTF-8, hence the last three of the string.
            EXPECT_EQ(line.text.substr(line.text.size() - 3), "\u2026");
        }
    }
}

TEST(PrivacyRendererTest, WithoutAGuiApplicationNothingIsLaidOut) {
    // The application object lasts once it is made, so this case can run only before any test that
    // calls guiApp(), for example in a process of its own.
    if (QCoreApplication::instance() != nullptr)
        GTEST_SKIP() << "another test made the application first";
    EXPECT_TRUE(PrivacyRenderer::layout(coffee(), 0, 1280, 720).empty());
}

// Both sides must lie between 1 and PixelBuffer::maxSide. Zero, negative and too large sizes give
// no buffer instead of an error to handle.
TEST(PrivacyRendererTest, BuffersAreFreshAndOnlyOfSizesThatCanBeMade) {
    PrivacyRenderer renderer;
    struct Case {
        int width;
        int height;
        bool made;
    };
    const Case cases[] = {{1, 1, true},   {64, 36, true},
                          {0, 36, false}, {64, 0, false},
                          {-1, 36, false}, {base::PixelBuffer::maxSide + 1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto buffer = renderer.makePixelBuffer(c.width, c.height);
        ASSERT_EQ(buffer.has_value(), c.made);
        if (buffer) {
            EXPECT_EQ(buffer->format(), base::PixelFormat::bgra);
            EXPECT_EQ(buffer->width(), c.width);
            EXPECT_EQ(buffer->height(), c.height);
        }
    }
    // Both buffers are held at the same time, which is what forces different memory. Once one is
    // released, its memory may be used again.
    const auto first = renderer.makePixelBuffer(64, 36);
    const auto second = renderer.makePixelBuffer(64, 36);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->data(), second->data()) << "a buffer still held is not handed out again";

    // The allocator is passed in, so running out of memory can be tested without using any up. The
    // failure must come through as an empty result, from composeSignFrame as well.
    PrivacyRenderer starved([](std::size_t) -> base::Expected<base::PixelMemory, base::PixelBufferError> {
        return base::unexpected(base::PixelBufferError::outOfMemory);
    });
    EXPECT_FALSE(starved.makePixelBuffer(64, 36));
    EXPECT_FALSE(starved.composeSignFrame(coffee(), 0, uniform(64, 36, cv::Scalar::all(0)), 64, 36));
}

// The blur runs on a quarter-size picture; it must not be told apart from the full-size one.
TEST(PrivacyRendererTest, TheQuarterSizeBlurIsWithinTwoLevelsOfTheFullSizeOne) {
    struct Case {
        int width;
        int height;
    };
    // Sigma follows the height, from 32.7 at 720 rows down to 4.1 at 90. The small sizes are the
    // hard ones, since a quarter of them leaves few pixels to blur.
    for (const Case& c : {Case{1280, 720}, Case{640, 360}, Case{320, 180}, Case{160, 90}}) {
        SCOPED_TRACE(c.height);
        // Hard edges in every colour: squares, a diagonal gradient and a bright bar at the border.
        cv::Mat picture(c.height, c.width, CV_8UC4);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // The squares measure a ninth of the height, 80 pixels at 720 and 10 at 90, so the
                // pattern keeps its scale relative to the blur.
                const bool square = ((x / (c.height / 9)) + (y / (c.height / 9))) % 2 == 0;
                picture.at<cv::Vec4b>(y, x) = {
                    static_cast<uchar>(square ? 230 : 20),
                    static_cast<uchar>((x + y) * 255 / (c.width + c.height)),
                    static_cast<uchar>(x < c.width / 20 ? 255 : (square ? 40 : 200)), 255};
            }
        }
        const Image camera{picture, {0, 0}, picture.size()};
        const Image blurred = PrivacyRenderer::blurredCamera(camera, c.height,
                                                             {0, 0, c.width, c.height});
        // The reference goes the plain way at full size: blur, lower the saturation to 0.6, then
        // darken. It works on a clone because the camera picture shares its pixels with the
        // original.
        cv::Mat expected = picture.clone();
        const float sigma = static_cast<float>(c.height) / 22;
        // An empty kernel size lets OpenCV derive it from sigma. Repeating the border pixels keeps
        // the edges from darkening, which the bright bar on the left would reveal.
        cv::GaussianBlur(expected, expected, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        adjustSaturationContrast(expected, 0.6, 1);
        // Takes a quarter of full brightness from each colour and nothing from alpha. Results
        // below 0 stop at 0.
        cv::subtract(expected, cv::Scalar(63.75, 63.75, 63.75, 0), expected);
        ASSERT_EQ(blurred.pixels.size(), expected.size());
        // This norm is the largest single difference over all pixels and channels, so one bad spot
        // is enough to fail.
        EXPECT_LE(cv::norm(blurred.pixels, expected, cv::NORM_INF), 2);
    }
}

// A JPEG file of the picture with an Exif orientation tag 6 ("turn a quarter to the right").
void writeTaggedJpeg(const QImage& picture, const std::filesystem::path& file) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // ASSERT needs a void function and leaves only this helper. The calling test would go on with
    // a missing file and fail at its own checks.
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));
    // APP1 "Exif": a little-endian TIFF header and one IFD entry, Orientation (0x0112) = 6.
    const char exif[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                         'I', 'I', 42, 0, 8, 0, 0, 0,
                         1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
                         0, 0, 0, 0};
    // The segment goes right behind the two bytes that start each JPEG file, ahead of all other
    // segments.
    jpeg.insert(2, QByteArray(exif, sizeof exif));
    std::ofstream(file, std::ios::binary).write(jpeg.constData(), jpeg.size());
}

TEST(PrivacyRendererTest, APictureFileIsReadAsStoredWithoutTurningByItsTag) {
    Folder folder;
    // Left half red, right half blue, tagged to be shown turned by a quarter.
    QImage picture(80, 40, QImage::Format_RGB32);
    // The two halves differ in colour from left to right. Turned by a quarter they would lie one
    // above the other, and both sample points below would no longer match.
    picture.fill(Qt::red);
    for (int y = 0; y < 40; ++y)
        for (int x = 40; x < 80; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    const auto file = folder.path / "tagged.jpg";
    writeTaggedJpeg(picture, file);
    QImageReader turning(QString::fromStdString(file.string()));
    turning.setAutoTransform(true);
    // Proves that the written tag is understood: a reader told to obey it swaps the sides. Without
    // this the test could pass on a file whose tag is simply not recognised.
    ASSERT_EQ(turning.read().size(), QSize(40, 80)) << "the tag is there";

    // The target has the picture's 2:1 shape at half its size, so nothing is cropped and the
    // colours meet at column 20.
    const auto filled = PrivacyRenderer::imageBackground(file, {0, 0, 40, 20});
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->region(), cv::Rect(0, 0, 40, 20));
    // Columns 5 and 34 keep well away from the border between the colours. The wide limits allow
    // for JPEG's losses.
    const cv::Vec4b left = filled->pixels.at<cv::Vec4b>(10, 5);
    const cv::Vec4b right = filled->pixels.at<cv::Vec4b>(10, 34);
    EXPECT_GT(left[2], 200) << "red stays on the left";
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200) << "blue stays on the right";
    EXPECT_LT(right[2], 60);

    std::ofstream(folder.path / "broken.png") << "not a picture";
    // A file that cannot be decoded and one that does not exist give the same empty result, so the
    // caller has one case to handle.
    EXPECT_FALSE(PrivacyRenderer::imageBackground(folder.path / "broken.png", {0, 0, 40, 20}));
    EXPECT_FALSE(PrivacyRenderer::imageBackground(folder.path / "gone.png", {0, 0, 40, 20}));
}

// What a composed frame shows: its ground (at the corner) and whether the texts are light or
// dark and shadowed.
struct Look {
    // The pixel at (2, 2) stands for the ground, since the centred text does not reach it.
    cv::Vec4b corner;
    bool lightText = false;
    bool darkText = false;
    // Pixels clearly darker than the ground just below light text.
    bool shadow = false;
};

Look lookOf(const base::PixelBuffer& frame) {
    const cv::Mat pixels = base::matView(frame);
    Look look;
    look.corner = pixels.at<cv::Vec4b>(2, 2);
    cv::Mat grey;
    cv::cvtColor(pixels, grey, cv::COLOR_BGRA2GRAY);
    double lowest = 0;
    double highest = 0;
    cv::minMaxLoc(grey, &lowest, &highest);
    // The limits are relative to the ground. On the blurred grey of 64, light text must exceed 164
    // and a shadow must fall below 56. On sand, about 225, only dark text can pass its limit.
    const double ground = grey.at<uchar>(2, 2);
    look.lightText = highest > ground + 100;
    look.darkText = lowest < ground - 100;
    // Looked for only with light text, because dark text is itself darker than the ground and
    // would pass for a shadow.
    look.shadow = look.lightText && lowest < ground - 8;
    return look;
}

TEST(PrivacyRendererTest, TheBackgroundChoosesTheTextStyle) {
    test::guiApp();
    German german;
    Folder folder;
    constexpr int width = 640;
    constexpr int height = 360;
    // A camera of flat 0.5 grey: blurred it stays flat, darkened to 0.25.
    const Image camera = uniform(width, height, cv::Scalar(128, 128, 128, 255));
    struct Case {
        const char* name;
        AwaySign::Background background;
        std::optional<std::filesystem::path> imageURL;
        cv::Vec4b corner;
        bool lightText;
        bool shadow;
    };
    using Background = AwaySign::Background;
    // Colours are given as RGB shares and the corners as BGR bytes: sand's red 0.93 is 237 in
    // third place and its blue 0.78 is 199 in first.
    const Case cases[] = {
        {"sand: near-black text without shadow", Background::color({0.93, 0.88, 0.78}),
         std::nullopt, {199, 224, 237, 255}, false, false},
        {"night blue: white text without shadow", Background::color({0.11, 0.17, 0.33}),
         std::nullopt, {84, 43, 28, 255}, true, false},
        {"blurred camera: white text with shadow", Background::blurred(), std::nullopt,
         {64, 64, 64, 255}, true, true},
        {"a deleted picture: the blurred camera with shadow", Background::image("gone.jpg"),
         folder.path / "gone.jpg", {64, 64, 64, 255}, true, true},
    };
    PrivacyRenderer renderer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AwaySign::Face face = coffee();
        face.background = c.background;
        // For the deleted picture the path is set but no such file exists. The sign must then fall
        // back to the blurred camera and take over its text style too.
        face.imageURL = c.imageURL;
        const auto frame = renderer.composeSignFrame(face, at1458(), camera, width, height);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width(), width);
        ASSERT_EQ(frame->height(), height);
        const Look look = lookOf(*frame);
        // The bytes are widened to int first. Subtracting Vec4b values stops at 0 and would hide a
        // corner darker than expected.
        EXPECT_LE(cv::norm(cv::Vec4i(look.corner) - cv::Vec4i(c.corner), cv::NORM_INF), 1)
            << cv::Vec4i(look.corner);
        EXPECT_EQ(look.lightText, c.lightText);
        EXPECT_EQ(look.darkText, !c.lightText);
        EXPECT_EQ(look.shadow, c.shadow);
    }
}

TEST(PrivacyRendererTest, HalfGreyCameraBecomesAQuarterGrey) {
    // The picture holds 128 after rounding, and the result should be 63.75, hence the tolerance of
    // one level. Lowest and highest value together show that the blur leaves a flat picture flat,
    // up to its borders.
    const Image camera = uniform(320, 180, cv::Scalar(127.5, 127.5, 127.5, 255));
    const Image blurred = PrivacyRenderer::blurredCamera(camera, 180, {0, 0, 320, 180});
    double lowest = 0;
    double highest = 0;
    cv::Mat grey;
    cv::extractChannel(blurred.pixels, grey, 1);
    cv::minMaxLoc(grey, &lowest, &highest);
    EXPECT_NEAR(lowest, 0.25 * 255, 1);
    EXPECT_NEAR(highest, 0.25 * 255, 1);
}

// Layout and drawing are compared through the pixels: the ink must stay within the block that
// layout() gives for the same face, time and size.
TEST(PrivacyRendererTest, TheDrawnBlockLiesWhereItWasLaidOut) {
    test::guiApp();
    German german;
    constexpr int width = 1280;
    constexpr int height = 720;
    AwaySign::Face face = coffee();
    face.background = AwaySign::Background::color({0.11, 0.17, 0.33});
    PrivacyRenderer renderer;
    const auto frame = renderer.composeSignFrame(
        face, at1458(), uniform(width, height, cv::Scalar::all(0)), width, height);
    ASSERT_TRUE(frame);
    const auto laid = PrivacyRenderer::layout(face, at1458(), width, height);
    ASSERT_EQ(laid.size(), 3u);
    // Rows and columns with ink.
    cv::Mat grey;
    cv::cvtColor(base::matView(*frame), grey, cv::COLOR_BGRA2GRAY);
    // Counts as ink whatever is more than 40 levels brighter than the ground, which suits the
    // white text on night blue. Darker parts of the symbol are left out.
    cv::Mat ink = grey > grey.at<uchar>(2, 2) + 40;
    const cv::Rect inked = cv::boundingRect(ink);
    ASSERT_FALSE(inked.empty());
    const double top = laid.front().baseline - laid.front().ascent;
    const double bottom = laid.back().baseline + laid.back().descent;
    // Glyphs need not fill their line's ascent and descent, so the ink may be smaller than the
    // block but not larger. Two pixels allow for smoothed edges.
    EXPECT_GE(inked.y, top - 2);
    EXPECT_LE(inked.br().y, bottom + 2);
    // The text is centred, so the middle of the ink lies at half the width. The limit is again two
    // pixels, as side bearings shift the ink slightly.
    EXPECT_NEAR(inked.x + inked.width / 2.0, width / 2.0, 2);
}

// The pipeline's away picture is the sign frame the preview composes, byte for byte.
TEST(PrivacyRendererTest, ThePipelinesAwayPictureIsTheComposedSignFrame) {
    test::guiApp();
    German german;
    constexpr int width = 320;
    constexpr int height = 180;
    auto live = base::PixelBuffer::create(base::PixelFormat::bgra, width, height).value();
    cv::Mat pixels = base::matView(live);
    // Random pixels make a shifted, scaled or swapped picture show up in the comparison, which a
    // flat one would hide.
    cv::randu(pixels, cv::Scalar::all(0), cv::Scalar::all(255));
    // The view is reshaped to one row per pixel with four columns, so column 3 is alpha, which the
    // noise had filled as well. Changing the row count this way needs rows without gaps between
    // them.
    pixels.reshape(1, height * width).col(3).setTo(255);
    const AwaySign::Face face = coffee();
    const StreamFormatSpec output{.width = width, .height = height, .fps = 30};
    // Live picture, cropper and output share one size, so no scaling can come between the two ways
    // of making the frame.
    const FrameCropper cropper = FrameCropper::create({width, height, 30}).value();
    PrivacyFrame frame;
    // The live picture and the cropper are handed over as pointers, so both must outlive this
    // call.
    const auto sent = frame.render(std::nullopt, {.mode = PrivacyMode::away,
                                                  .sign = face,
                                                  .awaySince = at1458(),
                                                  .output = output,
                                                  .lastLive = &live,
                                                  .cropper = &cropper});
    ASSERT_TRUE(sent);
    PrivacyRenderer renderer;
    // The second renderer gets the same face, start time and live pixels, read through a view and
    // not copied.
    const auto composed = renderer.composeSignFrame(
        face, at1458(), {base::matView(live), {0, 0}, {width, height}}, width, height);
    ASSERT_TRUE(composed);
    // The greatest difference must be exactly 0: both ways have to give the same frame, with no
    // rounding allowed.
    EXPECT_EQ(cv::norm(base::matView(*sent), base::matView(*composed), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tessora
