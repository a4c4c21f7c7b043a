#pragma once
// The generator lingrel asks for every translation: given the source text and the target words
// already committed, it gives the next target words. Thread: one caller at a time (the main
// loop); failures are exceptions carrying their text.

#include <cstdint>

#include "lingrel/Text.h"

namespace mt {

class Erzeuger {
public:
    virtual ~Erzeuger() = default;

    // The new target words after `praefix`, each with at least one word character.
    // satzendeWeg: strip trailing sentence-end characters from the words.
    // anzahl: new words wanted; 0 asks for a complete continuation, bounded by `deckel` tokens.
    // mindestensZwei: at least two tokens after the prefix before the model may end.
    virtual Woerter erzeuge(const U32& quelle, const Woerter& praefix, bool satzendeWeg,
                            std::int32_t anzahl, std::int32_t deckel, bool mindestensZwei) = 0;
};

}  // namespace mt
