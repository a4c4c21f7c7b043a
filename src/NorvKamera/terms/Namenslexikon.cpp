#include "NorvKamera/terms/Namenslexikon.h"

namespace tessora {

Namenslexikon& Namenslexikon::geteilt() {
    static Namenslexikon lexikon;
    return lexikon;
}

void Namenslexikon::pruefeWennFaellig(bool) {}

}  // namespace tessora
