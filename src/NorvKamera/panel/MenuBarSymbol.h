#pragma once
// Which symbol the tray icon shows: the first rule that applies wins. A pure function of the
// state it names, any thread; the symbol is also the file name of the icon, <symbol>.svg.

#include <array>
#include <cstdint>
#include <string_view>

#include "NorvKamera/core/PrivacyMode.h"

namespace tessora {

struct MenuBarState {
    // A program records the real microphone directly, past the virtual one.
    bool microphoneBypassed = false;
    // The camera step of the setup is done.
    bool cameraSetUp = false;
    PrivacyMode privacy = PrivacyMode::live;
    // Programs reading the virtual camera.
    std::int64_t demand = 0;
};

std::string_view menuBarSymbol(const MenuBarState& state);

// Every symbol menuBarSymbol can give.
inline constexpr std::array<std::string_view, 6> allMenuBarSymbols{
    "video", "video.fill", "video.slash", "pause.rectangle", "video.badge.ellipsis",
    "mic.badge.xmark"};

}  // namespace tessora
