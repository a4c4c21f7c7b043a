#include "platform/ui/SymbolMap.h"

#include <array>

namespace tessora::platform {

namespace {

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
};

}  // namespace

std::span<const SymbolMap::Entry> SymbolMap::entries() { return table; }

const SymbolMap::Entry* SymbolMap::find(std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

QString SymbolMap::fontPath() {
    return QStringLiteral(
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

}  // namespace tessora::platform
