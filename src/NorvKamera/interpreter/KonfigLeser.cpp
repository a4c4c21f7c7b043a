/*
 * Turns single JSON values into typed results or into a configuration error that names the key
 * path. The value readers let the base conversions decide whether a value fits and only choose the
 * matching error; stufe builds on text, and objekt checks the kind without reading anything. The
 * path comes from the DecodeContext, so a caller must have entered the member before calling a
 * reader.
 */
#include "NorvKamera/interpreter/KonfigLeser.h"

#include "base/JsonReading.h"

namespace tessora::konfig_leser {

namespace {

// Builds a failure just to take its path, which has the key appended: inside "sprachen.de", the
// key "stimme" gives "sprachen.de.stimme".
std::string pfad(const base::DecodeContext& context, std::string_view key) {
    return context.failure({}, key).path;
}

}  // namespace

ZudadavizerFehler fehlt(const base::DecodeContext& context, std::string_view key) {
    return ZudadavizerFehler::konfig("Schlüssel „" + pfad(context, key) + "“ fehlt");
}

ZudadavizerFehler falscherTyp(const base::DecodeContext& context, std::string_view key) {
    return ZudadavizerFehler::konfig("„" + pfad(context, key) + "“ hat den falschen Typ");
}

ZudadavizerFehler keineGanzeZahl(const base::DecodeContext& context) {
    return ZudadavizerFehler::konfig("„" + context.path() + "“ ist keine ganze Zahl");
}

ZudadavizerFehler ungueltig(const base::DecodeContext& context, std::string_view text) {
    return ZudadavizerFehler::konfig("„" + context.path() + "“: unbekannter Wert „" +
                                     std::string(text) + "“");
}

KonfigErgebnis<std::string> text(const nlohmann::json& value, base::DecodeContext& context) {
    if (auto read = base::asString(value)) {
        return std::move(read).value();
    }
    return base::unexpected(falscherTyp(context));
}

KonfigErgebnis<double> zahl(const nlohmann::json& value, base::DecodeContext& context) {
    if (auto read = base::asDouble(value)) {
        return *read;
    }
    return base::unexpected(falscherTyp(context));
}

KonfigErgebnis<std::int64_t> ganzeZahl(const nlohmann::json& value,
                                       base::DecodeContext& context) {
    if (auto read = base::asInt(value)) {
        return *read;
    }
    // A number that was refused gets its own message: 2.5 is reported as not whole, while the
    // string "2" has the wrong type.
    if (value.is_number()) {
        return base::unexpected(keineGanzeZahl(context));
    }
    return base::unexpected(falscherTyp(context));
}

KonfigErgebnis<bool> wahrheitswert(const nlohmann::json& value, base::DecodeContext& context) {
    if (auto read = base::asBool(value)) {
        return *read;
    }
    return base::unexpected(falscherTyp(context));
}

// Fails in two ways: a value that is no string keeps the error from text, and a string that names
// no stage is quoted in the message.
KonfigErgebnis<Stufe> stufe(const nlohmann::json& value, base::DecodeContext& context) {
    auto name = text(value, context);
    if (!name) {
        return base::unexpected(name.error());
    }
    if (auto gefunden = stufeAus(*name)) {
        return *gefunden;
    }
    return base::unexpected(ungueltig(context, *name));
}

KonfigErgebnis<std::monostate> objekt(const nlohmann::json& value, base::DecodeContext& context) {
    if (value.is_object()) {
        return std::monostate();
    }
    // At the root the path is empty, and the usual message would quote an empty name.
    if (context.path().empty()) {
        return base::unexpected(ZudadavizerFehler::konfig("kein JSON-Objekt"));
    }
    return base::unexpected(falscherTyp(context));
}

}  // namespace tessora::konfig_leser
