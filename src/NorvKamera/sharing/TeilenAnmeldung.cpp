#include "NorvKamera/sharing/TeilenAnmeldung.h"

#include <cstring>

#include <systemd/sd-id128.h>

#include "base/Log.h"
#include "base/Uuid.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

// Ours alone: the machine id keyed with it gives an identifier that no other program can link
// to the same machine.
constexpr sd_id128_t anwendung = {{0x27, 0x3e, 0xb8, 0xdd, 0x48, 0x32, 0x4c, 0x07, 0xbc, 0xef, 0xf4,
                                   0x5d, 0x0b, 0xcd, 0xfb, 0x84}};

}  // namespace

TeilenAnmeldung TeilenAnmeldung::diesesGeraet() {
    sd_id128_t geraet{};
    if (const int fehler = sd_id128_get_machine_app_specific(anwendung, &geraet); fehler < 0) {
        log.error("Teilen: Geräte-Kennung nicht lesbar: %{public}s", std::strerror(-fehler));
        return {};
    }
    base::Uuid::Bytes16 bytes{};
    std::memcpy(bytes.data(), geraet.bytes, bytes.size());
    return {base::Uuid(bytes).text()};
}

}  // namespace tessora
