/*
 * Builds a two-way token table in which an id is the token's position in the list it came from.
 * lade reads the file and picks a parser by its extension; both parsers collect the texts in file
 * order and hand them to the constructor, which derives the reverse map. A read or format error is
 * thrown before any object exists.
 */
#include "inference/seq2seq/Vokabular.h"

#include "base/Files.h"
#include "base/JsonReading.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

Vokabular::Vokabular(std::vector<std::string> texte) : m_texte(std::move(texte)) {
    m_ids.reserve(m_texte.size());
    for (std::size_t i = 0; i < m_texte.size(); ++i) {
        // emplace leaves an existing key alone, so for "a", "b", "a" the id of "a" stays 0, while
        // id 2 still has its text.
        m_ids.emplace(m_texte[i], static_cast<std::uint32_t>(i));
    }
}

std::optional<std::uint32_t> Vokabular::id(std::string_view text) const {
    const auto it = m_ids.find(std::string(text));
    return it != m_ids.end() ? std::optional(it->second) : std::nullopt;
}

Vokabular Vokabular::ausJson(std::string_view text, const std::string& dateiName) {
    const auto dokument = base::parseJson(text);
    if (!dokument) {
        throw Fehler(FehlerArt::format, dateiName + ": " + base::describe(dokument.error()));
    }
    if (!dokument->is_array()) {
        throw Fehler(FehlerArt::format, dateiName + ": erwartet eine Liste von Zeichenfolgen");
    }
    std::vector<std::string> texte;
    texte.reserve(dokument->size());
    for (const auto& eintrag : *dokument) {
        if (!eintrag.is_string()) {
            // One text is stored per accepted entry, so the size here is the zero-based index of
            // the bad entry.
            throw Fehler(FehlerArt::format, dateiName + ": Eintrag " +
                                                std::to_string(texte.size()) +
                                                " ist keine Zeichenfolge");
        }
        texte.push_back(eintrag.get<std::string>());
    }
    return Vokabular(std::move(texte));
}

Vokabular Vokabular::ausZeilen(std::string_view text) {
    std::vector<std::string> texte;
    while (!text.empty()) {
        const auto ende = text.find('\n');
        // Without a further newline ende is npos and substr takes the rest. "a\n\nb\n" gives "a",
        // "", "b": an empty line uses up an id, a final newline adds none.
        texte.emplace_back(text.substr(0, ende));
        text = ende == std::string_view::npos ? std::string_view() : text.substr(ende + 1);
    }
    return Vokabular(std::move(texte));
}

Vokabular Vokabular::lade(const std::filesystem::path& datei) {
    const auto bytes = base::readFile(datei);
    if (!bytes) {
        throw Fehler(FehlerArt::datei, datei.string() + ": " + base::describe(bytes.error()));
    }
    const std::string text = base::toString(*bytes);
    if (datei.extension() == ".json") {
        return ausJson(text, datei.filename().string());
    }
    return ausZeilen(text);
}

}  // namespace tessora::seq2seq
