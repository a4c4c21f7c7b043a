#pragma once
// Text preparation for the models: normalisation with the language tag (preprocessText), token
// ids and text mask of a batch (UnicodeProcessor), and masks from lengths (lengthToMask).
// Thread: any; the processor is immutable after construction. A language code outside the
// supported table or a negative length is a programming error that ends the process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessora::vocelle {

std::string preprocessText(const std::string& text, const std::string& sprache);

// One row per length, each the single row of a [1, rowLength] entry: 1.0 for the first
// min(length, rowLength) positions, 0.0 after them. Without a row length the longest counts.
std::vector<std::vector<float>> lengthToMask(const std::vector<std::int64_t>& laengen,
                                             std::optional<std::int64_t> zeilenLaenge = std::nullopt);

// B rows of L ids, positions after a text's end 0; the mask B x 1 x L as rows.
struct TextIds {
    std::vector<std::vector<std::int64_t>> ids;
    std::vector<std::vector<float>> maske;
    std::int64_t laenge = 0;  // L, the longest text in scalars
};

class UnicodeProcessor {
public:
    // Entry v is the token id of the character with scalar value v.
    explicit UnicodeProcessor(std::vector<std::int64_t> indexer) : m_indexer(std::move(indexer)) {}

    // `sprachen` holds at least as many codes as there are texts.
    TextIds process(const std::vector<std::string>& texte, const std::vector<std::string>& sprachen) const;

    const std::vector<std::int64_t>& indexer() const { return m_indexer; }

private:
    std::vector<std::int64_t> m_indexer;
};

}  // namespace tessora::vocelle
