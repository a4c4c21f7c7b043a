#pragma once
// The character n-gram F-score (chrF) the sentence log rates texts with: how close a hypothesis
// is to a reference, from 0 (nothing in common) to 100 (the same after normalisation), on
// characters, so it needs no tokenizer, and blind to case and whitespace.
// Thread: any; pure functions that keep no state and never fail.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessora {

// The normalised characters of a text: lower-cased (Unicode default mapping, whatever the user's
// locale), whitespace removed, split into grapheme clusters, each in NFC with "ş" and "ţ"
// written with comma below ("ș", "ț"), so both Romanian spellings count as one. UTF-8.
std::vector<std::string> chrfZeichen(std::string_view text);

// Every run of `n` consecutive characters, keyed by its text, with its count; none when the
// list is shorter than `n`.
std::unordered_map<std::string, int> ngramme(const std::vector<std::string>& zeichen, int n);

// The score of `hypothese` against `referenz` with n-grams up to length `n` (at least 1),
// recall weighted `beta` times precision. Unrounded.
double chrf(std::string_view hypothese, std::string_view referenz, int n = 6, double beta = 2);

}  // namespace tessora
