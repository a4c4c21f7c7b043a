#pragma once
// The privacy picture's parts: its buffers, the blurred camera picture, a picture file as
// background, the away sign's lines and their drawing, and the whole sign frame composed of them.
// The frame pipeline (pipeline queue) and the sign preview (main thread) each own a renderer.
// Thread: makePixelBuffer and composeSignFrame on the owner's queue; the static parts are
// reentrant. Failures give none; drawSign leaves the buffer as it was when it cannot draw.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <opencv2/core/types.hpp>

#include "CameraFraming/Image.h"
#include "NorvKamera/backgrounds/AwaySignFace.h"
#include "NorvKamera/backgrounds/BGRAPufferVorrat.h"
#include "base/PixelBuffer.h"

class QLocale;
class QTime;

namespace tessora {

class PrivacyRenderer {
public:
    // What a line of the sign is; each role has its font, size and space below.
    enum class Role { symbol, title, detail, time };

    // How the texts go over their background; the values are those callers pass.
    enum TextStyle : int {
        // Light with a soft shadow, over pictures.
        onPicture = 0,
        // Light, over dark colours.
        onDarkColor = 1,
        // Near black, over bright colours.
        onLightColor = 2,
    };

    struct TextLine {
        std::string text;  // UTF-8
        Role role = Role::title;

        friend bool operator==(const TextLine&, const TextLine&) = default;
    };

    // A line as drawn: the font size after the fit step, the text after truncation, its width,
    // ascent and descent, the space below it, and where it goes (top-left, y down).
    struct LaidLine {
        std::string text;
        Role role = Role::title;
        double size = 0;
        double width = 0;
        double ascent = 0;
        double descent = 0;
        double spaceBelow = 0;
        double x = 0;
        double baseline = 0;
    };

    explicit PrivacyRenderer(base::PixelAllocator allocator = {});

    // A BGRA buffer of that size that nobody else holds; none for a side outside
    // 1…PixelBuffer::maxSide or when the memory cannot be had.
    std::optional<base::PixelBuffer> makePixelBuffer(int width, int height);

    // The sign's lines: symbol, title, each non-empty detail line trimmed of spaces and tabs, and
    // "Zurück um <time>" for a return time awaySince + returnMinutes later (wall-clock seconds,
    // application locale's short time in hours and minutes). No time line for 0 or fewer
    // minutes, nor for a time that overflows or lies outside what QDateTime holds.
    static std::vector<TextLine> lines(const AwaySign::Face& face, double awaySince);

    // The time in the locale's short style without its seconds, which some locales' short style
    // has ("HH:mm:ss" in C): "15:03", "3:03 PM".
    static QString hoursAndMinutes(const QTime& time, const QLocale& locale);

    // The lines of the face laid out for a width × height frame: sizes by role, shrunk to 88 % of
    // the width (never below half their size), then cut with "…"; the block centred on 0.47 of
    // the height. Empty without a Qt GUI application, whose fonts it needs.
    static std::vector<LaidLine> layout(const AwaySign::Face& face, double awaySince, int width,
                                        int height);

    // Draws the lines over what the BGRA buffer holds, with the colours (and for onPicture the
    // shadow) of the style. Without a Qt GUI application nothing is drawn.
    static void drawSign(const AwaySign::Face& face, double awaySince, TextStyle style,
                         base::PixelBuffer& buffer);

    // The style of text over a colour background: near black when its BT.709 luminance over the
    // sRGB components exceeds 0.6, light otherwise.
    static TextStyle textStyleOver(const Backdrop::RGB& ground);

    // The picture blurred (sigma float(referenceLength) ÷ 22, edges repeated), desaturated to 0.6
    // and darkened by 0.25, cut to rect. The callers pass the frame height and rectangle.
    static Image blurredCamera(const Image& image, int referenceLength, const cv::Rect& rect);

    // The file's first picture, not turned by its orientation tag, scaled to cover rect, centred
    // and cut to it; none when it cannot be read or decoded.
    static std::optional<Image> imageBackground(const std::filesystem::path& file,
                                                const cv::Rect& rect);

    // An away frame of width × height: the face's background (its colour, its picture toned
    // down, or else the blurred camera picture) and the sign over it. None when no buffer can be
    // made.
    std::optional<base::PixelBuffer> composeSignFrame(const AwaySign::Face& face, double awaySince,
                                                      const Image& camera, int width, int height);

private:
    BGRAPufferVorrat m_buffers;
};

// The role's name as the tools print it: "symbol", "title", "detail", "time".
const char* caseName(PrivacyRenderer::Role role);

}  // namespace tessora
