#pragma once
// A generic JSON value as the pack catalogue carries it (object, list, text, number, Boolean,
// null), and the one transformation the interpreter needs of it: every text replaced.
// nlohmann's six kinds are the catalogue's six cases, its number equality compares 1 and 1.0 as
// equal, and base::encodeStored writes whole reals without ".0". Thread: any; plain values.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessora {

using JSONWert = nlohmann::json;

// A copy in which every text value, in objects and lists at any depth, is the callback's result
// for it; keys and all other values stay as they are.
JSONWert ersetzeTexte(const JSONWert& wert,
                      const std::function<std::string(const std::string&)>& ersetze);

}  // namespace tessora
