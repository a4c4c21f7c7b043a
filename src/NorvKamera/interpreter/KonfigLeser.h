#pragma once
// Strict readers for the interpreter configuration's JSON: a required member must be there and
// of its kind, an optional one may be absent or null, and every failure becomes
// ZudadavizerFehler::konfig naming the key path ("Schlüssel „sprachen.de.stimme“ fehlt").
// Private to the configuration's files. Thread: any; one DecodeContext per decode call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/DecodeContext.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora::konfig_leser {

// Errors at the context's path, with `key` appended when given.
ZudadavizerFehler fehlt(const base::DecodeContext& context, std::string_view key = {});
ZudadavizerFehler falscherTyp(const base::DecodeContext& context, std::string_view key = {});
ZudadavizerFehler keineGanzeZahl(const base::DecodeContext& context);
ZudadavizerFehler ungueltig(const base::DecodeContext& context, std::string_view text);

// Value readers: the value at the context's path.
KonfigErgebnis<std::string> text(const nlohmann::json& value, base::DecodeContext& context);
KonfigErgebnis<double> zahl(const nlohmann::json& value, base::DecodeContext& context);
// Whole-valued numbers (2.0) count; 2.5 and booleans do not.
KonfigErgebnis<std::int64_t> ganzeZahl(const nlohmann::json& value, base::DecodeContext& context);
KonfigErgebnis<bool> wahrheitswert(const nlohmann::json& value, base::DecodeContext& context);
// Case-sensitive stage name.
KonfigErgebnis<Stufe> stufe(const nlohmann::json& value, base::DecodeContext& context);
// Fails unless `value` is an object; at the document's root the text says so plainly.
KonfigErgebnis<std::monostate> objekt(const nlohmann::json& value, base::DecodeContext& context);

template <class Result>
struct ErgebnisWert;
template <class T>
struct ErgebnisWert<KonfigErgebnis<T>> {
    using Type = T;
};
template <class Leser>
using WertVon = typename ErgebnisWert<
    std::invoke_result_t<Leser&, const nlohmann::json&, base::DecodeContext&>>::Type;

// A list whose every entry `lese` reads.
template <class Leser>
KonfigErgebnis<std::vector<WertVon<Leser>>> liste(const nlohmann::json& value,
                                                  base::DecodeContext& context, Leser lese) {
    if (!value.is_array()) {
        return base::unexpected(falscherTyp(context));
    }
    std::vector<WertVon<Leser>> result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto scope = context.enter(i);
        auto entry = lese(value[i], context);
        if (!entry) {
            return base::unexpected(entry.error());
        }
        result.push_back(std::move(entry).value());
    }
    return result;
}

// An object whose every member `lese` reads, keyed by member name.
template <class Leser>
KonfigErgebnis<std::map<std::string, WertVon<Leser>>> tabelle(const nlohmann::json& value,
                                                              base::DecodeContext& context,
                                                              Leser lese) {
    if (!value.is_object()) {
        return base::unexpected(falscherTyp(context));
    }
    std::map<std::string, WertVon<Leser>> result;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto scope = context.enter(it.key());
        auto entry = lese(it.value(), context);
        if (!entry) {
            return base::unexpected(entry.error());
        }
        result.emplace(it.key(), std::move(entry).value());
    }
    return result;
}

// Value readers for lists and objects of one kind, to pass on as `lese`.
template <class Leser>
auto listeVon(Leser lese) {
    return [lese](const nlohmann::json& value, base::DecodeContext& context) {
        return liste(value, context, lese);
    };
}
template <class Leser>
auto tabelleVon(Leser lese) {
    return [lese](const nlohmann::json& value, base::DecodeContext& context) {
        return tabelle(value, context, lese);
    };
}

// Reads the members of one object into the fields of a record. The first failure sticks:
// later reads do nothing, so a reader lists its members in order and asks at the end.
class Felder {
public:
    Felder(const nlohmann::json& object, base::DecodeContext& context)
        : m_object(object), m_context(context) {
        if (auto ist = objekt(object, context); !ist) {
            m_fehler = ist.error();
        }
    }

    // Absent and null keep the field as it is (its default, or none for an optional field).
    template <class Leser, class T>
    void optional(std::string_view key, Leser lese, T& field) {
        if (m_fehler) {
            return;
        }
        const nlohmann::json* member = base::presentMember(m_object, key);
        if (member == nullptr) {
            return;
        }
        auto scope = m_context.enter(key);
        auto read = lese(*member, m_context);
        if (read) {
            field = std::move(read).value();
        } else {
            m_fehler = read.error();
        }
    }

    template <class Leser, class T>
    void pflicht(std::string_view key, Leser lese, T& field) {
        if (!m_fehler && base::presentMember(m_object, key) == nullptr) {
            m_fehler = fehlt(m_context, key);
        }
        optional(key, lese, field);
    }

    // For checks of the reader's own; the first failure still wins.
    void scheitere(ZudadavizerFehler fehler) {
        if (!m_fehler) {
            m_fehler = std::move(fehler);
        }
    }
    bool gescheitert() const { return m_fehler.has_value(); }

    template <class T>
    KonfigErgebnis<T> ergebnis(T value) const {
        if (m_fehler) {
            return base::unexpected(*m_fehler);
        }
        return value;
    }

    const nlohmann::json& object() const { return m_object; }
    base::DecodeContext& context() const { return m_context; }

private:
    const nlohmann::json& m_object;
    base::DecodeContext& m_context;
    std::optional<ZudadavizerFehler> m_fehler;
};

}  // namespace tessora::konfig_leser
