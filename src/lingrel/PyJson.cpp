/*
 * Writes a JSON tree to one string by walking it recursively and appending to a shared buffer.
 * Strings and integers are formatted by small helpers, while floating-point numbers go through
 * pyFloat, which takes the shortest digits and lays them out itself because the library's own
 * formats place point and exponent differently.
 */
#include "lingrel/PyJson.h"
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace mt {

namespace {

void schreibeText(std::string& aus, const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    aus += '"';
    for (const char zeichen : text) {
        // Plain char may be signed; without the cast the bytes of a UTF-8 sequence could compare
        // below 0x20 and be escaped one by one.
        const auto byte = static_cast<unsigned char>(zeichen);
        switch (byte) {
        case '"': aus += "\\\""; break;
        case '\\': aus += "\\\\"; break;
        case '\b': aus += "\\b"; break;
        case '\t': aus += "\\t"; break;
        case '\n': aus += "\\n"; break;
        case '\f': aus += "\\f"; break;
        case '\r': aus += "\\r"; break;
        default:
            if (byte < 0x20) {
                aus += "\\u00";
                aus += hex[byte >> 4];
                aus += hex[byte & 0x0F];
            } else {
                aus += zeichen;
            }
        }
    }
    aus += '"';
}

template <class Zahl>
void schreibeGanzzahl(std::string& aus, Zahl zahl) {
    // Enough for the longest case, the 20 characters of the smallest 64-bit integer; to_chars
    // writes no terminating zero, hence the append up to its end pointer.
    char puffer[24];
    const auto ende = std::to_chars(puffer, puffer + sizeof puffer, zahl).ptr;
    aus.append(puffer, ende);
}

void schreibe(std::string& aus, const nlohmann::ordered_json& wert) {
    using Typ = nlohmann::ordered_json::value_t;
    switch (wert.type()) {
    case Typ::object: {
        aus += '{';
        bool erstes = true;
        // The iterator form is needed because key() exists on the iterator, not on the value a
        // range-for would give.
        for (auto it = wert.begin(); it != wert.end(); ++it) {
            if (!erstes) aus += ", ";
            erstes = false;
            schreibeText(aus, it.key());
            aus += ": ";
            schreibe(aus, it.value());
        }
        aus += '}';
        return;
    }
    case Typ::array: {
        aus += '[';
        bool erstes = true;
        for (const auto& element : wert) {
            if (!erstes) aus += ", ";
            erstes = false;
            schreibe(aus, element);
        }
        aus += ']';
        return;
    }
    case Typ::string:
        schreibeText(aus, wert.get_ref<const std::string&>());
        return;
    case Typ::boolean:
        aus += wert.get<bool>() ? "true" : "false";
        return;
    case Typ::number_integer:
        schreibeGanzzahl(aus, wert.get<std::int64_t>());
        return;
    // Kept apart from the signed case so that values above the signed 64-bit maximum keep their
    // size.
    case Typ::number_unsigned:
        schreibeGanzzahl(aus, wert.get<std::uint64_t>());
        return;
    case Typ::number_float:
        aus += pyFloat(wert.get<double>());
        return;
    case Typ::null:
    case Typ::binary:
    case Typ::discarded:
        aus += "null";
        return;
    }
}

}  // namespace

std::string pyDumps(const nlohmann::ordered_json& wert) {
    std::string aus;
    schreibe(aus, wert);
    return aus;
}

std::string pyFloat(double wert) {
    if (std::isnan(wert)) return "NaN";
    if (std::isinf(wert)) return wert > 0 ? "Infinity" : "-Infinity";

    // Without a precision this is the shortest digit string that reads back to the same double.
    char puffer[64];
    // Scientific form gives one digit before the point, so digits and exponent can be taken apart:
    // 1234.5 arrives as "1.2345e+03", giving digits "12345" and exponent 3.
    const auto ende =
        std::to_chars(puffer, puffer + sizeof puffer, wert, std::chars_format::scientific).ptr;
    std::string_view text(puffer, static_cast<std::size_t>(ende - puffer));
    const std::size_t e = text.find('e');
    std::string_view mantisse = text.substr(0, e);
    std::string_view exponentText = text.substr(e + 1);
    const bool exponentNegativ = exponentText.front() == '-';
    // from_chars rejects a leading plus, so the sign is removed first and applied afterwards.
    if (exponentText.front() == '-' || exponentText.front() == '+') exponentText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (exponentNegativ) exponent = -exponent;

    std::string aus;
    if (mantisse.front() == '-') {
        aus += '-';  // also keeps the sign of negative zero
        mantisse.remove_prefix(1);
    }
    std::string ziffern;
    for (const char c : mantisse) {
        if (c != '.') ziffern += c;
    }

    // Exponents from -4 to 15 are written out: 0.0001 stays as it is and 1e15 becomes
    // "1000000000000000.0", while 0.00001 becomes "1e-05" and 1e16 becomes "1e+16".
    if (exponent < -4 || exponent > 15) {
        aus += ziffern.front();
        if (ziffern.size() > 1) {
            aus += '.';
            aus.append(ziffern, 1);
        }
        char exponentPuffer[8];
        const int laenge = std::snprintf(exponentPuffer, sizeof exponentPuffer, "e%c%02d",
                                         exponent < 0 ? '-' : '+', std::abs(exponent));
        aus.append(exponentPuffer, static_cast<std::size_t>(laenge));
    } else if (exponent < 0) {
        aus += "0.";
        // The first digit stands at place -exponent after the point: 0.00025 has exponent -4, so
        // three zeros precede "25".
        aus.append(static_cast<std::size_t>(-exponent - 1), '0');
        aus += ziffern;
    } else {
        // Exponent 3 means four digits before the point. "12345" splits into "1234.5"; "15" is too
        // short, gets two zeros and ends as "1500.0", so a whole number still reads as a float.
        const auto vorKomma = static_cast<std::size_t>(exponent + 1);
        if (ziffern.size() > vorKomma) {
            aus.append(ziffern, 0, vorKomma);
            aus += '.';
            aus.append(ziffern, vorKomma);
        } else {
            aus += ziffern;
            aus.append(vorKomma - ziffern.size(), '0');
            aus += ".0";
        }
    }
    return aus;
}

}  // namespace mt
