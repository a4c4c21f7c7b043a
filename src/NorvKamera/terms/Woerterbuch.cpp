#include "NorvKamera/terms/Woerterbuch.h"

namespace tessora {

std::shared_ptr<const Woerterbuch> Woerterbuch::fuer(std::string_view) { return nullptr; }

}  // namespace tessora
