/*
 * Translates the symbol names used by the views into glyph code points of the Material Icons font.
 * The data is one constant table, which entries() exposes whole and find() searches; fontPath()
 * names the file the code points belong to. Symbol uses find() both to decide whether a name has a
 * glyph and to get the one to draw.
 */
#include "platform/ui/SymbolMap.h"

#include <array>

namespace tessora::platform {

namespace {

// The array's length is deduced from its rows, so adding one needs no count changed. Names must
// stay unique, since find() stops at the first match, but several may share a glyph: "video" and
// "video.fill" both give 0xe04b.
constexpr std::array table{
    // the kit's banners, badges and empty state
    SymbolMap::Entry{"info.circle.fill", "info", 0xe88e},
    SymbolMap::Entry{"checkmark.circle.fill", "check_circle", 0xe86c},
    SymbolMap::Entry{"exclamationmark.triangle.fill", "warning", 0xe002},
    SymbolMap::Entry{"xmark.octagon.fill", "report", 0xe160},
    SymbolMap::Entry{"checkmark.seal.fill", "verified", 0xef76},
    SymbolMap::Entry{"paperplane.fill", "send", 0xe163},
    SymbolMap::Entry{"clock", "schedule", 0xe8b5},
    SymbolMap::Entry{"xmark.circle", "highlight_off", 0xe888},
    SymbolMap::Entry{"tray", "inbox", 0xe156},
    // the tray panel's status line, footer and tiles
    SymbolMap::Entry{"checkmark", "check", 0xe5ca},
    SymbolMap::Entry{"video.fill", "videocam", 0xe04b},
    SymbolMap::Entry{"video", "videocam", 0xe04b},
    SymbolMap::Entry{"video.slash", "videocam_off", 0xe04c},
    SymbolMap::Entry{"eye.slash.fill", "visibility_off", 0xe8f5},
    SymbolMap::Entry{"checklist", "checklist", 0xe6b1},
    SymbolMap::Entry{"gearshape", "settings", 0xe8b8},
    SymbolMap::Entry{"ellipsis.circle", "more_horiz", 0xe5d3},
    SymbolMap::Entry{"mic.fill", "mic", 0xe029},
    SymbolMap::Entry{"mic.slash.fill", "mic_off", 0xe02b},
    SymbolMap::Entry{"character.bubble", "translate", 0xe8e2},
    SymbolMap::Entry{"exclamationmark.triangle", "warning_amber", 0xf083},
    // the panel's profile group, privacy and clip cards
    SymbolMap::Entry{"person.crop.rectangle.stack", "switch_account", 0xe9ed},
    SymbolMap::Entry{"crop", "crop", 0xe3be},
    SymbolMap::Entry{"sun.max.fill", "wb_sunny", 0xe430},
    SymbolMap::Entry{"sun.max", "brightness_5", 0xe3aa},
    SymbolMap::Entry{"waveform", "graphic_eq", 0xe1b8},
    SymbolMap::Entry{"camera", "photo_camera", 0xe412},
    SymbolMap::Entry{"photo", "photo", 0xe410},
    SymbolMap::Entry{"eye.slash", "visibility_off", 0xe8f5},
    SymbolMap::Entry{"pause", "pause", 0xe034},
    SymbolMap::Entry{"cup.and.saucer", "local_cafe", 0xe541},
    SymbolMap::Entry{"record.circle", "radio_button_checked", 0xe837},
    SymbolMap::Entry{"stop.fill", "stop", 0xe047},
    SymbolMap::Entry{"folder", "folder", 0xe2c7},
    // the mirror's zoom bar and its context menu
    SymbolMap::Entry{"minus.magnifyingglass", "zoom_out", 0xe900},
    SymbolMap::Entry{"plus.magnifyingglass", "zoom_in", 0xe8ff},
    SymbolMap::Entry{"person.and.background.dotted", "wallpaper", 0xe1bc},
    SymbolMap::Entry{"text.bubble", "chat_bubble_outline", 0xe0cb},
    // the update window's hint row
    SymbolMap::Entry{"info.circle", "info_outline", 0xe88f},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const SymbolMap::Entry> SymbolMap::entries() { return table; }

// Compares whole names, case included: "video" passes over the "video.fill" row and matches the
// one after it. The result points into the static table, so callers may keep it and must not free
// it; an unknown name gives null.
const SymbolMap::Entry* SymbolMap::find(std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// The code points above hold for this font, so the path and the table have to change together.
QString SymbolMap::fontPath() {
    return QStringLiteral(
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

}  // namespace tessora::platform
