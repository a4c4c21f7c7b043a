/*
 * Joins the words, putting the blank before each word but the first, so none trails.
 */
#include "NorvKamera/interpreter/Erkennung.h"

namespace tessora {

std::string Erkennung::text() const {
    std::string result;
    for (std::size_t i = 0; i < woerter.size(); ++i) {
        if (i > 0) result += ' ';
        result += woerter[i].w;
    }
    return result;
}

}  // namespace tessora
