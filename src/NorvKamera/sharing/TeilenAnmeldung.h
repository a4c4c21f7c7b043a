#pragma once
// The sign-in record the controller hands to the sharing host when the user starts sharing: the
// identifier of this device, which the session request carries. diesesGeraet() derives it from
// the machine id and a fixed application id of ours, so it stays stable across launches without
// revealing /etc/machine-id itself; empty when systemd cannot give it. Thread: any; a value.

#include <string>

namespace tessora {

struct TeilenAnmeldung {
    // Upper-case hyphenated UUID text.
    std::string geraet;

    bool operator==(const TeilenAnmeldung&) const = default;

    static TeilenAnmeldung diesesGeraet();
};

}  // namespace tessora
