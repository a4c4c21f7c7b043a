#pragma once
// Where pack catalogues come from and the one check each passes before use: the pack source's
// base address (a configured one, else the built-in one), the copy shipped with the program,
// the compiled-in verification key, and signature-then-decode-then-validate.
// Thread: any; nothing keeps state. The check fails with exactly one Paketverzeichnis::Fehler.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

namespace base {
class UserDefaults;
}

// The catalogue bytes and the signature text of one copy.
struct SigniertesVerzeichnis {
    base::Bytes daten;
    std::string signatur;
};

// The user default that redirects the pack source; read only, set from outside.
inline constexpr std::string_view paketQuelleSchluessel = "ZudadavizerPaketQuelle";
// Nobody answers there: a real source is configured through the default above.
inline constexpr std::string_view eingebauteQuelle = "https://downloads.tessora.invalid/tessora/sprachpakete/";

// The text with a final "/" when its scheme is exactly "https" or "http" as written (URL
// parsers lower-case schemes, so "HTTPS" must be caught before) and a host follows; else none.
std::optional<std::string> paketQuelle(std::string_view text);
// The configured source when it is one, else the built-in one (an invalid value falls back
// silently).
std::string standardPaketQuelle(const base::UserDefaults& defaults);
// "Sprachpakete.json" and "Sprachpakete.json.sig" in `ordner`; none unless both can be read.
std::optional<SigniertesVerzeichnis> mitgeliefertesVerzeichnis(const std::filesystem::path& ordner);
// The one compiled-in key (base64 of 32 bytes).
const std::vector<std::string>& eingebauteSchluessel();

// True when one of `schluessel` (base64 of a 32-byte Ed25519 key; any other text is skipped)
// verifies `signatur` over `daten`. The name lexicon checks its envelopes the same way.
bool signaturGueltig(base::ByteView daten, base::ByteView signatur,
                     const std::vector<std::string>& schluessel);

// The signature text is trimmed of Unicode white space at both ends and must then be strict
// base64 of 64 bytes; any key of `schluessel` must verify it over `daten`. Only then is `daten`
// decoded and validated.
base::Expected<Paketverzeichnis, Paketverzeichnis::Fehler> pruefeVerzeichnis(
    base::ByteView daten, std::string_view signatur, const std::vector<std::string>& schluessel);

}  // namespace tessora
