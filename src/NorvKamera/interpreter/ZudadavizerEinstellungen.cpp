/*
 * Completes the program list with the built-in entries and converts the settings to and from JSON.
 * Decoding asks the choice's decoder first and stops at its error, then reads the list leniently
 * and passes it through ergaenzeProgramme. encode writes the list as it stands, markers included,
 * so a removed entry stays removed after the next load.
 */
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tessora {

std::vector<std::string> ZudadavizerEinstellungen::ergaenzeProgramme(
    std::vector<std::string> programme) {
    const auto enthalten = [&programme](std::string_view eintrag) {
        return std::find(programme.begin(), programme.end(), eintrag) != programme.end();
    };
    for (std::string_view standard : standardProgramme) {
        // Compares whole texts: "-us.zoom." keeps "us.zoom." out and the other 18 are still added,
        // while "us.zoom.abc" does not count as "us.zoom.".
        if (!enthalten(standard) && !enthalten(std::string(entfernMarke) + std::string(standard))) {
            programme.emplace_back(standard);
        }
    }
    return programme;
}

nlohmann::ordered_json encode(const ZudadavizerEinstellungen& einstellungen) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["programme"] = einstellungen.programme;
    return json;
}

namespace {

// The member when it is a list of texts only.
std::optional<std::vector<std::string>> textList(const nlohmann::json& object,
                                                 std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    result.reserve(it->size());
    for (const nlohmann::json& entry : *it) {
        if (!entry.is_string()) {
            // One entry that is no text discards the whole list: ["a", 1] ends as the 19 built-in
            // entries.
            return std::nullopt;
        }
        result.push_back(entry.get<std::string>());
    }
    return result;
}

}  // namespace

base::Decoded<ZudadavizerEinstellungen> decodeZudadavizerEinstellungen(
    const nlohmann::json& value, base::DecodeContext& context) {
    auto wahl = decodeUebersetzenWahl(value, context);
    if (!wahl) {
        return base::unexpected(wahl.error());
    }
    ZudadavizerEinstellungen einstellungen{
        .wahl = std::move(wahl).value(),
        .programme = ZudadavizerEinstellungen::ergaenzeProgramme(
            textList(value, "programme").value_or(std::vector<std::string>{})),
    };
    return einstellungen;
}

}  // namespace tessora
