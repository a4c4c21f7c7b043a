/*
 * Builds the tour values, both opening at index 0; nachEinrichtung starts at menueleiste and
 * otherwise keeps the page order of voll.
 */
#include "NorvKamera/setup/Einfuehrung.h"

namespace tessora {

Einfuehrung Einfuehrung::voll() {
    return {.seiten = {Seite::einrichtung, Seite::menueleiste, Seite::privat, Seite::profile,
                       Seite::mehr},
            .index = 0};
}

Einfuehrung Einfuehrung::nachEinrichtung() {
    return {.seiten = {Seite::menueleiste, Seite::privat, Seite::profile, Seite::mehr},
            .index = 0};
}

}  // namespace tessora
