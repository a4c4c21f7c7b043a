#pragma once
// One vocabulary of the model folder: token text by id and id by text. The JSON form is an array
// of strings (id = index), the older text form one token per line. Thread: any; immutable.
// Reading throws Fehler naming the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessora::seq2seq {

class Vokabular {
public:
    Vokabular() = default;
    explicit Vokabular(std::vector<std::string> texte);

    // By the file's ending: ".json" or one token per line.
    static Vokabular lade(const std::filesystem::path& datei);
    static Vokabular ausJson(std::string_view text, const std::string& dateiName);
    static Vokabular ausZeilen(std::string_view text);

    std::size_t groesse() const { return m_texte.size(); }
    const std::vector<std::string>& texte() const { return m_texte; }
    const std::string& text(std::uint32_t id) const { return m_texte.at(id); }
    // A text that stands twice keeps its first id.
    std::optional<std::uint32_t> id(std::string_view text) const;

private:
    std::vector<std::string> m_texte;
    std::unordered_map<std::string, std::uint32_t> m_ids;
};

}  // namespace tessora::seq2seq
