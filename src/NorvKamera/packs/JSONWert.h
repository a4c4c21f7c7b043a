#pragma once
// A generic JSON value as the pack catalogue carries it (object, list, text, number, Boolean,
// null), and the one transformation the interpreter needs of it: every text replaced.
// Least layer until the language-packs subsystem brings its own value type; callers use only
// what is declared here. Thread: any; plain values.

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
