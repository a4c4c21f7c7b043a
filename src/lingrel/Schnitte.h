#pragma once
// Word-level guards against the typical failures of translating half-finished speech: a
// repeated phrase, output far longer than the source, and tails a fresh translation does not
// support. Words are compared through keys (word characters, lower case) and stems (key
// prefixes). Thread: any; pure functions over lists of words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "lingrel/Text.h"

namespace mt {

// Sentence-end characters: . ! ? …
extern const U32 kSatzende;
// Clause-boundary characters: , ; : – — . ! ? …
extern const U32 kGrenzeZeichen;

// Lower case for ASCII, Latin-1, Latin Extended-A and U+0218/U+021A; everything else as is.
char32_t klein(char32_t c);
U32 schluessel(std::u32string_view wort);
// The first n code points of the key; a number's key whole; empty for keys below 4 code points.
U32 stamm(std::u32string_view wort, std::size_t n);
// How many words share the most common key.
std::int32_t maxQuelle(const Woerter& woerter);
// Length to cut `woerter` to when a three-key group keeps coming back 3 to 8 positions apart
// more often than `grenze` allows and the repetition reaches position `ab`; -1 when none.
std::ptrdiff_t schleifeAb(const Woerter& woerter, std::int32_t grenze, std::ptrdiff_t ab);
// The key of a short name or acronym without a stem, else empty.
U32 kurzerName(std::u32string_view wort, bool erstes);
// At most `grenze` first words, cut at a clause boundary that keeps at least half of them.
Woerter bisGrenze(const Woerter& woerter, std::ptrdiff_t grenze);
// How many words of `stueck` to keep when the sentence ends in a tail that `frisch` (a fresh
// translation of `quelle`) does not support; -1 when nothing is to be cut.
std::ptrdiff_t anhangAb(const Woerter& festgelegt, const Woerter& stueck, const Woerter& frisch,
                        const Woerter& quelle);
// Length factor and allowance for the target language.
std::pair<double, std::int32_t> sperreFaktor(const std::string& ziel);

}  // namespace mt
