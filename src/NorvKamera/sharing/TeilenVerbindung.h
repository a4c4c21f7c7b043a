#pragma once
// The sharing service's address. The sharing host carries a session's bearer token to it, so
// only an encrypted address counts, or plain http to this machine for a local test relay.
// Thread: any. Nothing fails: anything unusable gives the built-in address.
// Only the address is here until the sharing core issue brings the connection itself.

#include <string>

namespace tessora::base {
class UserDefaults;
}

namespace tessora {

// The user-defaults text "TeilenRelay" when it parses strictly as https, or as http with a
// loopback host (127.0.0.0/8, ::1, "localhost"); else the built-in address, logging
// "TeilenRelay nicht übernommen: <scheme>" for a value that was set but refused.
std::string standardBasis(const base::UserDefaults& defaults);

// The built-in address (the build's TESSORA_TEILEN_BASIS).
std::string eingebauteBasis();

}  // namespace tessora
