#pragma once
// The maker's legal and contact addresses. Thread: any; immutable.
// Least layer: the self-update issue completes it with the legal pages.

#include <string_view>

namespace tessora {

struct NorvLegalLinks {
    NorvLegalLinks() = delete;

    // The support e-mail address, set when the program is built (TESSORA_SUPPORT_EMAIL).
    static std::string_view supportEmail();
};

}  // namespace tessora
