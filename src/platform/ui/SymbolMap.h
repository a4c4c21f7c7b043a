#pragma once
// The one table of symbol names: our name (the names the views use), the Material Icons name and
// its code point in MaterialIcons-Regular.ttf (Debian's fonts-material-design-icons-iconfont).
// Symbol draws a shipped SVG of the name first and this table's glyph otherwise. Later views add
// their names here (or ship an SVG), never a second lookup. Thread: any (constant data).

#include <QString>

#include <span>
#include <string_view>

namespace tessora::platform {

class SymbolMap {
public:
    struct Entry {
        std::string_view name;
        std::string_view material;
        char32_t codePoint;
    };

    static std::span<const Entry> entries();
    static const Entry* find(std::string_view name);
    // Where Debian puts the font.
    static QString fontPath();
};

}  // namespace tessora::platform
