#include "NorvKamera/terms/Begriff.h"

#include <utility>

#include "base/JsonReading.h"

namespace tessora {

nlohmann::ordered_json encode(const Begriff& begriff) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = begriff.id;
    json["schreibung"] = begriff.schreibung;
    json["aliase"] = begriff.aliase;
    if (begriff.aussprache) {
        json["aussprache"] = *begriff.aussprache;
    }
    json["nichtUebersetzen"] = begriff.nichtUebersetzen;
    if (begriff.sprache) {
        json["sprache"] = *begriff.sprache;
    }
    return json;
}

namespace {

std::vector<std::string> textList(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return {};
    }
    std::vector<std::string> result;
    result.reserve(it->size());
    for (const nlohmann::json& entry : *it) {
        // A list with anything but texts has the wrong type as a whole.
        if (!entry.is_string()) {
            return {};
        }
        result.push_back(entry.get<std::string>());
    }
    return result;
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
    auto text = base::getString(object, key);
    if (!text) {
        return std::nullopt;
    }
    return std::move(text).value();
}

}  // namespace

base::Decoded<Begriff> decodeBegriff(const nlohmann::json& value, base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(context.wrongKind(value, "Objekt"));
    }

    base::Uuid id;
    if (const auto it = value.find("id"); it == value.end() || it->is_null()) {
        id = base::Uuid::random();
    } else if (auto read = base::uuidFromJson(*it)) {
        id = *read;
    } else if (it->is_string()) {
        return base::unexpected(context.failure("Text ist keine UUID", "id"));
    } else {
        return base::unexpected(context.wrongKind(*it, "Text", "id"));
    }

    auto schreibung = base::getString(value, "schreibung");
    if (!schreibung) {
        return base::unexpected(context.readFailure(schreibung.error(),
                                                    value, "schreibung", "Text"));
    }

    return Begriff{
        .id = id,
        .schreibung = std::move(schreibung).value(),
        .aliase = textList(value, "aliase"),
        .aussprache = optionalText(value, "aussprache"),
        .nichtUebersetzen = base::valueOr(value, "nichtUebersetzen", true),
        .sprache = optionalText(value, "sprache"),
    };
}

}  // namespace tessora
