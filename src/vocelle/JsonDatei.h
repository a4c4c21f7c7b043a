#pragma once
// Reading the model set's and the voices' JSON files: the whole file parsed, and typed members
// whose failures name the key path. Thread: any.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"

namespace tessora::vocelle {

// What does not read or decode; its text is the description reported for the file.
class Dekodierfehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's JSON value; throws Dekodierfehler with what the file or JSON reader says.
nlohmann::json leseJsonDatei(const std::string& pfad);

// `dekodiere` applied to the file's value; every Dekodierfehler becomes "<pfad>: <text>".
template <class Dekodierer>
auto dekodiereDatei(const std::string& pfad, Dekodierer dekodiere)
    -> base::Expected<decltype(dekodiere(std::declval<const nlohmann::json&>())), std::string> {
    try {
        return dekodiere(leseJsonDatei(pfad));
    } catch (const Dekodierfehler& fehler) {
        return base::unexpected(pfad + ": " + fehler.what());
    }
}

// The member `schluessel` of `wert`, whose key path is `ort` ("" for the top level). Each
// throws Dekodierfehler naming the path when `wert` is no object, the member is missing or of
// another type.
const nlohmann::json& mitglied(const nlohmann::json& wert, const std::string& ort,
                               const std::string& schluessel);
const nlohmann::json& objekt(const nlohmann::json& wert, const std::string& ort,
                             const std::string& schluessel);
// A JSON integer within the signed 64-bit range; a number with a fraction is none.
std::int64_t ganzzahl(const nlohmann::json& wert, const std::string& ort);

inline std::string unterPfad(const std::string& ort, const std::string& schluessel) {
    return ort.empty() ? schluessel : ort + "." + schluessel;
}

}  // namespace tessora::vocelle
