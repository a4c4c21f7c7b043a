/*
 * Reads a JSON file and takes typed values out of it, turning read, parse and type failures into a
 * Dekodierfehler, the one type dekodiereDatei catches. objekt builds on mitglied, and both return
 * references into the value passed in, which must outlive them.
 */
#include "vocelle/JsonDatei.h"
#include <nlohmann/json.hpp>

#include <limits>

#include "base/Files.h"

namespace tessora::vocelle {

nlohmann::json leseJsonDatei(const std::string& pfad) {
    const auto inhalt = base::readFile(pfad);
    if (!inhalt) throw Dekodierfehler(base::describe(inhalt.error()));
    try {
        return nlohmann::json::parse(inhalt->begin(), inhalt->end());
    } catch (const nlohmann::json::exception& fehler) {
        throw Dekodierfehler(fehler.what());
    }
}

const nlohmann::json& mitglied(const nlohmann::json& wert, const std::string& ort,
                               const std::string& schluessel) {
    if (!wert.is_object()) {
        throw Dekodierfehler(ort.empty() ? std::string("kein JSON-Objekt") : "„" + ort + "“ ist kein Objekt");
    }
    const auto it = wert.find(schluessel);
    if (it == wert.end()) throw Dekodierfehler("„" + unterPfad(ort, schluessel) + "“ fehlt");
    return *it;
}

const nlohmann::json& objekt(const nlohmann::json& wert, const std::string& ort,
                             const std::string& schluessel) {
    const nlohmann::json& m = mitglied(wert, ort, schluessel);
    if (!m.is_object()) throw Dekodierfehler("„" + unterPfad(ort, schluessel) + "“ ist kein Objekt");
    return m;
}

std::int64_t ganzzahl(const nlohmann::json& wert, const std::string& ort) {
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this test has to come first. 9223372036854775807 still converts, while
    // 9223372036854775808 fails the range test, skips the signed branch and throws, as does 1.0,
    // which is stored as a float.
    if (wert.is_number_unsigned()) {
        const auto vorzeichenlos = wert.get<std::uint64_t>();
        if (vorzeichenlos <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(vorzeichenlos);
        }
    } else if (wert.is_number_integer()) {
        return wert.get<std::int64_t>();
    }
    throw Dekodierfehler("„" + ort + "“ ist keine ganze Zahl im 64-Bit-Bereich");
}

}  // namespace tessora::vocelle
