/*
 * Rebuilds a JSON value from the leaves up, sending each text through the callback.
 */
#include "NorvKamera/packs/JSONWert.h"

namespace tessora {

JSONWert ersetzeTexte(const JSONWert& wert,
                      const std::function<std::string(const std::string&)>& ersetze) {
    // get_ref hands the callback the stored string itself, without a copy.
    if (wert.is_string()) return ersetze(wert.get_ref<const std::string&>());
    if (wert.is_object()) {
        JSONWert kopie = JSONWert::object();
        for (const auto& [schluessel, eintrag] : wert.items())
            kopie[schluessel] = ersetzeTexte(eintrag, ersetze);
        return kopie;
    }
    if (wert.is_array()) {
        JSONWert kopie = JSONWert::array();
        for (const JSONWert& eintrag : wert) kopie.push_back(ersetzeTexte(eintrag, ersetze));
        return kopie;
    }
    // Numbers, Booleans and null end the recursion here.
    return wert;
}

}  // namespace tessora
