#pragma once
// Cutting a request text into chunks for one synthesis run each: paragraphs, then sentences,
// then comma parts, then words, lengths counted in characters (grapheme clusters).
// Thread: any; pure functions.

#include <string>
#include <vector>

namespace tessora::vocelle {

// Never empty; an empty or blank text gives one empty chunk. A limit below 1 counts as 300.
std::vector<std::string> splitTextIntoChunks(const std::string& text, int maxLen);

// Never empty; joined together the sentences give back the text.
std::vector<std::string> splitSentences(const std::string& text);

}  // namespace tessora::vocelle
