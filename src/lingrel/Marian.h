#pragma once
// The tokenizer of a converted Marian model: two piece models (source and target side), the
// JSON vocabulary of piece texts and ids, and an optional tokenizer configuration. Built once
// when the model loads; read-only afterwards and used by one thread at a time. Construction
// and the run-time operations fail with exceptions carrying their texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace mt {

class Marian {
public:
    enum class Seite { quelle, ziel };

    explicit Marian(const std::string& verzeichnis);
    ~Marian();
    Marian(const Marian&) = delete;
    Marian& operator=(const Marian&) = delete;

    // Token texts: special texts whole, a leading ">>xx<<" mark whole, pieces between them.
    std::vector<std::string> tokenize(std::string_view text, Seite seite) const;
    std::vector<std::int32_t> zuIds(const std::vector<std::string>& tokens, bool zielSeite) const;
    // Ids of a source text, ending with the end id.
    std::vector<std::int32_t> quelleIds(std::string_view text) const;
    // Ids of a target-side text, without an end id.
    std::vector<std::int32_t> zielIds(std::string_view text) const;
    std::vector<std::string> tokens(const std::vector<std::int32_t>& ids) const;
    bool sonder(std::int32_t id) const;
    // Plain text of generated ids: special and unknown ids dropped, boundary marks as spaces,
    // no whitespace at either end.
    std::string decode(const std::vector<std::int32_t>& ids) const;

    // The piece text of each id that decode turns back into text.
    const std::unordered_map<std::int32_t, std::string>& idTabelle() const { return m_idTabelle; }

private:
    using Stuecke = sentencepiece::SentencePieceProcessor;

    const Stuecke& modell(Seite seite) const;

    std::unique_ptr<Stuecke> m_quelle;
    std::unique_ptr<Stuecke> m_ziel;
    std::unordered_map<std::string, std::int32_t> m_vokabular;
    std::unordered_map<std::string, std::int32_t> m_zielVokabular;
    std::unordered_map<std::int32_t, std::string> m_idTabelle;
    bool m_getrennt = false;
    std::string m_unbekannt = "<unk>";
    std::string m_ende = "</s>";
    std::string m_fuell = "<pad>";
    // the special texts with their ids, in the order the tokenizer tries them
    std::vector<std::pair<std::string, std::int32_t>> m_sonder;
    std::int32_t m_unbekanntId = 0;
    std::int32_t m_endeId = 0;
    std::int32_t m_fuellId = 0;
};

}  // namespace mt
