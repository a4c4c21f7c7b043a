#pragma once
// The interpreter settings the controller turns into a run: the choice record and the programs
// whose sound feeds the hearing direction. The settings document keeps one under "zudadavizer"
// (only its program list matters there) and hands out a copy with the active profile's choice.
// Thread: any; a plain value. Decoding fails only where the choice's own decoder fails.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"

namespace tessora {

struct ZudadavizerEinstellungen {
    // Stored documents carry these texts and every load puts back the missing ones not marked
    // as removed: keep them verbatim. An entry is a whole identifier, a prefix ending in "." or "pid:" and a number.
    static constexpr std::array<std::string_view, 19> standardProgramme{
        "com.microsoft.teams",
        "us.zoom.",
        "Cisco-Systems.Spark",
        "com.tinyspeck.slackmacgap",
        "com.hnc.Discord",
        "net.whatsapp.WhatsApp",
        "desktop.WhatsApp",
        "org.whispersystems.signal-desktop",
        "com.skype.",
        "com.apple.avconferenced",
        "com.google.Chrome",
        "org.mozilla.",
        "com.microsoft.edgemac",
        "com.brave.Browser",
        "company.thebrowser.",
        "com.operasoftware.",
        "com.vivaldi.Vivaldi",
        "com.apple.WebKit.GPU",
        "com.apple.Safari",
    };

    UebersetzenWahl wahl;
    std::vector<std::string> programme = ergaenzeProgramme({});

    // Put before a built-in entry, it keeps that entry out of the list. Older versions add the
    // entry back and read the marker as a prefix no application identifier has.
    static constexpr std::string_view entfernMarke = "-";

    // The list unchanged, then every entry of standardProgramme it neither holds nor marks as
    // removed, in their order.
    static std::vector<std::string> ergaenzeProgramme(std::vector<std::string> programme);

    bool operator==(const ZudadavizerEinstellungen&) const = default;
};

// Only {"programme": [...]}; the choice is stored with each profile.
nlohmann::ordered_json encode(const ZudadavizerEinstellungen& einstellungen);

// The choice from the same object (older documents kept it here beside "programme"), then
// "programme" when it is a list of texts (else empty) completed by ergaenzeProgramme.
base::Decoded<ZudadavizerEinstellungen> decodeZudadavizerEinstellungen(
    const nlohmann::json& value, base::DecodeContext& context);

}  // namespace tessora
