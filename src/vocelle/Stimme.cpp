/*
 * Turns voice-style JSON into a nested intermediate form and then packs a batch of files into two
 * dense float buffers, one per component. loadVoiceStyle runs a callback per file: it decodes both
 * components, and for the first file it also fixes the shape and allocates zeroed buffers for the
 * whole batch. Each file's numbers then go into its own slot, at file index times values per file.
 * The tensors are built after the last file has been copied, so a failure in one file ends the
 * whole load.
 */
#include "vocelle/Stimme.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "vocelle/JsonDatei.h"
#include "vocelle/Zahlen.h"

namespace tessora::vocelle {

namespace {

// Checks each nesting level before reading it, so a fault names the key path in `ort`. Lists on
// the same level may differ in length, and nothing is compared with "dims" here; kopiere checks
// the total count later.
std::vector<std::vector<std::vector<float>>> dekodiereDaten(const nlohmann::json& wert,
                                                            const std::string& ort) {
    const auto liste = [&](const nlohmann::json& w) {
        if (!w.is_array()) throw Dekodierfehler("„" + ort + "“ ist keine dreifach geschachtelte Zahlenliste");
    };
    liste(wert);
    std::vector<std::vector<std::vector<float>>> daten;
    daten.reserve(wert.size());
    for (const auto& aussen : wert) {
        liste(aussen);
        auto& ebene = daten.emplace_back();
        ebene.reserve(aussen.size());
        for (const auto& mitte : aussen) {
            liste(mitte);
            auto& zeile = ebene.emplace_back();
            zeile.reserve(mitte.size());
            for (const auto& zahl : mitte) {
                if (!zahl.is_number()) throw Dekodierfehler("„" + ort + "“ enthält etwas anderes als Zahlen");
                // JSON integers and fractions are both read as double first, so 1 and 1.0 take the
                // same path.
                zeile.push_back(zuFloat(zahl.get<double>()));
            }
        }
    }
    return daten;
}

StyleComponent dekodiereKomponente(const nlohmann::json& wert, const std::string& name) {
    const nlohmann::json& komponente = objekt(wert, "", name);
    StyleComponent ergebnis;
    ergebnis.data = dekodiereDaten(mitglied(komponente, name, "data"), name + ".data");
    const nlohmann::json& dims = mitglied(komponente, name, "dims");
    if (!dims.is_array()) throw Dekodierfehler("„" + name + ".dims“ ist keine Liste");
    for (std::size_t i = 0; i < dims.size(); ++i) {
        ergebnis.dims.push_back(ganzzahl(dims[i], name + ".dims[" + std::to_string(i) + "]"));
    }
    const nlohmann::json& type = mitglied(komponente, name, "type");
    if (!type.is_string()) throw Dekodierfehler("„" + name + ".type“ ist kein Text");
    ergebnis.type = type.get<std::string>();
    return ergebnis;
}

// The values per file of one component, from the first file's "dims", within the limits.
std::int64_t groesse(const StyleComponent& komponente, const std::string& name, std::int64_t dateien) {
    // The batch dimension is the number of files, so the first entry of "dims" is skipped. With
    // dims [1, 50, 256] a file holds 50 * 256 = 12800 values.
    if (komponente.dims.size() < 3) throw Dekodierfehler("„" + name + ".dims“ hat weniger als drei Einträge");
    const std::int64_t a = komponente.dims[1];
    const std::int64_t b = komponente.dims[2];
    // The signs are checked one by one because two negative sizes would multiply to a plausible
    // positive count.
    if (a < 0 || b < 0) throw Dekodierfehler("„" + name + ".dims“ hat eine negative Größe");
    std::int64_t produkt = 0;
    std::int64_t gesamt = 0;
    // `gesamt` serves just for the check: once it passes, loadVoiceStyle can multiply the result
    // by the number of files without overflow.
    if (__builtin_mul_overflow(a, b, &produkt) || __builtin_mul_overflow(produkt, dateien, &gesamt)) {
        throw Dekodierfehler("„" + name + ".dims“ ist für 64 Bit zu groß");
    }
    return produkt;
}

// Copies the numbers in order into `ziel` from `anfang` on, at most `platz` of them.
void kopiere(const StyleComponent& komponente, const std::string& name, std::vector<float>& ziel,
             std::size_t anfang, std::int64_t platz) {
    // Counting comes before copying, so a component with too many numbers is refused before `ziel`
    // is touched.
    std::int64_t anzahl = 0;
    for (const auto& ebene : komponente.data) {
        for (const auto& zeile : ebene) anzahl += static_cast<std::int64_t>(zeile.size());
    }
    // This bound keeps the copy inside the file's own slot. It also catches a later file with more
    // numbers than the first file's shape allows.
    if (anzahl > platz) {
        throw Dekodierfehler("„" + name + ".data“ hat " + std::to_string(anzahl) +
                             " Zahlen, die Form fasst " + std::to_string(platz));
    }
    // The nesting is flattened: rows of 2 and 3 numbers fill five consecutive places, with no
    // padding between them.
    std::size_t stelle = anfang;
    for (const auto& ebene : komponente.data) {
        for (const auto& zeile : ebene) {
            std::copy(zeile.begin(), zeile.end(), ziel.begin() + static_cast<std::ptrdiff_t>(stelle));
            stelle += zeile.size();
        }
    }
}

}  // namespace

VoiceStyleData dekodiereVoiceStyle(const nlohmann::json& wert) {
    VoiceStyleData daten;
    daten.style_ttl = dekodiereKomponente(wert, "style_ttl");
    daten.style_dp = dekodiereKomponente(wert, "style_dp");
    return daten;
}

base::Expected<Style, std::string> loadVoiceStyle(const std::vector<std::string>& pfade) {
    if (pfade.empty()) return base::unexpected(std::string("keine Stimmdatei angegeben"));
    const auto n = static_cast<std::int64_t>(pfade.size());
    // Declared outside the loop because the first file sets these and the later files rely on
    // them.
    std::int64_t ttlGroesse = 0, dpGroesse = 0;
    std::vector<std::int64_t> ttlForm, dpForm;
    std::vector<float> ttl, dp;
    for (std::size_t i = 0; i < pfade.size(); ++i) {
        auto gelesen = dekodiereDatei(pfade[i], [&](const nlohmann::json& wert) {
            const VoiceStyleData daten = dekodiereVoiceStyle(wert);
            if (i == 0) {
                ttlGroesse = groesse(daten.style_ttl, "style_ttl", n);
                dpGroesse = groesse(daten.style_dp, "style_dp", n);
                ttlForm = {n, daten.style_ttl.dims[1], daten.style_ttl.dims[2]};
                dpForm = {n, daten.style_dp.dims[1], daten.style_dp.dims[2]};
                // A shape may fit 64 bits and still exceed memory or the vector's maximum length.
                // Both cases become a decoding error here, like other faults in the file.
                try {
                    ttl.assign(static_cast<std::size_t>(ttlGroesse * n), 0.0f);
                    dp.assign(static_cast<std::size_t>(dpGroesse * n), 0.0f);
                } catch (const std::bad_alloc&) {
                    throw Dekodierfehler("die Form ist zu groß für den Speicher");
                } catch (const std::length_error&) {
                    throw Dekodierfehler("die Form ist zu groß für den Speicher");
                }
            }
            // With 12800 values per file, the third file (i = 2) starts at 25600.
            kopiere(daten.style_ttl, "style_ttl", ttl, i * static_cast<std::size_t>(ttlGroesse), ttlGroesse);
            kopiere(daten.style_dp, "style_dp", dp, i * static_cast<std::size_t>(dpGroesse), dpGroesse);
            // The data leaves through the captured buffers; the returned value merely signals
            // success.
            return true;
        });
        if (!gelesen) return base::unexpected(gelesen.error());
    }
    try {
        return Style{onnx::Tensor::aus(std::move(ttlForm), ttl), onnx::Tensor::aus(std::move(dpForm), dp)};
    } catch (const std::exception& fehler) {
        // a shape the interpreter's tensors refuse (too large for memory)
        return base::unexpected(pfade.front() + ": " + fehler.what());
    }
}

}  // namespace tessora::vocelle
