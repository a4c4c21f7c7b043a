/*
 * Turns the bytes of a model.bin into a ModellDatei. lies() sets up one Leser whose position only
 * moves forward, so the fields have to be read in exactly the order in which they are stored:
 * version, model type and revision, variables, aliases. The version read first decides which of
 * these blocks exist and how liesVariable reads the size of a variable. Names and shapes are
 * copied out, while the weights stay views into the caller's bytes. A malformed field ends parsing
 * with a Fehler of kind format, so no half-read ModellDatei is returned.
 */
#include "inference/seq2seq/ModellDatei.h"

#include <cstring>
#include <unordered_set>

#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

namespace {

constexpr std::string_view kModellTyp = "TransformerSpec";

std::string formText(const std::vector<std::uint32_t>& form) {
    std::string text = "[";
    for (std::size_t i = 0; i < form.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(form[i]);
    }
    return text + "]";
}

// Being noreturn, it lets typAusGroesse end in its default case without returning a value.
[[noreturn]] void ungueltig(const std::string& text) {
    throw Fehler(FehlerArt::format, "model.bin: " + text);
}

// Reads little-endian fields front to back; every read first checks that the bytes are there.
class Leser {
public:
    explicit Leser(base::ByteView bytes) : m_bytes(bytes) {}

    base::ByteView nimm(std::size_t anzahl, std::string_view was) {
        // m_stelle never passes the size, so the subtraction cannot wrap; comparing m_stelle +
        // anzahl instead could overflow for a huge anzahl and let the read through.
        if (anzahl > m_bytes.size() - m_stelle) {
            throw Fehler(FehlerArt::format,
                         "model.bin unvollständig: " + std::string(was) + " braucht " +
                             std::to_string(anzahl) + " Bytes ab Byte " + std::to_string(m_stelle) +
                             ", die Datei hat " + std::to_string(m_bytes.size()));
        }
        const auto teil = m_bytes.subspan(m_stelle, anzahl);
        m_stelle += anzahl;
        return teil;
    }

    template <class T>
    T zahl(std::string_view was) {
        const auto teil = nimm(sizeof(T), was);
        T wert = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            // Shifting byte by byte makes the result independent of the host's byte order and of
            // alignment: the bytes 34 12 (hex) give 0x1234. The outer casts undo the promotion of
            // small types to int.
            wert = static_cast<T>(wert | static_cast<T>(static_cast<T>(teil[i]) << (8 * i)));
        }
        return wert;
    }

    // A u16 length that counts the closing NUL, the bytes, the NUL.
    std::string zeichenfolge(std::string_view was) {
        const auto laenge = zahl<std::uint16_t>(was);
        // Even an empty text counts its NUL, so its length is 1. Refusing 0 here also keeps
        // teil.back() from being called on an empty view.
        if (laenge == 0) {
            ungueltig(std::string(was) + " hat die Länge 0");
        }
        const auto teil = nimm(laenge, was);
        if (teil.back() != 0) {
            ungueltig(std::string(was) + " endet nicht mit einem Nullbyte");
        }
        // Drops the closing NUL: length 4 with the bytes a, b, c, NUL gives "abc".
        return std::string(reinterpret_cast<const char*>(teil.data()), teil.size() - 1);
    }

private:
    base::ByteView m_bytes;
    std::size_t m_stelle = 0;
};

Datentyp typAusId(std::uint8_t id, const std::string& name) {
    // The ids run without gaps from 0 to bfloat16, so one comparison covers them; a type added
    // after bfloat16 has to replace it here.
    if (id > static_cast<std::uint8_t>(Datentyp::bfloat16)) {
        ungueltig("Variable „" + name + "“ hat den unbekannten Typ " + std::to_string(id));
    }
    return static_cast<Datentyp>(id);
}

// Files before version 4 give an item size instead of a type id.
Datentyp typAusGroesse(std::uint8_t groesse, const std::string& name) {
    // The size alone cannot tell types of equal width apart, so 4 is taken as float32, not int32,
    // and 2 as int16, not one of the 16-bit floats.
    switch (groesse) {
    case 4: return Datentyp::float32;
    case 2: return Datentyp::int16;
    case 1: return Datentyp::int8;
    default:
        ungueltig("Variable „" + name + "“ hat die unbekannte Elementgröße " +
                  std::to_string(groesse));
    }
}

// Reads one record: name, rank, dimensions, a type or size byte, a count and then the data. The
// count must agree with the shape before any data is taken.
RohVariable liesVariable(Leser& leser, std::uint32_t version) {
    RohVariable variable;
    variable.name = leser.zeichenfolge("Variablenname");
    const std::string was = "Variable „" + variable.name + "“";
    const auto rang = leser.zahl<std::uint8_t>(was);
    if (rang > ModellDatei::kHoechsterRang) {
        ungueltig(was + " hat Rang " + std::to_string(rang) + ", höchstens " +
                  std::to_string(ModellDatei::kHoechsterRang));
    }
    // Starting at 1 gives a scalar, which has rank 0 and no dimensions, its one element.
    std::uint64_t elemente = 1;
    for (std::uint8_t i = 0; i < rang; ++i) {
        variable.form.push_back(leser.zahl<std::uint32_t>(was));
    }
    for (const auto dim : variable.form) {
        // Unchecked, the product could wrap: [65536, 65536, 65536, 65536] is 2^64, which would
        // become 0 and agree with a record that claims no data.
        if (__builtin_mul_overflow(elemente, std::uint64_t{dim}, &elemente)) {
            ungueltig(was + ": die Form " + formText(variable.form) + " läuft über");
        }
    }
    std::uint64_t bytes = 0;
    if (version >= 4) {
        variable.typ = typAusId(leser.zahl<std::uint8_t>(was), variable.name);
        const auto angegeben = leser.zahl<std::uint32_t>(was);
        if (__builtin_mul_overflow(elemente, std::uint64_t{elementGroesse(variable.typ)}, &bytes)) {
            ungueltig(was + ": die Form " + formText(variable.form) + " läuft über");
        }
        // From version 4 on the count is in bytes: the shape [2, 3] in int16 needs 2 × 3 × 2 = 12.
        if (bytes != angegeben) {
            ungueltig(was + " hat " + std::to_string(angegeben) + " Bytes, die Form " +
                      formText(variable.form) + " in " + std::string(typName(variable.typ)) +
                      " verlangt " + std::to_string(bytes));
        }
    } else {
        variable.typ = typAusGroesse(leser.zahl<std::uint8_t>(was), variable.name);
        const auto angegeben = leser.zahl<std::uint32_t>(was);
        // Before version 4 the count is in elements, so [2, 3] needs 6 whatever the item size.
        // Equality with a 32-bit count is also what bounds the multiplication below.
        if (angegeben != elemente) {
            ungueltig(was + " hat " + std::to_string(angegeben) + " Elemente, die Form " +
                      formText(variable.form) + " verlangt " + std::to_string(elemente));
        }
        bytes = elemente * elementGroesse(variable.typ);  // below 2^32 × 4
    }
    // Matters only where size_t is narrower than 64 bits; there the cast below would cut the size
    // short.
    if (bytes > SIZE_MAX) {
        ungueltig(was + ": die Form " + formText(variable.form) + " läuft über");
    }
    variable.daten = leser.nimm(static_cast<std::size_t>(bytes), "die Daten der " + was);
    return variable;
}

}  // namespace

std::size_t elementGroesse(Datentyp typ) {
    switch (typ) {
    case Datentyp::float32: return 4;
    case Datentyp::int8: return 1;
    case Datentyp::int16: return 2;
    case Datentyp::int32: return 4;
    case Datentyp::float16: return 2;
    case Datentyp::bfloat16: return 2;
    }
    // Reached only by a value outside the enumerators; returning 1 rather than 0 keeps elemente()
    // from dividing by zero.
    return 1;
}

std::string_view typName(Datentyp typ) {
    switch (typ) {
    case Datentyp::float32: return "float32";
    case Datentyp::int8: return "int8";
    case Datentyp::int16: return "int16";
    case Datentyp::int32: return "int32";
    case Datentyp::float16: return "float16";
    case Datentyp::bfloat16: return "bfloat16";
    }
    return "?";
}

// Derived from the data, not from form; for variables read by lies() the two agree because the
// count was checked against the shape.
std::size_t RohVariable::elemente() const { return daten.size() / elementGroesse(typ); }

ModellDatei ModellDatei::lies(base::ByteView bytes) {
    Leser leser(bytes);
    ModellDatei datei;
    datei.m_version = leser.zahl<std::uint32_t>("die Binärversion");
    // Checked before anything else is read, since the layout of the remaining fields depends on
    // it.
    if (datei.m_version == 0 || datei.m_version > kHoechsteVersion) {
        ungueltig("Binärversion " + std::to_string(datei.m_version) +
                  " wird nicht unterstützt (1 bis " + std::to_string(kHoechsteVersion) + ")");
    }
    datei.m_modellTyp = std::string(kModellTyp);  // files before version 2 name none
    if (datei.m_version >= 2) {
        datei.m_modellTyp = leser.zeichenfolge("der Modelltyp");
        // Stored without a check; a version 1 file has no such field and keeps the default of 1.
        datei.m_revision = leser.zahl<std::uint32_t>("die Revision");
        if (datei.m_modellTyp != kModellTyp) {
            ungueltig("Modelltyp „" + datei.m_modellTyp + "“ wird nicht unterstützt, erwartet „" +
                      std::string(kModellTyp) + "“");
        }
    }

    // Shared by variables and aliases, so an alias can repeat neither another alias nor the name
    // of a variable.
    std::unordered_set<std::string> namen;
    const auto anzahl = leser.zahl<std::uint32_t>("die Zahl der Variablen");
    // The count is not used to reserve memory, so a wildly large one fails in nimm() once the
    // bytes run out instead of asking for a huge allocation first.
    for (std::uint32_t i = 0; i < anzahl; ++i) {
        auto variable = liesVariable(leser, datei.m_version);
        if (!namen.insert(variable.name).second) {
            ungueltig("Variable „" + variable.name + "“ steht doppelt in der Datei");
        }
        datei.m_variablen.push_back(std::move(variable));
    }
    if (datei.m_version >= 3) {
        const auto aliase = leser.zahl<std::uint32_t>("die Zahl der Aliase");
        for (std::uint32_t i = 0; i < aliase; ++i) {
            auto alias = leser.zeichenfolge("ein Aliasname");
            auto ziel = leser.zeichenfolge("das Ziel von Alias „" + alias + "“");
            if (!namen.insert(alias).second) {
                ungueltig("Alias „" + alias + "“ steht doppelt in der Datei");
            }
            datei.m_aliase.emplace_back(std::move(alias), std::move(ziel));
        }
        // A set of its own, because namen by now holds the aliases too: an alias must lead
        // straight to a variable, and one that names another alias is refused.
        std::unordered_set<std::string> variablen;
        for (const auto& variable : datei.m_variablen) {
            variablen.insert(variable.name);
        }
        for (const auto& [alias, ziel] : datei.m_aliase) {
            if (!variablen.contains(ziel)) {
                ungueltig("Alias „" + alias + "“ zeigt auf keine Variable („" + ziel + "“)");
            }
        }
    }
    return datei;
}

}  // namespace tessora::seq2seq
