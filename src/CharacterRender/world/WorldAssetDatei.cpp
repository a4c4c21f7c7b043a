/*
 * Turns the text of "welt.json" into a `WorldAsset::Datei` and stops at the first value it cannot
 * accept. `decode` parses the text and reads the members in a fixed order, through small readers
 * that wrap the `base` getters and add the key's path to their errors. For the two lists, each
 * element goes to its record reader together with an indexed path. Kinds and minimum list lengths
 * are tested here, number ranges are not.
 */
#include <nlohmann/json.hpp>

#include "CharacterRender/world/WorldAsset.h"
#include "base/JsonReading.h"

namespace tessora {
namespace {

using base::DecodeFailure;
using base::unexpected;
using Json = nlohmann::json;

template <class T>
using Read = base::Expected<T, DecodeFailure>;

DecodeFailure failureAt(const std::string& path, base::JsonReadError error) { return {path, base::describe(error)}; }

// An empty path stands for the root object, so the key gets no leading dot: "" and "format" give
// "format", while "stuecke[1]" and "min" give "stuecke[1].min".
std::string at(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

Read<Json> objectAt(const Json& object, const std::string& path, std::string_view key) {
    auto v = base::getObject(object, key);
    if (!v) return unexpected(failureAt(at(path, key), v.error()));
    return std::move(*v);
}

Read<std::string> stringAt(const Json& object, const std::string& path, std::string_view key) {
    auto v = base::getString(object, key);
    if (!v) return unexpected(failureAt(at(path, key), v.error()));
    return std::move(*v);
}

Read<std::int64_t> intAt(const Json& object, const std::string& path, std::string_view key) {
    auto v = base::getInt(object, key);
    if (!v) return unexpected(failureAt(at(path, key), v.error()));
    return *v;
}

// Reads a double and narrows it, so digits beyond float precision are lost.
Read<float> floatAt(const Json& object, const std::string& path, std::string_view key) {
    auto v = base::getDouble(object, key);
    if (!v) return unexpected(failureAt(at(path, key), v.error()));
    return float(*v);
}

// A list of numbers with at least `least` entries.
Read<std::vector<float>> numbersAt(const Json& object, const std::string& path, std::string_view key,
                                   std::size_t least) {
    auto list = base::getArray(object, key);
    if (!list) return unexpected(failureAt(at(path, key), list.error()));
    std::vector<float> numbers;
    for (const auto& item : *list) {
        auto v = base::asDouble(item);
        // A bad element is reported under the list's own key, without its index.
        if (!v) return unexpected(failureAt(at(path, key), v.error()));
        numbers.push_back(float(*v));
    }
    // Only a lower bound: with `least` 3, two numbers fail with "weniger als 3 Zahlen", while four
    // pass and are all kept.
    if (numbers.size() < least)
        return unexpected(DecodeFailure{at(path, key), "weniger als " + std::to_string(least) + " Zahlen"});
    return numbers;
}

// Takes no parent path because both lists sit at the root. The first bad element fails the whole
// list, and an empty array gives an empty vector.
template <class T, class ReadOne>
Read<std::vector<T>> listAt(const Json& object, std::string_view key, ReadOne readOne) {
    auto list = base::getArray(object, key);
    if (!list) return unexpected(failureAt(std::string(key), list.error()));
    std::vector<T> records;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto record = readOne((*list)[i], std::string(key) + "[" + std::to_string(i) + "]");
        // `readOne` has already put the full path into its error, so it is passed on as it is.
        if (!record) return unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// Returns from the enclosing function on failure, so that function must itself return a `Read` or
// an equal type. The do/while makes it one statement, which the unbraced `if` in `readMaterial`
// relies on.
#define TESSORA_TAKE(target, expression)                        \
    do {                                                        \
        auto taken = (expression);                              \
        if (!taken) return unexpected(taken.error());           \
        target = std::move(*taken);                             \
    } while (false)

Read<WorldAsset::Datei::Material> readMaterial(const Json& o, const std::string& path) {
    WorldAsset::Datei::Material m;
    TESSORA_TAKE(m.name, stringAt(o, path, "name"));
    // `textur` stays empty when the member is not present; a present one that `stringAt` refuses
    // fails the whole material.
    if (base::presentMember(o, "textur")) TESSORA_TAKE(m.textur, stringAt(o, path, "textur"));
    // Must come before `farbe`, whose minimum length depends on it.
    TESSORA_TAKE(m.art, stringAt(o, path, "art"));
    TESSORA_TAKE(m.farbe, numbersAt(o, path, "farbe", m.art == "durchsichtig" ? 4 : 3));
    TESSORA_TAKE(m.schwelle, floatAt(o, path, "schwelle"));
    return m;
}

Read<WorldAsset::Datei::Stueck> readPiece(const Json& o, const std::string& path) {
    WorldAsset::Datei::Stueck p;
    TESSORA_TAKE(p.material, intAt(o, path, "material"));
    TESSORA_TAKE(p.offset, intAt(o, path, "offset"));
    TESSORA_TAKE(p.ecken, intAt(o, path, "ecken"));
    TESSORA_TAKE(p.indizes, intAt(o, path, "indizes"));
    auto index16 = base::getBool(o, "index16");
    if (!index16) return unexpected(failureAt(at(path, "index16"), index16.error()));
    p.index16 = *index16;
    TESSORA_TAKE(p.min, numbersAt(o, path, "min", 3));
    TESSORA_TAKE(p.max, numbersAt(o, path, "max", 3));
    return p;
}

}  // namespace

base::Expected<WorldAsset::Datei, DecodeFailure> WorldAsset::Datei::decode(std::string_view text) {
    auto json = base::parseJson(text);
    // The text as a whole has no key to name, so the path is empty.
    if (!json) return unexpected(DecodeFailure{"", base::describe(json.error())});
    if (!json->is_object()) return unexpected(DecodeFailure{"", base::describe(base::JsonReadError::wrongKind)});
    const Json& o = *json;
    Datei d;
    TESSORA_TAKE(d.format, intAt(o, "", "format"));
    // The macro assigns to an existing target, so both objects are declared first.
    Json grenzen, hoehe;
    TESSORA_TAKE(grenzen, objectAt(o, "", "grenzen"));
    TESSORA_TAKE(d.grenzen.min, numbersAt(grenzen, "grenzen", "min", 3));
    TESSORA_TAKE(d.grenzen.max, numbersAt(grenzen, "grenzen", "max", 3));
    TESSORA_TAKE(hoehe, objectAt(o, "", "hoehe"));
    TESSORA_TAKE(d.hoehe.datei, stringAt(hoehe, "hoehe", "datei"));
    TESSORA_TAKE(d.hoehe.x0, floatAt(hoehe, "hoehe", "x0"));
    TESSORA_TAKE(d.hoehe.z0, floatAt(hoehe, "hoehe", "z0"));
    TESSORA_TAKE(d.hoehe.schritt, floatAt(hoehe, "hoehe", "schritt"));
    TESSORA_TAKE(d.hoehe.nx, intAt(hoehe, "hoehe", "nx"));
    TESSORA_TAKE(d.hoehe.nz, intAt(hoehe, "hoehe", "nz"));
    TESSORA_TAKE(d.materialien, listAt<Material>(o, "materialien", readMaterial));
    // If the second piece has a `min` of two numbers, `readPiece` receives "stuecke[1]" and the
    // failure names "stuecke[1].min".
    TESSORA_TAKE(d.stuecke, listAt<Stueck>(o, "stuecke", readPiece));
    return d;
}

#undef TESSORA_TAKE

}  // namespace tessora
