/*
 * Paints a solid fill into a packed BGRA buffer and blends two centred lines of white text over
 * it. renderPlaceholder wraps the buffer in a Canvas, fills it, then opens the FreeType library
 * and the face; if either fails it logs that and returns the fill alone. Canvas::text decodes the
 * UTF-8, measures the line in one pass and draws it in a second, and both passes add up the same
 * advances and kerning in 26.6 fixed point. placeholderFont looks for the font file by climbing
 * from the executable's folder.
 */
#include "camera-extension/Placeholder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/Log.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};
constexpr const char* fontFile = "LiberationSans-Regular.ttf";

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// Code points of a UTF-8 text; a broken sequence becomes U+FFFD.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so 2 bytes. A
        // stray continuation byte such as 0xB6 matches no case and gives 0.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                           : (lead >> 3) == 0x1E ? 4 : 0;
        // Also catches a sequence cut off by the end of the text, so the loop below stays inside
        // it. Only one byte is skipped, so decoding resumes at the next possible lead byte.
        if (length == 0 || i + length > text.size()) {
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The shifted mask strips the length bits. For "ö" (C3 B6), 0xC3 & 0x1F is 3, and (3 << 6)
        // | 0x36 gives 0xF6.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

class Canvas {
public:
    Canvas(std::vector<std::byte>& bytes, int width, int height)
        : m_bytes(bytes), m_width(width), m_height(height) {}

    void fill(const double (&rgb)[3]) {
        // The style gives RGB but the buffer is BGRA, hence the reversed order: 0.11, 0.11, 0.12
        // becomes the bytes 31, 28, 28, 255. blend leaves the fourth byte alone, so the picture
        // stays opaque.
        const std::byte pixel[4] = {channel(rgb[2]), channel(rgb[1]), channel(rgb[0]),
                                    std::byte{255}};
        for (std::size_t i = 0; i + 4 <= m_bytes.size(); i += 4) {
            std::copy(pixel, pixel + 4, m_bytes.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // White text at sizePx, horizontally centred by its advance width, its baseline at baselineY
    // pixels from the top.
    void text(FT_Face face, std::string_view utf8, double sizePx, double alpha, double baselineY) {
        // At 72 dpi one point is one pixel, so the 26.6 size can be given in pixels: 75.6 px
        // becomes 4838. A size the face refuses leaves the line undrawn.
        if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(sizePx * 64)), 72, 72)) {
            return;
        }
        const std::vector<char32_t> points = codePoints(utf8);
        // Unhinted outlines keep the advances linear, so the measured width is the drawn one.
        constexpr FT_Int32 loadFlags = FT_LOAD_NO_HINTING;
        std::vector<FT_UInt> glyphs;
        FT_Pos advance = 0;  // 26.6
        for (std::size_t i = 0; i < points.size(); ++i) {
            glyphs.push_back(FT_Get_Char_Index(face, points[i]));
            // This pass only measures. A glyph that fails to load adds no advance here and moves
            // no pen below, so both passes stay in step.
            if (FT_Load_Glyph(face, glyphs.back(), loadFlags) == 0) {
                advance += face->glyph->advance.x;
            }
            if (i > 0) {
                advance += kerning(face, glyphs[i - 1], glyphs[i]);
            }
        }
        // In 26.6 units, a width of 1920 is 122880; with an advance of 40000 the pen starts at
        // 41440, which is pixel 647 plus 32/64. Text wider than the picture makes the start
        // negative, and blend clips it.
        FT_Pos penX = (static_cast<FT_Pos>(m_width) * 64 - advance) / 2;
        const int baseline = static_cast<int>(std::lround(baselineY));
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            if (i > 0) {
                penX += kerning(face, glyphs[i - 1], glyphs[i]);
            }
            // The pen's fraction shifts the outline, so glyphs sit where the advances put them.
            FT_Vector shift{penX & 63, 0};
            FT_Set_Transform(face, nullptr, &shift);
            if (FT_Load_Glyph(face, glyphs[i], loadFlags | FT_LOAD_RENDER) == 0) {
                const FT_GlyphSlot slot = face->glyph;
                // bitmap_top counts upwards from the baseline while rows count downwards, hence
                // the subtraction.
                blend(slot->bitmap, static_cast<int>(penX >> 6) + slot->bitmap_left,
                      baseline - slot->bitmap_top, alpha);
                penX += slot->advance.x;
            }
            // The transform stays set on the face, so it is cleared to keep this glyph's shift out
            // of later loads, such as the measuring pass of the next text call.
            FT_Set_Transform(face, nullptr, nullptr);
        }
    }

private:
    static std::byte channel(double value) {
        return static_cast<std::byte>(std::clamp(std::lround(value * 255.0), 0L, 255L));
    }

    static FT_Pos kerning(FT_Face face, FT_UInt left, FT_UInt right) {
        FT_Vector delta{0, 0};
        // Unfitted kerning is not rounded to whole pixels, which matches the unhinted advances. A
        // face without kerning data contributes 0.
        if (FT_HAS_KERNING(face) &&
            FT_Get_Kerning(face, left, right, FT_KERNING_UNFITTED, &delta) == 0) {
            return delta.x;
        }
        return 0;
    }

    // Source-over of white at coverage × alpha onto the opaque picture.
    void blend(const FT_Bitmap& bitmap, int left, int top, double alpha) {
        // The loop below reads one coverage byte per pixel, which holds only for the 8-bit gray
        // format.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
            return;
        }
        const std::size_t stride = static_cast<std::size_t>(m_width) * 4;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int y = top + static_cast<int>(row);
            if (y < 0 || y >= m_height) {
                continue;
            }
            // Rows are pitch bytes apart, which may differ from the width; the signed cast keeps a
            // negative pitch working.
            const unsigned char* coverage = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int x = left + static_cast<int>(column);
                if (x < 0 || x >= m_width || coverage[column] == 0) {
                    continue;
                }
                const double a = alpha * coverage[column] / 255.0;
                std::byte* pixel = m_bytes.data() + static_cast<std::size_t>(y) * stride +
                                   static_cast<std::size_t>(x) * 4;
                for (int c = 0; c < 3; ++c) {
                    const double under = std::to_integer<int>(pixel[c]);
                    // With a between 0 and 1 the result stays between the old value and 255: 28
                    // under a = 0.9 becomes 28 + 227 * 0.9, rounded to 232.
                    pixel[c] = static_cast<std::byte>(std::lround(under + (255.0 - under) * a));
                }
            }
        }
    }

    std::vector<std::byte>& m_bytes;
    int m_width;
    int m_height;
};

}  // namespace

std::filesystem::path placeholderFont() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    for (std::filesystem::path folder = executable.parent_path();;
         folder = folder.parent_path()) {
        // For an executable in /usr/bin this tries /usr/bin/share/... first, then /usr/share/...
        // and so on up. The error overload makes an unreadable candidate count as not found
        // instead of throwing.
        const std::filesystem::path candidate = folder / "share/tessora/fonts" / fontFile;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
        // The root folder is its own parent, which ends the climb.
        if (folder == folder.parent_path()) {
            return {};
        }
    }
}

std::vector<std::byte> renderPlaceholder(const StreamFormatSpec& format,
                                         const std::filesystem::path& font,
                                         const PlaceholderStyle& style) {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    std::vector<std::byte> bytes(static_cast<std::size_t>(width) * 4 *
                                 static_cast<std::size_t>(height));
    Canvas canvas(bytes, width, height);
    canvas.fill(style.fill);

    FT_Library rawLibrary = nullptr;
    if (FT_Init_FreeType(&rawLibrary) != 0) {
        log.error("Hinweisbild ohne Text: FreeType startet nicht");
        return bytes;
    }
    const Library library(rawLibrary);
    FT_Face rawFace = nullptr;
    if (font.empty() || FT_New_Face(library.get(), font.c_str(), 0, &rawFace) != 0) {
        log.error("Hinweisbild ohne Text: Schrift nicht lesbar: %{public}s",
                  font.empty() ? std::string("-") : font.string());
        return bytes;
    }
    // Declared after library so that it is released first: FT_Done_FreeType also destroys the
    // library's faces, and a later FT_Done_Face would touch freed memory.
    const Face face(rawFace);
    // The style measures baselines from the bottom edge, Canvas::text from the top: at height
    // 1080, 0.52 gives 1080 - 561.6 = 518.4, drawn at row 518.
    canvas.text(face.get(), style.title, style.titleSize * height, style.titleAlpha,
                height - style.titleBaseline * height);
    canvas.text(face.get(), style.hint, style.hintSize * height, style.hintAlpha,
                height - style.hintBaseline * height);
    return bytes;
}

}  // namespace tessora::camera
