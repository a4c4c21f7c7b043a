#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "camera-extension/Placeholder.h"

namespace tessora::camera {
namespace {

const std::filesystem::path font = TESSORA_SOURCE_DIR "/resources/fonts/LiberationSans-Regular.ttf";

struct Picture {
    const std::vector<std::byte>& bytes;
    int width;
    int height;
    int channel(int x, int y, int c) const {
        return std::to_integer<int>(bytes[(static_cast<std::size_t>(y) * width + x) * 4 + c]);
    }
};

// Where the text lies in rows [top, bottom): the ink box, and the most common bright value,
// which is that of fully covered pixels (where antialiased edges of two glyphs overlap, a pixel
// can be brighter).
struct Ink {
    int left = -1;
    int right = -1;
    int lowest = -1;  // last row with ink
    int solid = 0;
};
Ink inkBetween(const Picture& picture, int top, int bottom, int brightAbove) {
    Ink ink{picture.width, -1, -1, 0};
    std::vector<int> histogram(256);
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int red = picture.channel(x, y, 2);
            if (red > 28 + 20) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.lowest = y;
            }
            if (red > brightAbove) {
                ++histogram[static_cast<std::size_t>(red)];
            }
        }
    }
    ink.solid = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) -
                                 histogram.begin());
    return ink;
}

TEST(Placeholder, DarkFillWithCentredTitleAndHint) {
    for (const StreamFormatSpec format : {StreamFormatSpec{1280, 720, 30},
                                          StreamFormatSpec{1920, 1080, 60}}) {
        SCOPED_TRACE(format.text());
        const std::vector<std::byte> bytes = renderPlaceholder(format, font);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(format.width * format.height * 4));
        const Picture picture{bytes, static_cast<int>(format.width), static_cast<int>(format.height)};
        const int expected[4] = {31, 28, 28, 255};
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(picture.channel(10, 10, c), expected[c], 1) << c;
        }

        // The title's baseline is at 0.48 of the height from the top, the hint's at 0.58.
        const int h = picture.height;
        // White over the fill at full coverage: 0.9 and 0.55 of the way to 255.
        const double titleWhite = 28 + 0.9 * 227;
        const double hintWhite = 28 + 0.55 * 227;
        const Ink title = inkBetween(picture, 0, h * 52 / 100, static_cast<int>(titleWhite) - 40);
        const Ink hint = inkBetween(picture, h * 52 / 100, h, static_cast<int>(hintWhite) - 40);
        for (const Ink& ink : {title, hint}) {
            ASSERT_GE(ink.right, ink.left);
            EXPECT_NEAR(ink.left, picture.width - 1 - ink.right, 3);
        }
        EXPECT_NEAR(title.lowest, h * 48 / 100, 2);
        EXPECT_NEAR(hint.lowest, h * 58 / 100 + h * 35 / 1000 / 4, h * 35 / 1000 / 4 + 2);  // g, p, z
        EXPECT_NEAR(title.solid, titleWhite, 1.5);
        EXPECT_NEAR(hint.solid, hintWhite, 1.5);
        // The hint is the wider line at half the size.
        EXPECT_GT(hint.right - hint.left, title.right - title.left);
    }
}

TEST(Placeholder, WithoutTheFontOnlyTheFillIsDrawn) {
    base::LogCapture capture;
    const std::vector<std::byte> bytes =
        renderPlaceholder({64, 36, 30}, "/nonexistent/LiberationSans-Regular.ttf");
    const Picture picture{bytes, 64, 36};
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(picture.channel(x, y, 2), 28) << x << "," << y;
        }
    }
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"error provider Hinweisbild ohne Text: Schrift nicht "
                                       "lesbar: /nonexistent/LiberationSans-Regular.ttf"});
}

TEST(Placeholder, FontIsFoundAboveTheExecutableInTheBuildTree) {
    EXPECT_EQ(placeholderFont(), std::filesystem::path(TESSORA_BINARY_DIR) /
                                     "share/tessora/fonts/LiberationSans-Regular.ttf");
}

}  // namespace
}  // namespace tessora::camera
