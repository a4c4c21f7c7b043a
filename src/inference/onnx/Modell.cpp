/*
 * Reads a node's attributes by name, falling back to the caller's default, and names the node for
 * messages.
 */
#include "inference/onnx/Modell.h"

namespace tessora::onnx {

const Attribut* Knoten::attribut(std::string_view gesucht) const {
    // A linear search; the pointer leads into the node's own list and lasts only while that stays
    // unchanged.
    for (const auto& [name, wert] : attribute)
        if (name == gesucht) return &wert;
    return nullptr;
}

std::int64_t Knoten::ganz(std::string_view name, std::int64_t vorgabe) const {
    const Attribut* a = attribut(name);
    return a ? a->ganz : vorgabe;
}

float Knoten::gleit(std::string_view name, float vorgabe) const {
    const Attribut* a = attribut(name);
    return a ? a->gleit : vorgabe;
}

std::string_view Knoten::text(std::string_view name, std::string_view vorgabe) const {
    const Attribut* a = attribut(name);
    // The view refers to the node's string or to the caller's default, so whichever it is must
    // outlive the result.
    return a ? std::string_view(a->text) : vorgabe;
}

std::vector<std::int64_t> Knoten::ganze(std::string_view name) const {
    const Attribut* a = attribut(name);
    return a ? a->ganze : std::vector<std::int64_t>{};
}

std::string Knoten::bezeichnung() const {
    // position counts from 0 and the text from 1, so position 0 reads "Knoten 1".
    if (name.empty()) return "Knoten " + std::to_string(position + 1) + " (" + typ + ")";
    return "Knoten „" + name + "“ (" + typ + ")";
}

}  // namespace tessora::onnx
