/*
 * Settles which address packs come from and accepts a catalogue only after its signature matches
 * one of the given keys. mitgeliefertesVerzeichnis merely reads the catalogue and signature from a
 * folder; pruefeVerzeichnis does the checking, on the raw bytes first, so the JSON parser sees
 * nothing unsigned. Failures end in an empty result or a typed error, except for the address,
 * which falls back to the built-in one.
 */
#include "NorvKamera/packs/PaketQuelle.h"

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/Signing.h"
#include "base/UnicodeText.h"
#include "base/UserDefaults.h"
#include "NorvKamera/packs/EingebauterSchluessel.h"

namespace tessora {

// Returns the address with a final slash, so that file paths can be appended. An empty text
// becomes "/" and fails for want of a colon; the scheme must be in lower case.
std::optional<std::string> paketQuelle(std::string_view text) {
    std::string quelle(text);
    if (!quelle.ends_with('/')) quelle += '/';
    const std::size_t doppelpunkt = quelle.find(':');
    if (doppelpunkt == std::string::npos) return std::nullopt;
    const std::string_view schema = std::string_view(quelle).substr(0, doppelpunkt);
    if (schema != "https" && schema != "http") return std::nullopt;
    // A URL of these schemes needs "//" and a host; spaces and control characters make it no URL.
    const std::string_view rest = std::string_view(quelle).substr(doppelpunkt + 1);
    // The length is tested before rest[2] is read: a scheme followed by just two slashes leaves a
    // rest of 2 characters and is refused.
    if (!rest.starts_with("//") || rest.size() < 3 || rest[2] == '/' || rest[2] == '?' ||
        rest[2] == '#')
        return std::nullopt;
    for (const char c : quelle) {
        // Where char is signed, a UTF-8 byte such as 195 would be negative and count as a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 32 || byte == 127) return std::nullopt;
    }
    return quelle;
}

// A stored address that paketQuelle refuses is treated like a missing one. The built-in address
// skips that check, so it must itself end in a slash, as installiere expects.
std::string standardPaketQuelle(const base::UserDefaults& defaults) {
    if (auto text = defaults.text(paketQuelleSchluessel))
        if (auto quelle = paketQuelle(*text)) return *quelle;
    return std::string(eingebauteQuelle);
}

std::optional<SigniertesVerzeichnis> mitgeliefertesVerzeichnis(const std::filesystem::path& ordner) {
    auto daten = base::readFile(ordner / "Sprachpakete.json");
    if (!daten) return std::nullopt;
    auto signatur = base::readFile(ordner / "Sprachpakete.json.sig");
    if (!signatur) return std::nullopt;
    return SigniertesVerzeichnis{std::move(daten).value(), base::toString(*signatur)};
}

const std::vector<std::string>& eingebauteSchluessel() {
    static const std::vector<std::string> schluessel{std::string(eingebauterSchluessel)};
    return schluessel;
}

// One matching key is enough. A key that does not decode or has the wrong length is skipped, so it
// cannot block the others; an empty list gives false.
bool signaturGueltig(base::ByteView daten, base::ByteView signatur,
                     const std::vector<std::string>& schluessel) {
    for (const std::string& text : schluessel) {
        const std::optional<base::Bytes> schluesselBytes = base::decodeBase64(text);
        if (!schluesselBytes || schluesselBytes->size() != base::ed25519::publicKeySize) continue;
        if (base::ed25519::verify(*schluesselBytes, daten, signatur)) return true;
    }
    return false;
}

base::Expected<Paketverzeichnis, Paketverzeichnis::Fehler> pruefeVerzeichnis(
    base::ByteView daten, std::string_view signatur, const std::vector<std::string>& schluessel) {
    using Fehler = Paketverzeichnis::Fehler;
    const std::optional<base::Bytes> roh = base::decodeBase64(base::trimWhiteSpace(signatur));
    if (!roh || roh->size() != base::ed25519::signatureSize)
        return base::unexpected(Fehler::signaturFehler());
    if (!signaturGueltig(daten, *roh, schluessel)) return base::unexpected(Fehler::signaturFehler());

    auto json = base::parseJson(std::string_view(reinterpret_cast<const char*>(daten.data()), daten.size()));
    if (!json) return base::unexpected(Fehler::formatFehler(base::describe(json.error())));
    base::DecodeContext context;
    auto verzeichnis = decodePaketverzeichnis(*json, context);
    if (!verzeichnis) return base::unexpected(Fehler::formatFehler(beschreibe(verzeichnis.error())));
    // A catalogue that is signed and well formed can still be refused here for its content; that
    // error is passed on unchanged.
    auto geprueft = verzeichnis->pruefe();
    if (!geprueft) return base::unexpected(geprueft.error());
    return std::move(verzeichnis).value();
}

}  // namespace tessora
