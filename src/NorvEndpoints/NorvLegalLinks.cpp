#include "NorvEndpoints/NorvLegalLinks.h"

namespace tessora {

std::string_view NorvLegalLinks::supportEmail() { return TESSORA_SUPPORT_EMAIL; }

}  // namespace tessora
