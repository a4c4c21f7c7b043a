/*
 * Reads the model's settings from JSON into a plain value. lade handles the file and passes its
 * text to lies, which requires an object and fetches each member through one template that
 * separates a wrong kind from a value that is not there. Unknown members are not looked at.
 */
#include "inference/seq2seq/Konfiguration.h"

#include <system_error>

#include "base/Files.h"
#include "base/JsonReading.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

namespace {

[[noreturn]] void ungueltig(std::string_view text) {
    throw Fehler(FehlerArt::format, "config.json: " + std::string(text));
}

// Only a value of the wrong kind throws. Other read errors become an empty optional, so the caller
// decides on the default; art completes the message, as in "… ist keine Zahl".
template <class T, class Lesen>
std::optional<T> lies(const nlohmann::json& dokument, std::string_view schluessel, Lesen lesen,
                      std::string_view art) {
    const auto wert = lesen(dokument, schluessel);
    if (wert) {
        return *wert;
    }
    if (wert.error() == base::JsonReadError::wrongKind) {
        ungueltig("„" + std::string(schluessel) + "“ ist " + std::string(art));
    }
    return std::nullopt;
}

}  // namespace

Konfiguration Konfiguration::lies(std::string_view text) {
    const auto dokument = base::parseJson(text);
    if (!dokument) {
        ungueltig(base::describe(dokument.error()));
    }
    if (!dokument->is_object()) {
        ungueltig("kein JSON-Objekt");
    }
    Konfiguration konfiguration;
    const auto text_ = [&](std::string_view schluessel) {
        // The namespace is spelled out because the static member Konfiguration::lies hides the
        // template here.
        return seq2seq::lies<std::string>(*dokument, schluessel, base::getString,
                                          "keine Zeichenfolge");
    };
    const auto flagge = [&](std::string_view schluessel) {
        return seq2seq::lies<bool>(*dokument, schluessel, base::getBool, "kein Wahrheitswert");
    };
    konfiguration.unkToken = text_("unk_token").value_or(konfiguration.unkToken);
    konfiguration.bosToken = text_("bos_token").value_or(konfiguration.bosToken);
    konfiguration.eosToken = text_("eos_token").value_or(konfiguration.eosToken);
    // Stays empty when absent instead of copying a default, so that startToken follows whatever
    // bos_token the file sets.
    konfiguration.decoderStartToken = text_("decoder_start_token");
    konfiguration.addSourceBos = flagge("add_source_bos").value_or(false);
    konfiguration.addSourceEos = flagge("add_source_eos").value_or(false);
    const auto epsilon = seq2seq::lies<double>(*dokument, "layer_norm_epsilon", base::getDouble,
                                               "keine Zahl");
    if (epsilon) {
        // 0 is allowed; the negated comparison would refuse NaN as well.
        if (!(*epsilon >= 0)) {
            ungueltig("„layer_norm_epsilon“ ist negativ");
        }
        konfiguration.layerNormEpsilon = static_cast<float>(*epsilon);
    }
    return konfiguration;
}

Konfiguration Konfiguration::lade(const std::filesystem::path& datei) {
    std::error_code fehler;
    // The overload with an error code reports through fehler instead of throwing filesystem_error.
    // A file that exists but cannot be read does not fall back to the defaults; it throws below.
    if (!std::filesystem::exists(datei, fehler)) {
        return {};
    }
    const auto bytes = base::readFile(datei);
    if (!bytes) {
        throw Fehler(FehlerArt::datei, datei.string() + ": " + base::describe(bytes.error()));
    }
    return lies(base::toString(*bytes));
}

}  // namespace tessora::seq2seq
