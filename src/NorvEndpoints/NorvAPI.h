#pragma once
// The addresses of the maker's services and the header by which our clients name themselves.
// Thread: any; immutable. Least layer: the self-update issue completes it.

#include <string>
#include <string_view>

namespace tessora {

struct NorvAPI {
    NorvAPI() = delete;

    // https://<account host>/api/support/
    static const std::string& support();
    // The name of the header that carries a client's short word, "X-Norv-Client".
    static constexpr std::string_view clientHeaderField = "X-Norv-Client";
};

}  // namespace tessora
